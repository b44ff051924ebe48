// The SChannel toolkit's DER walk of a certificate's alternative names.
// Whatever the bytes: every name handed out lies inside them, in order and
// without overlap; the walk is the same twice; stopping after the first name
// hands out exactly the first name of the full walk.
#include <string.h>

#include <utility>
#include <vector>

#include "alternative_names.h"
#include "fuzz_support.h"

namespace {

struct Walk {
    const uint8_t *begin;
    const uint8_t *end;
    std::vector<std::pair<size_t, size_t>> names;  // offset, length
    size_t stopAfter;
};

bool found(const uint8_t *name, size_t length, void *state) {
    Walk *walk = (Walk *)state;
    FUZZ_CHECK(name >= walk->begin && length <= (size_t)(walk->end - name));
    size_t offset = (size_t)(name - walk->begin);
    if (!walk->names.empty()) {
        const auto &last = walk->names.back();
        FUZZ_CHECK(offset >= last.first + last.second);
    }
    walk->names.emplace_back(offset, length);
    return walk->names.size() >= walk->stopAfter;
}

Walk run(const uint8_t *data, size_t size, size_t stopAfter, bool *wellFormed) {
    Walk walk{data, data + size, {}, stopAfter};
    *wellFormed = forEachDnsName(data, size, found, &walk);
    return walk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t *start = bytes.empty() ? nullptr : bytes.data();
    bool wellFormed = false, again = false, first = false;
    Walk all = run(start, size, (size_t)-1, &wellFormed);
    Walk repeat = run(start, size, (size_t)-1, &again);
    FUZZ_CHECK(wellFormed == again && all.names == repeat.names);
    Walk one = run(start, size, 1, &first);
    FUZZ_CHECK(one.names.size() == (all.names.empty() ? 0u : 1u));
    if (!one.names.empty()) {
        FUZZ_CHECK(one.names[0] == all.names[0]);
        FUZZ_CHECK(first);  // a walk stopped by the caller succeeded
    }
    return 0;
}
