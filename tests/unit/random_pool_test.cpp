// The random pool and session seeding, against a reference model of the
// pool written here from the algorithm's description, with fixed system
// entropy.
#include <string.h>

#include <vector>

#include "library_fixture.h"
#include "random/random_pool.h"
#include "random/rc4.h"
#include "random/sha1.h"

namespace {

// Fixes the process id, thread id and tick count so that the pool's bytes can be predicted, then
// sends the same requests through the library's pool and a reference model and compares the
// results. Pool and model must be driven in step, with the same buffer contents and the same tick,
// because a draw changes the digest that the next one starts from. Counting tick reads shows when
// the pool reseeded. The session tests reach the pool through the fake toolkit, which records the
// seed bytes it was handed.
constexpr uint32_t FIXED_PROCESS = 0x01020304;
constexpr uint32_t FIXED_THREAD = 0xA0B0C0D0;

uint32_t tickValue = 0;
int entropyGathers = 0;  // tick-count reads: one per reseed

uint32_t fixedProcess() { return FIXED_PROCESS; }
uint32_t fixedThread() { return FIXED_THREAD; }
uint32_t countedTick() {
    ++entropyGathers;
    return tickValue;
}

using Bytes = std::vector<uint8_t>;

Bytes sha1Of(const Bytes &message) {
    Sha1Context context;
    sha1Start(&context);
    sha1Add(&context, message.data(), (uint32_t)message.size());
    Bytes digest(20);
    sha1Finish(&context, digest.data());
    return digest;
}

// Low byte first on any host: 0x01020304 is appended as 04 03 02 01.
void appendLittleEndian(Bytes *to, uint32_t value) {
    for (int k = 0; k < 4; ++k) to->push_back((uint8_t)(value >> (8 * k)));
}

// The pool as described: digest, keystream generator, count since reseed.
struct ModelPool {
    Bytes digest = Bytes(20, 0);
    Rc4State rc4 = {};
    // Starting at the limit makes the first draw a reseed, so the zeroed generator is keyed before
    // it is used.
    uint32_t count = 500;
    int reseeds = 0;

    // One draw over buffer, whose whole content is hashed; returns bytes delivered.
    uint32_t draw(uint8_t *buffer, uint32_t n) {
        Bytes input = digest;
        if (count >= 500) {
            appendLittleEndian(&input, FIXED_PROCESS);
            appendLittleEndian(&input, FIXED_THREAD);
            appendLittleEndian(&input, tickValue);
            input.insert(input.end(), buffer, buffer + n);
            digest = sha1Of(input);
            count = 0;
            rc4Key(&rc4, digest.data(), 20);
            // Hashed again after keying, so the digest that is kept differs from the key.
            digest = sha1Of(digest);
            ++reseeds;
        } else {
            input.insert(input.end(), buffer, buffer + n);
            digest = sha1Of(input);
        }
        uint32_t m = n < 500 - count ? n : 500 - count;
        // The generator XORs into the buffer, so clearing it first leaves the bare keystream.
        // Bytes past m keep the caller's content.
        memset(buffer, 0, m);
        rc4Apply(&rc4, buffer, m);
        count += m;
        return m;
    }
    // Ends for any length, since a draw at the limit resets the count first and so delivers at
    // least one byte. A length of 0 makes no draw, and therefore no reseed.
    void fill(uint8_t *buffer, uint32_t length) {
        for (uint32_t done = 0; done < length;) done += draw(buffer + done, length - done);
    }
    Bytes fillFrom(Bytes prior) {
        fill(prior.data(), (uint32_t)prior.size());
        return prior;
    }
};

// The generator is kept as raw bytes, so the defaulted comparison covers its whole state.
struct PoolSnapshot {
    Bytes digest;
    Bytes rc4;
    uint32_t count;
    bool operator==(const PoolSnapshot &) const = default;
};

PoolSnapshot snapshot() {
    return {Bytes(state.poolDigest, state.poolDigest + 20),
            Bytes((const uint8_t *)&state.rc4State, (const uint8_t *)&state.rc4State + sizeof(Rc4State)),
            state.poolOutputCount};
}

class RandomPoolTest : public LibraryTest {
  protected:
    ModelPool model;

    // The fixed sources go in after the base set-up. The model is not reset here, so a test that
    // calls this again for a new case must renew the model itself if it uses it.
    void SetUp() override {
        LibraryTest::SetUp();
        platform.processId = fixedProcess;
        platform.threadId = fixedThread;
        platform.tickCount = countedTick;
        tickValue = 0x00C0FFEE;
        entropyGathers = 0;
    }

