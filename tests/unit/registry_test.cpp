// The registry on its own: it must answer exactly as a list searched from
// its newest node would, through every growth of its buckets, when growth
// finds no memory, and for the shapes handles take on each platform.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "library_fixture.h"
#include "socket/registry.h"

namespace {

SecureSocket *recordNumber(uint32_t n) { return (SecureSocket *)(uintptr_t)(16 * (n + 1)); }

std::vector<SecureSocket *> destroyed;
void noteDestroyed(SecureSocket *record) { destroyed.push_back(record); }

// What the registry must behave as: a list searched from its newest node
// (kept here at the back).
struct ListModel {
    struct Entry {
        SocketHandle key;
        SecureSocket *record;
    };
    std::vector<Entry> entries;

    std::vector<Entry>::reverse_iterator newest(SocketHandle key) {
        return std::find_if(entries.rbegin(), entries.rend(),
                            [key](const Entry &entry) { return entry.key == key; });
    }
    void add(SocketHandle key, SecureSocket *record) { entries.push_back({key, record}); }
    SecureSocket *find(SocketHandle key) {
        auto at = newest(key);
        return at == entries.rend() ? nullptr : at->record;
    }
    SecureSocket *take(SocketHandle key) {
        auto at = newest(key);
        if (at == entries.rend()) return nullptr;
        SecureSocket *record = at->record;
        entries.erase(std::next(at).base());
        return record;
    }
    bool rekey(SocketHandle oldKey, SocketHandle newKey) {
        auto at = newest(oldKey);
        if (at == entries.rend()) return false;
        at->key = newKey;
        return true;
    }
};

class RegistryTest : public LibraryTest {
  protected:
    SocketRegistry *registry = nullptr;
    void SetUp() override {
        LibraryTest::SetUp();
        destroyed.clear();
        registry = registryCreate();
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        platformRestore();
        registryRelease(registry);
        LibraryTest::TearDown();
    }
    SecureSocket *found(SocketHandle key) {
        SecureSocket *record = nullptr;
        return registryFind(registry, key, &record) ? record : nullptr;
    }
    uint32_t longestChain() {
        uint32_t longest = 0;
        for (uint32_t b = 0; b < registryBucketCount(registry); ++b) {
            uint32_t length = 0;
            for (RegistryNode *node = registry->buckets[b]; node != nullptr; node = node->next) ++length;
            longest = std::max(longest, length);
        }
        return longest;
    }
};

// Random adds, finds, removals, detaches and rekeys over a few thousand
// keys, with many handles registered more than once and rekeys onto keys
// that hold older and newer nodes, while the buckets grow from 16 to thousands.
TEST_F(RegistryTest, AnswersAsANewestFirstListThroughEveryGrowth) {
    struct Shape {
        const char *what;
        std::function<SocketHandle(uint32_t)> key;
    } shapes[] = {
        {"descriptors", [](uint32_t n) { return (SocketHandle)(3 + n); }},
        {"Winsock handles", [](uint32_t n) { return (SocketHandle)(0x100 + 4 * n); }},
        {"any 32 bits", [](uint32_t n) { return (SocketHandle)(n * 2654435761u); }},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.what);
        registryRelease(registry);
        registry = registryCreate();
        destroyed.clear();
        ListModel model;
        std::vector<SecureSocket *> removed;
        std::mt19937 random(20240611);
        uint32_t made = 0;
        for (int step = 0; step < 20000; ++step) {
            SocketHandle key = shape.key(random() % 2000);
            uint32_t choice = random() % 20;
            if (choice < 10) {
                SecureSocket *record = recordNumber(made++);
                ASSERT_EQ(registryAdd(registry, key, record, noteDestroyed), 0);
                model.add(key, record);
            } else if (choice < 13) {
                SecureSocket *expected = model.take(key);
                ASSERT_EQ(registryRemove(registry, key), expected ? 0 : -1);
                if (expected) removed.push_back(expected);
            } else if (choice < 15) {
                ASSERT_EQ(registryDetach(registry, key), model.take(key) ? 0 : -1);
            } else if (choice < 17) {
                SocketHandle newKey = shape.key(random() % 2000);
                ASSERT_EQ(registryRekey(registry, key, newKey), model.rekey(key, newKey) ? 1 : 0);
            } else {
                ASSERT_EQ(found(key), model.find(key)) << "step " << step;
            }
            ASSERT_EQ(registry->count, (int32_t)model.entries.size());
        }
        EXPECT_GE(registryBucketCount(registry), 4096u);
        for (const ListModel::Entry &entry : model.entries) ASSERT_EQ(found(entry.key), model.find(entry.key));
        // Only removals ran destructors, each once, on the node they took.
        EXPECT_EQ(destroyed, removed);
    }
}

// Growth that finds no memory keeps every node where it can be found;
// once memory is back the buckets catch up with the count.
TEST_F(RegistryTest, GrowthWithoutMemoryLosesNothing) {
    platform.allocate = [](uint32_t size) -> void * {
        return size > sizeof(RegistryNode) ? nullptr : platformDefaults.allocate(size);
    };
    for (uint32_t round = 0; round < 2; ++round)
        for (uint32_t n = 0; n < 300; ++n)
            ASSERT_EQ(registryAdd(registry, (SocketHandle)n, recordNumber(round * 300 + n), nullptr), 0);
    EXPECT_EQ(registry->count, 600);
    EXPECT_EQ(registryBucketCount(registry), 1u << REGISTRY_FIRST_BUCKET_BITS);
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(found((SocketHandle)n), recordNumber(300 + n));

    platformRestore();
    for (uint32_t n = 0; n < 8; ++n) ASSERT_EQ(registryAdd(registry, 1000, recordNumber(600 + n), nullptr), 0);
    EXPECT_GE(registryBucketCount(registry), (uint32_t)registry->count);
    EXPECT_EQ(found(1000), recordNumber(607));
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(found((SocketHandle)n), recordNumber(300 + n));
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(registryDetach(registry, (SocketHandle)n), 0);
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(found((SocketHandle)n), recordNumber(n));
}

// Lookups stay short for the handles each platform hands out: a hash that
// used only the low bits would fill a quarter of the buckets with Winsock's
// multiples of 4, and an eighth with handles 1000 apart.
TEST_F(RegistryTest, ChainsStayShortForCommonHandleShapes) {
    struct Shape {
        const char *what;
        uint32_t first, step;
    } shapes[] = {{"descriptors", 3, 1}, {"Winsock handles", 0x100, 4}, {"1000 apart", 1000, 1000}};
    for (const Shape &shape : shapes) {
        registryRelease(registry);
        registry = registryCreate();
        for (uint32_t n = 0; n < 10000; ++n)
            ASSERT_EQ(registryAdd(registry, (SocketHandle)(shape.first + n * shape.step), recordNumber(n), nullptr), 0);
        EXPECT_GE(registryBucketCount(registry), 10000u) << shape.what;
        EXPECT_LE(longestChain(), 3u) << shape.what;
    }
}

TEST_F(RegistryTest, NoRegistryFindsAndChangesNothing) {
    SecureSocket *record = recordNumber(1);
    EXPECT_EQ(registryAdd(nullptr, 5, record, noteDestroyed), -1);
    EXPECT_EQ(registryFind(nullptr, 5, &record), 0);
    EXPECT_EQ(record, recordNumber(1));
    EXPECT_EQ(registryRemove(nullptr, 5), -1);
    EXPECT_EQ(registryDetach(nullptr, 5), -1);
    EXPECT_EQ(registryRekey(nullptr, 5, 6), 0);
    EXPECT_TRUE(destroyed.empty());
}

}  // namespace
