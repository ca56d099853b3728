/*
 * Exercises the nvm3 store on the simulated flash: typed data objects and counters, partial reads
 * and size limits, delete and erase across reopens, page reclaim under many overwrites, a full
 * store, use before init, injected read and program failures, random bytes in the area, and power
 * loss at every flash step. The lock hooks the store calls are defined here to count entries and
 * catch nesting. Each fixture test starts from a reset flash world with the default store open,
 * and reopen closes and opens it again so later checks see what flash holds. Expected models the
 * intended contents, and mismatch compares the store against it, returning an empty string when
 * they agree.
 */
#include "nvm3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "nwp_flash.h"

namespace {

// Nesting depth of the store lock right now: 0 outside any operation, and the begin hook fails the
// test if the lock is already held.
int g_lock_depth = 0;
// Total lock entries, never reset, so tests compare the value before and after an operation rather
// than an absolute count.
int g_locks = 0;

}  // namespace

void nvm3_lockBegin(void) {
    EXPECT_EQ(g_lock_depth, 0) << "nvm3 operations must not nest";
    g_lock_depth++;
    g_locks++;
}

void nvm3_lockEnd(void) {
    g_lock_depth--;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
// Every call in this file uses the default handle, which initDefault and deinitDefault open and
// close.
nvm3_Handle_t* const h = nvm3_defaultHandle;

// Deterministic fill: byte i is seed + 7*i truncated to 8 bits, so pattern(3, 1) is {1, 8, 15}.
// Different seeds give different contents at the same length, so a stale copy of an object shows
// up as a mismatch.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// What the store should hold: data objects and counters.
struct Expected {
    std::map<std::uint32_t, Bytes> data;
    // Expected counters by key; together with data, the two map sizes give the total object count
    // that mismatch checks.
    std::map<std::uint32_t, std::uint32_t> counters;
};

// Collects every difference instead of stopping at the first, so one failed expectation shows all
// of them.
std::string mismatch(const Expected& want) {
    std::string problems;
    for (const auto& [key, value] : want.data) {
        std::size_t len = 0;
        std::uint32_t type = 9;
        // The buffer has the expected length, and the || chain short-circuits, so readData runs
        // only after the type and length already agree.
        Bytes got(value.size());
        if (nvm3_getObjectInfo(h, key, &type, &len) != ECODE_NVM3_OK || type != NVM3_OBJECTTYPE_DATA ||
            len != value.size() || nvm3_readData(h, key, got.data(), got.size()) != ECODE_NVM3_OK || got != value)
            problems += " data " + std::to_string(key);
    }
    for (const auto& [key, value] : want.counters) {
        std::uint32_t got = 0;
        // A counter problem includes the value read, which stays 0 when the read itself fails.
        if (nvm3_readCounter(h, key, &got) != ECODE_NVM3_OK || got != value)
            problems += " counter " + std::to_string(key) + "=" + std::to_string(got);
    }
    // The total count catches objects the model does not hold, such as a deleted key that came
    // back, which the per-key checks alone would miss.
    if (nvm3_countObjects(h) != want.data.size() + want.counters.size())
        problems += " count " + std::to_string(nvm3_countObjects(h));
    return problems;
}

class Nvm3Test : public ::testing::Test {
   protected:
    // The flash is reset before opening, so no test sees what an earlier one wrote.
    void SetUp() override {
        nwp_flash_world_reset();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    }
    // Closing and opening again drops whatever the open store held in memory, so later checks
    // reflect only what was committed to flash.
    void reopen() {
        ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    }
};

TEST_F(Nvm3Test, DataObjectsAndCountersAreKeptApart) {
    const Bytes blob = pattern(116, 1);
    // After the two writes the count must have grown and the depth must be back at 0, which shows
    // each operation releases the lock it took.
    const int locks_before = g_locks;
    ASSERT_EQ(nvm3_writeData(h, 0x10001, blob.data(), blob.size()), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeCounter(h, 0x10002, 1), ECODE_NVM3_OK);
    EXPECT_GT(g_locks, locks_before);
    EXPECT_EQ(g_lock_depth, 0);

    std::uint32_t type = 9, value = 0;
    std::size_t len = 0;
    EXPECT_EQ(nvm3_getObjectInfo(h, 0x10001, &type, &len), ECODE_NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
    EXPECT_EQ(len, 116u);
    EXPECT_EQ(nvm3_getObjectInfo(h, 0x10002, &type, &len), ECODE_NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
    // Each kind of read refuses the other kind of object with its own error instead of
    // reinterpreting the bytes.
    EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
    Bytes got(4);
    EXPECT_EQ(nvm3_readData(h, 0x10002, got.data(), 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
    EXPECT_EQ(nvm3_readCounter(h, 0x10003, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(nvm3_getObjectInfo(h, 0x10003, &type, &len), ECODE_NVM3_ERR_KEY_NOT_FOUND);

    // A counter that never existed counts from 0.
    EXPECT_EQ(nvm3_incrementCounter(h, 0x10004, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 1u);
    // Key 0x10002 was written as 1 above, so incrementing it gives 2.
    EXPECT_EQ(nvm3_incrementCounter(h, 0x10002, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 2u);
    // Writing a key as the other kind replaces the object.
    EXPECT_EQ(nvm3_writeData(h, 0x10004, blob.data(), 3), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(h, 0x10004, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
}

TEST_F(Nvm3Test, PartialReadsAndSizeLimits) {
    const Bytes blob = pattern(600, 3);
    ASSERT_EQ(nvm3_writeData(h, 7, blob.data(), blob.size()), ECODE_NVM3_OK);
    Bytes part(100);
    // Offset 500 plus 100 bytes ends exactly at the end of the 600-byte object, so this read
    // succeeds and returns the last 100 bytes. Offset 501 would need byte 600, one past the end,
    // and is refused.
    EXPECT_EQ(nvm3_readPartialData(h, 7, part.data(), 500, 100), ECODE_NVM3_OK);
    EXPECT_EQ(part, Bytes(blob.begin() + 500, blob.end()));
    EXPECT_EQ(nvm3_readPartialData(h, 7, part.data(), 501, 100), ECODE_NVM3_ERR_READ_DATA_SIZE);
    // A read length larger than the object (601 against 600) is an error, not a short read.
    Bytes whole(601);
    EXPECT_EQ(nvm3_readData(h, 7, whole.data(), 601), ECODE_NVM3_ERR_READ_DATA_SIZE);
    // One byte over NVM3_MAX_OBJECT_SIZE is refused, while exactly the maximum is accepted on the
    // same key.
    const Bytes huge(NVM3_MAX_OBJECT_SIZE + 1, 0);
    EXPECT_EQ(nvm3_writeData(h, 8, huge.data(), huge.size()), ECODE_NVM3_ERR_WRITE_DATA_SIZE);
    EXPECT_EQ(nvm3_writeData(h, 8, huge.data(), NVM3_MAX_OBJECT_SIZE), ECODE_NVM3_OK);
    // An empty data object exists with size 0.
    EXPECT_EQ(nvm3_writeData(h, 9, nullptr, 0), ECODE_NVM3_OK);
    // Preset to 5, so reading back 0 proves getObjectInfo wrote the length; the null type pointer
    // is accepted.
    std::size_t len = 5;
    EXPECT_EQ(nvm3_getObjectInfo(h, 9, nullptr, &len), ECODE_NVM3_OK);
    EXPECT_EQ(len, 0u);
}

TEST_F(Nvm3Test, DeleteAndEraseAllLeaveKeysAbsentAcrossAReopen) {
    const Bytes blob = pattern(40, 9);
    // These setup writes ignore their results, because the check after the reopen catches any that
    // failed.
    for (std::uint32_t key = 1; key <= 4; key++) nvm3_writeData(h, key, blob.data(), blob.size());
    nvm3_writeCounter(h, 5, 77);
    EXPECT_EQ(nvm3_deleteObject(h, 2), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_deleteObject(h, 2), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    reopen();
    Expected want;
    for (std::uint32_t key : {1u, 3u, 4u}) want.data[key] = blob;
    want.counters[5] = 77;
    EXPECT_EQ(mismatch(want), "");
    EXPECT_EQ(nvm3_eraseAll(h), ECODE_NVM3_OK);
    reopen();
    // An empty model means mismatch expects zero objects in total after the erase and the reopen.
    EXPECT_EQ(mismatch({}), "");
    std::uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(h, 5, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
}

// 150 rounds rewrite five data keys and increment one counter, so the store must reclaim space
// from superseded copies while the model holds only the newest value of each key.
TEST_F(Nvm3Test, ManyOverwritesReclaimPagesAndKeepEveryValue) {
    Expected want;
    for (int round = 0; round < 150; round++) {
        // Keys cycle through 100 to 104 and sizes through 700 to 702, so successive writes to one
        // key differ in seed and often in length.
        const std::uint32_t key = 100 + round % 5;
        want.data[key] = pattern(700 + round % 3, static_cast<std::uint8_t>(round));
        ASSERT_EQ(nvm3_writeData(h, key, want.data[key].data(), want.data[key].size()), ECODE_NVM3_OK) << round;
        std::uint32_t counter = 0;
        ASSERT_EQ(nvm3_incrementCounter(h, 1, &counter), ECODE_NVM3_OK);
        want.counters[1] = counter;
    }
    EXPECT_EQ(want.counters[1], 150u);
    EXPECT_EQ(mismatch(want), "");
    reopen();
    EXPECT_EQ(mismatch(want), "");
}

TEST_F(Nvm3Test, AFullStoreRefusesAWriteAndKeepsWhatItHas) {
    Expected want;
    Ecode_t result = ECODE_NVM3_OK;
    std::uint32_t key = 0;
    // Writes 1500-byte objects to keys 0, 1, 2 and so on until a write fails or 100 keys have been
    // tried. Only successful writes enter the model, so the key that failed must be absent
    // afterwards.
    for (; key < 100 && result == ECODE_NVM3_OK; key++) {
        const Bytes value = pattern(1500, static_cast<std::uint8_t>(key));
        result = nvm3_writeData(h, key, value.data(), value.size());
        if (result == ECODE_NVM3_OK) want.data[key] = value;
    }
    // The loop must have stopped because the store reported full, not because it ran out of keys.
    EXPECT_EQ(result, ECODE_NVM3_ERR_STORAGE_FULL);
    EXPECT_GE(want.data.size(), 18u);  // nine pages' worth of 1.5 KB objects
    reopen();
    EXPECT_EQ(mismatch(want), "");
    // Room comes back once objects go.
    ASSERT_EQ(nvm3_deleteObject(h, 0), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_deleteObject(h, 1), ECODE_NVM3_OK);
    want.data.erase(0);
    want.data.erase(1);
    const Bytes value = pattern(1500, 200);
    // The new object goes to a fresh key, so it can only fit in the space freed by the two
    // deletions.
    EXPECT_EQ(nvm3_writeData(h, 500, value.data(), value.size()), ECODE_NVM3_OK);
    want.data[500] = value;
    EXPECT_EQ(mismatch(want), "");
}

// Runs without the fixture. The deinit result is ignored, because the call only makes sure the
// store is closed before the not-opened checks.
TEST(Nvm3Open, OperationsBeforeInitAndAFailingFlashAreReported) {
    nwp_flash_world_reset();

    nvm3_deinitDefault();
    std::uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(h, 1, &value), ECODE_NVM3_ERR_NOT_OPENED);
    EXPECT_EQ(nvm3_writeCounter(h, 1, 1), ECODE_NVM3_ERR_NOT_OPENED);
    // One injected read failure makes init report a read error, and the next init succeeds, so the
    // failure does not persist.
    nwp_flash_world_fail(NwpFlashOp::Read, 1);
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_ERR_READ_FAILED);
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    // A program failure surfaces as a write error, and the store stays usable: the next write
    // succeeds and reads back.
    nwp_flash_world_fail(NwpFlashOp::Program, 1);
    EXPECT_EQ(nvm3_writeCounter(h, 1, 5), ECODE_NVM3_ERR_WRITE_FAILED);
    EXPECT_EQ(nvm3_writeCounter(h, 1, 6), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(h, 1, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 6u);
}

// Fills the whole nvm3 area with bytes from a fixed seed, so every run sees the same bytes. Init
// must treat them as an empty store, and a counter written afterwards must survive a reopen.
TEST(Nvm3Open, RandomBytesInTheAreaOpenAsAnEmptyUsableStore) {
    nwp_flash_world_reset();
    std::mt19937 random(1234);
    Bytes noise(kNwpFlashNvm3Size);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    nwp_flash_world_poke(kNwpFlashNvm3Base, noise.data(), noise.size());
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_countObjects(h), 0u);
    EXPECT_EQ(nvm3_writeCounter(h, 3, 9), ECODE_NVM3_OK);
    nvm3_deinitDefault();
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    std::uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(h, 3, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 9u);
}

// ---------------------------------------------------------------------------------
// Power loss: every step of an operation, cut cleanly and torn; after the restart the
// store opens, every committed object is intact and the one in flight is old or new.

struct PowerLossCase {
    std::string name;
    // Fills the store; what it leaves committed goes into `want`.
    void (*prepare)(Expected* want);
    // The operation under test; applies its effect to `after` as if it completed.
    Ecode_t (*operation)(Expected* after);
    // Done this many times in a row, each cut at every step; one of them must take
    // `at_least_steps` steps (a page opened, a page reclaimed).
    int repetitions;
    std::uint32_t at_least_steps;
    // Lets googletest print a case by its name instead of dumping its bytes.
    friend void PrintTo(const PowerLossCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::uint32_t kInFlight = 0x10001;

// Map iteration orders the writes by ascending key, so the starting flash image is the same on
// every run.
void prepare_small(Expected* want) {
    want->data[kInFlight] = pattern(116, 1);
    want->data[0x20] = pattern(300, 2);
    want->counters[0x10002] = 1;
    for (const auto& [key, value] : want->data) nvm3_writeData(h, key, value.data(), value.size());
    for (const auto& [key, value] : want->counters) nvm3_writeCounter(h, key, value);
}

// Many overwrites: the store runs with one free page, reclaiming as it goes.
void prepare_nearly_full(Expected* want) {
    // Then 100 writes of 1000 bytes to key 0x30, each with a new seed, so only the last value is
    // live and the rest is superseded data.
    prepare_small(want);
    for (int round = 0; round < 100; round++) {
        const Bytes value = pattern(1000, static_cast<std::uint8_t>(round));
        nvm3_writeData(h, 0x30, value.data(), value.size());
        want->data[0x30] = value;
    }
}

// Each operation records its intended effect in `after` before calling the store and returns the
// store's result. The same function therefore serves the real run and the interrupted runs, whose
// model copies are thrown away.
Ecode_t write_new(Expected* after) {
    after->data[0x40] = pattern(200, 40);
    return nvm3_writeData(h, 0x40, after->data[0x40].data(), 200);
}

Ecode_t overwrite(Expected* after) {
    after->data[kInFlight] = pattern(116, 99);
    return nvm3_writeData(h, kInFlight, after->data[kInFlight].data(), 116);
}

Ecode_t remove(Expected* after) {
    after->data.erase(kInFlight);
    return nvm3_deleteObject(h, kInFlight);
}

// The incremented value is not checked here; mismatch compares the counter against the model
// instead.
Ecode_t increment(Expected* after) {
    after->counters[0x10002]++;
    std::uint32_t value = 0;
    return nvm3_incrementCounter(h, 0x10002, &value);
}

Ecode_t overwrite_large(Expected* after) {
    after->data[0x30] = pattern(1000, 222);
    return nvm3_writeData(h, 0x30, after->data[0x30].data(), 1000);
}

// One operation from the image the store holds now: every cut point, then the
// operation done for real. Returns how many steps it took.
std::uint32_t cut_at_every_step(const PowerLossCase& c, Expected* before) {
    // Snapshot of the whole flash before the operation; every cut restarts from this image.
    const Bytes image(nwp_flash_world_image(), nwp_flash_world_image() + kNwpFlashImageSize);
    Expected after = *before;
    // A first, uninterrupted run counts the flash steps the operation takes and produces the new
    // state that the cut runs are compared against.
    nwp_flash_world_reset_steps();
    EXPECT_EQ(c.operation(&after), ECODE_NVM3_OK);
    const std::uint32_t steps = nwp_flash_world_steps();
    EXPECT_EQ(mismatch(after), "");

    // Each cut point is tried twice: once stopped cleanly after the step, once with the step torn.
    // Cuts go from 0 to steps - 1, because a cut after the last step would let the operation
    // finish.
    for (bool torn : {false, true}) {
        for (std::uint32_t cut = 0; cut < steps; cut++) {
            SCOPED_TRACE(std::string(torn ? "torn" : "clean") + " cut after step " + std::to_string(cut) + " of " +
                         std::to_string(steps));
            // Power comes back and the image is reloaded before init, so each interrupted run
            // starts from the flash as it was before the operation, not from the previous cut's
            // leftovers.
            nwp_flash_world_power_on();
            EXPECT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
            EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            nwp_flash_world_reset_steps();
            nwp_flash_world_cut_power_after(cut, torn);
            Expected ignored = *before;
            // The interrupted operation must fail and must really have reached the cut.
            EXPECT_NE(c.operation(&ignored), ECODE_NVM3_OK);
            EXPECT_TRUE(nwp_flash_world_power_is_cut());
            nwp_flash_world_power_on();
            EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            // After the restart the store must equal the old model or the new one in full. A mix
            // of the two, or any third state, fails the check.
            const std::string old_problems = mismatch(*before);
            const std::string new_problems = mismatch(after);
            EXPECT_TRUE(old_problems.empty() || new_problems.empty())
                << "old:" << old_problems << " new:" << new_problems;
            // And the store goes on working.
            Expected again = old_problems.empty() ? *before : after;
            // Repeating the operation from whichever state survived must work, which shows the
            // store still accepts writes after the interruption.
            EXPECT_EQ(c.operation(&again), ECODE_NVM3_OK);
            EXPECT_EQ(mismatch(again), "");
        }
    }
    // Continue from the uninterrupted outcome.
    nwp_flash_world_power_on();
    EXPECT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    EXPECT_EQ(c.operation(before), ECODE_NVM3_OK);
    return steps;
}

class Nvm3PowerLoss : public ::testing::TestWithParam<PowerLossCase> {};

TEST_P(Nvm3PowerLoss, EveryStepLeavesTheOldOrTheNewValue) {
    const PowerLossCase& c = GetParam();
    nwp_flash_world_reset();
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    Expected before;
    c.prepare(&before);
    ASSERT_EQ(mismatch(before), "");
    std::uint32_t most_steps = 0;
    // Repetitions chain, each starting where the previous one left the store, and the most steps
    // any single run took is kept.
    for (int repetition = 0; repetition < c.repetitions; repetition++)
        most_steps = std::max(most_steps, cut_at_every_step(c, &before));
    EXPECT_GE(most_steps, c.at_least_steps) << "the operation never took the path under test";
}

// Four cases run once each on a small store. The fifth repeats a 1000-byte overwrite twelve times
// on a nearly full store and needs at least one run of five or more steps.
INSTANTIATE_TEST_SUITE_P(Operations, Nvm3PowerLoss,
                         ::testing::Values(PowerLossCase{"Write", prepare_small, write_new, 1, 1},
                                           PowerLossCase{"Overwrite", prepare_small, overwrite, 1, 1},
                                           PowerLossCase{"Delete", prepare_small, remove, 1, 1},
                                           PowerLossCase{"CounterIncrement", prepare_small, increment, 1, 1},
                                           PowerLossCase{"OverwritesThatOpenAndReclaimPages",
                                                         prepare_nearly_full, overwrite_large, 12, 5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