    // Takes its argument by value: the caller's bytes are the prior content and the filled copy is
    // returned.
    Bytes fill(Bytes prior) {
        randomFill(prior.data(), (uint32_t)prior.size());
        return prior;
    }
    void expectPoolMatchesModel() {
        EXPECT_EQ(Bytes(state.poolDigest, state.poolDigest + 20), model.digest);
        EXPECT_EQ(state.poolOutputCount, model.count);
        EXPECT_EQ(entropyGathers, model.reseeds);
    }
    int32_t seedOnce(ToolkitSession session = 0x5150) {
        return seedSession(state.toolkitTable, &session);
    }
};

TEST_F(RandomPoolTest, StartsAtLoadStateAndStartUpLeavesItAlone) {
    EXPECT_EQ(state.poolOutputCount, 500u);
    start();
    EXPECT_EQ(snapshot(), (PoolSnapshot{Bytes(20, 0), Bytes(sizeof(Rc4State), 0), 500}));
}

TEST_F(RandomPoolTest, SeedingIsSkippedOrRefusedWithoutTouchingThePool) {
    struct Case {
        bool seedAbsent;
        int32_t seedStatus;
        int32_t expected;
        size_t seedStatusCalls;
    };
    // An absent seed function wins over the status, which is then not even asked for. Otherwise a
    // nonzero status is returned as it is, before anything is drawn.
    const Case cases[] = {{true, 0, 0, 0}, {true, 7, 0, 0}, {false, 7, 7, 1}, {false, -1, -1, 1}};
    for (const Case &c : cases) {
        SetUp();
        if (c.seedAbsent) fakeToolkit().absent(SLOT_SEED);
        start();
        fakeToolkit().result[SLOT_SEED_STATUS] = c.seedStatus;
        PoolSnapshot before = snapshot();
        EXPECT_EQ(seedOnce(), c.expected);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(fakeToolkit().count(SLOT_SEED_STATUS), c.seedStatusCalls);
        EXPECT_EQ(fakeToolkit().count(SLOT_SEED), 0u);
        EXPECT_EQ(entropyGathers, 0);
        TearDown();
    }
}

TEST_F(RandomPoolTest, SessionsGetSixteenBytesAndTheSeedResult) {
    start();
    fakeToolkit().result[SLOT_SEED] = 55;
    EXPECT_EQ(seedOnce(0x5150), 55);
    EXPECT_EQ(state.poolOutputCount, 16u);
    EXPECT_EQ(entropyGathers, 1);
    const FakeCall &first = fakeToolkit().last(SLOT_SEED);
    EXPECT_EQ(first.args[0], 0x5150u);
    EXPECT_EQ(first.args[2], 16u);
    EXPECT_EQ(first.bytes, model.fillFrom(Bytes(16, 0)));  // the seed buffer starts cleared

    fakeToolkit().result[SLOT_SEED] = 0;
    EXPECT_EQ(seedOnce(0x6160), 0);
    // The second session carries on from the same key: the count goes from 16 to 32 with no new
    // reseed.
    EXPECT_EQ(state.poolOutputCount, 32u);
    EXPECT_EQ(entropyGathers, 1);
    EXPECT_EQ(fakeToolkit().last(SLOT_SEED).bytes, model.fillFrom(Bytes(16, 0)));
    EXPECT_NE(fakeToolkit().last(SLOT_SEED).bytes, first.bytes);
    expectPoolMatchesModel();
}

TEST_F(RandomPoolTest, ThirtySecondSessionCrossesTheReseed) {
    start();
    // 31 sessions of 16 bytes use 496 of the 500, leaving 4 for the next one.
    for (int k = 0; k < 31; ++k) {
        ASSERT_EQ(seedOnce(), 0);
        model.fillFrom(Bytes(16, 0));
    }
    EXPECT_EQ(state.poolOutputCount, 496u);
    EXPECT_EQ(entropyGathers, 1);

    // The old keystream's last 4 bytes, then 12 from the new key.
    Rc4State oldKeystream = state.rc4State;
    uint8_t oldTail[4] = {};
    // Runs on a copy, so the pool's own keystream does not advance. Applied to zeros, it gives the
    // coming bytes themselves.
    rc4Apply(&oldKeystream, oldTail, 4);
    // The pool and the model both read this value when they reseed, so it must stay put until both
    // have drawn.
    tickValue = 0x00C10000;
    ASSERT_EQ(seedOnce(), 0);
    Bytes seed = fakeToolkit().last(SLOT_SEED).bytes;
    EXPECT_EQ(Bytes(seed.begin(), seed.begin() + 4), Bytes(oldTail, oldTail + 4));
    EXPECT_EQ(seed, model.fillFrom(Bytes(16, 0)));
    EXPECT_EQ(state.poolOutputCount, 12u);
    EXPECT_EQ(entropyGathers, 2);
    expectPoolMatchesModel();
}

TEST_F(RandomPoolTest, FillsAcrossTheAllowanceAreSplitWithReseeds) {
    struct Case {
        uint32_t leadIn;  // bytes drawn first, from the load state
        uint32_t length;
        uint32_t countAfter;
        int reseedsAfter;
    };
    // The lead-in brings the first reseed where there is one. 1500 is drawn as three times 500 and
    // ends at the limit, as the next reseed waits for the next draw.
    const Case cases[] = {
        {490, 16, 6, 2},   // 10 from the current keystream, then 6 after a reseed
        {0, 700, 200, 2},  // 500 after one reseed, 200 after a second
        {0, 1500, 500, 3},
        {500, 1, 1, 2},
    };
    for (const Case &c : cases) {
        SetUp();
        // A fresh model to match the pool's load state.
        model = ModelPool();
        if (c.leadIn > 0) {
            EXPECT_EQ(fill(Bytes(c.leadIn, 0)), model.fillFrom(Bytes(c.leadIn, 0)));
        }
        tickValue += 1000;  // the second reseed sees a later tick
        Bytes prior(c.length);
        // A varied pattern, because a reseed draw hashes the prior content into the key: equal
        // output shows that the right bytes were hashed.
        for (uint32_t k = 0; k < c.length; ++k) prior[k] = (uint8_t)(k * 31 + 1);
        EXPECT_EQ(fill(prior), model.fillFrom(prior)) << c.leadIn << "+" << c.length;
        EXPECT_EQ(state.poolOutputCount, c.countAfter) << c.leadIn << "+" << c.length;
        EXPECT_EQ(entropyGathers, c.reseedsAfter) << c.leadIn << "+" << c.length;
        expectPoolMatchesModel();
        TearDown();
    }
}

// Each draw hashes the whole remainder it was asked for, even when it
// delivers less; the reseed draw after it sees the caller's bytes.
TEST_F(RandomPoolTest, DrawReportsWhatItDelivered) {
    fill(Bytes(490, 0));
    model.fillFrom(Bytes(490, 0));
    Bytes buffer(16, 0xAB);
    Bytes expected = buffer;
    // Holds the wanted length going in and the delivered length coming out.
    uint32_t cell = 16;
    randomDraw(buffer.data(), &cell);
    EXPECT_EQ(cell, 10u);
    EXPECT_EQ(model.draw(expected.data(), 16), 10u);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(6, 0xAB));  // untouched tail
    expectPoolMatchesModel();
}

// After 100 bytes the current key still serves the draw, so the prior content cannot reach the
// output. At the load state, or after 500 bytes, the draw reseeds and the content becomes part of
// the key.
TEST_F(RandomPoolTest, PriorContentChangesOutputOnlyInReseedDraws) {
    struct Case {
        uint32_t leadIn;
        bool outputsEqual;
    };
    const Case cases[] = {{100, true}, {0, false}, {500, false}};
    for (const Case &c : cases) {
        SetUp();
        fill(Bytes(c.leadIn, 0));
        PoolSnapshot start = snapshot();
        Bytes first = fill(Bytes(16, 0x11));
        PoolSnapshot afterFirst = snapshot();
        // Puts back the count, digest and generator together, so the second fill differs from the
        // first in its prior content alone.
        state.poolOutputCount = start.count;
        memcpy(state.poolDigest, start.digest.data(), 20);
        memcpy(&state.rc4State, start.rc4.data(), sizeof(Rc4State));
        Bytes second = fill(Bytes(16, 0x22));
        EXPECT_EQ(first == second, c.outputsEqual) << "lead-in " << c.leadIn;
        // The digest takes in the content either way, even where the output was equal.
        EXPECT_NE(snapshot().digest, afterFirst.digest) << "lead-in " << c.leadIn;
        EXPECT_EQ(state.poolOutputCount, afterFirst.count);
        TearDown();
    }
}

TEST_F(RandomPoolTest, ZeroLengthFillChangesNothing) {
    // With 0 the pool stands at its limit, where even one draw would reseed; with 40 it is partway
    // through a key.
    for (uint32_t leadIn : {0u, 40u}) {
        fill(Bytes(leadIn, 0));
        PoolSnapshot before = snapshot();
        int gathers = entropyGathers;
        uint8_t untouched = 0x5A;
        randomFill(&untouched, 0);
        EXPECT_EQ(untouched, 0x5A);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(entropyGathers, gathers);
    }
}

}  // namespace
