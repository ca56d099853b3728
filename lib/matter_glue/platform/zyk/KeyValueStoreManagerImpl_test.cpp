/*
 * Runs the key-value store on a simulated chip. Each test boots a MatterStorageChip, optionally
 * seeding its NVM first, and checks the single store instance through helpers that wrap each call
 * in MatterStorageChip::locked. Besides the values read back, the tests inspect flash directly:
 * the hash map through nvm_map and raw slot bytes through nvm_bytes. These checks cover the slot
 * layout, slot choice, when map writes reach flash and how entries without slots are cleared.
 */
#include "KeyValueStoreManagerImpl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "MatterStorageTestSupport.h"
#include "nvm3.h"

namespace {

using Kvs = KeyValueStoreManagerImpl;

Kvs& kvs() {
    return Kvs::sInstance;
}

CHIP_ERROR put(const std::string& key, const std::string& value) {
    CHIP_ERROR error = MatterErrorOk;
    MatterStorageChip::locked([&] { error = kvs()._Put(key.c_str(), value.data(), value.size()); });
    return error;
}

struct Got {
    CHIP_ERROR error;
    std::string value;
};

// Keeps only the bytes the store reports read, so a failure yields an empty value while
// BufferTooSmall still yields the leading bytes.
Got get(const std::string& key, std::size_t size = 64, std::size_t offset = 0) {
    std::string buffer(size, '\0');
    std::size_t read = 0;
    CHIP_ERROR error = MatterErrorOk;
    MatterStorageChip::locked([&] { error = kvs()._Get(key.c_str(), buffer.data(), size, &read, offset); });
    return {error, buffer.substr(0, read)};
}

CHIP_ERROR erase(const std::string& key) {
    CHIP_ERROR error = MatterErrorOk;
    MatterStorageChip::locked([&] { error = kvs()._Delete(key.c_str()); });
    return error;
}

// Two keys of one 16-bit hash, the second `suffix` longer than the first.
std::pair<std::string, std::string> colliding_keys(const std::string& suffix) {
    // Tries n upward, with no bound, until both keys share a hash.
    for (unsigned n = 0;; n++) {
        const std::string a = "k/" + std::to_string(n);
        if (test_key_hash(a) == test_key_hash(a + suffix)) return {a, a + suffix};
    }
}

// Two different keys of one hash, neither a prefix of the other.
std::pair<std::string, std::string> colliding_pair() {
    std::map<std::uint16_t, std::string> seen;
    for (unsigned n = 0;; n++) {
        // All keys take the form f/<n>/n, so two distinct ones differ within the number and
        // neither starts with the other.
        const std::string key = "f/" + std::to_string(n) + "/n";
        auto [it, fresh] = seen.emplace(test_key_hash(key), key);
        if (!fresh) return {it->second, key};
    }
}

TEST(KeyValueStore, ValuesComeBackAndTheSlotHoldsKeyTerminatorValue) {
    MatterStorageChip chip;
    chip.boot(nullptr, [](Nvm* nvm) {
        ASSERT_EQ(put("g/fs/c", "hello"), MatterErrorOk);
        EXPECT_EQ(get("g/fs/c").value, "hello");
        ASSERT_EQ(put("g/fs/c", "bye"), MatterErrorOk);  // overwrite in place
        EXPECT_EQ(get("g/fs/c").value, "bye");
        ASSERT_EQ(put("empty", ""), MatterErrorOk);
        const Got empty = get("empty");
        EXPECT_EQ(empty.error, MatterErrorOk);
        EXPECT_EQ(empty.value, "");
        EXPECT_EQ(get("absent").error, MatterErrorPersistedStorageValueNotFound);
        EXPECT_EQ(erase("absent"), MatterErrorPersistedStorageValueNotFound);

        // Slots go in order of first Put, g/fs/c to 0 and empty to 1, and the overwrite kept slot
        // 0.
        const std::vector<std::uint16_t> map = nvm_map(nvm);
        ASSERT_EQ(map.size(), 255u);
        EXPECT_EQ(map[0], test_key_hash("g/fs/c"));
        EXPECT_EQ(map[1], test_key_hash("empty"));
        EXPECT_EQ(nvm_bytes(nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot),
                  text_bytes(std::string("g/fs/c\0bye", 10)));

        CHIP_ERROR null_key = MatterErrorOk;
        MatterStorageChip::locked([&] { null_key = kvs()._Put(nullptr, "x", 1); });
        EXPECT_EQ(null_key, MatterErrorInvalidArgument);
    });
    chip.run();
}

TEST(KeyValueStore, TwoHundredFiftyFiveKeysFillEverySlotAndTheNextFails) {
    MatterStorageChip chip;
    chip.boot(nullptr, [](Nvm*) {
        for (int i = 0; i < 255; i++)
            ASSERT_EQ(put("key" + std::to_string(i), std::to_string(i)), MatterErrorOk) << i;
        // No slot holds the key and no map entry is 0, so FindSlot fails.
        EXPECT_EQ(put("key255", "x"), MatterErrorPersistedStorageFailed);
        for (int i : {0, 127, 254}) EXPECT_EQ(get("key" + std::to_string(i)).value, std::to_string(i));
        // A freed slot takes the next key.
        ASSERT_EQ(erase("key127"), MatterErrorOk);
        // The delete zeroes entry 127 in memory at once and the search takes the first zero entry,
        // so key255 lands in slot 127.
        EXPECT_EQ(put("key255", "x"), MatterErrorOk);
        EXPECT_EQ(get("key255").value, "x");
    });
    chip.run(sim_s(600));
}

TEST(KeyValueStore, KeysOfOneHashAreToldApartByTheirText) {
    const auto [first, second] = colliding_pair();
    const auto [shorter, longer] = colliding_keys("b");
    MatterStorageChip chip;
    chip.boot(nullptr, [&](Nvm*) {
        ASSERT_EQ(put(first, "one"), MatterErrorOk);
        // The hashes match but the stored text differs, so first's value is not returned.
        EXPECT_EQ(get(second).error, MatterErrorPersistedStorageValueNotFound);
        ASSERT_EQ(put(second, "two"), MatterErrorOk);
        EXPECT_EQ(get(first).value, "one");
        EXPECT_EQ(get(second).value, "two");
        ASSERT_EQ(erase(first), MatterErrorOk);
        EXPECT_EQ(get(second).value, "two");

        // The shorter key's value starts with the rest of the longer key: the slot's bytes
        // start with the longer key, but the key ends at its terminator.
        ASSERT_EQ(put(shorter, "bcd"), MatterErrorOk);
        // For a shorter key such as k/7 the slot holds k/7, a zero and bcd; the lookup of k/7b
        // compares k/7, zero, b with k/7b and its zero, which differ at the fourth byte.
        EXPECT_EQ(get(longer).error, MatterErrorPersistedStorageValueNotFound);
        ASSERT_EQ(erase(shorter), MatterErrorOk);
        // Nor does the shorter key match the longer one's slot, whichever comes first.
        ASSERT_EQ(put(longer, "own"), MatterErrorOk);
        // With longer stored, its slot holds k/7b and a zero; comparing k/7 and a zero against it
        // again differs at the fourth byte.
        EXPECT_EQ(get(shorter).error, MatterErrorPersistedStorageValueNotFound);
        ASSERT_EQ(put(shorter, "bcd"), MatterErrorOk);
        EXPECT_EQ(get(shorter).value, "bcd");
        EXPECT_EQ(get(longer).value, "own");
    });
    chip.run();
}

TEST(KeyValueStore, ReadsFromAnOffsetIntoShortBuffers) {
    MatterStorageChip chip;
    chip.boot(nullptr, [](Nvm*) {
        ASSERT_EQ(put("blob", "0123456789"), MatterErrorOk);
        struct Case {
            std::size_t size, offset;
            CHIP_ERROR error;
            std::string value;
        };
        // A read starts after the key and its zero: blob takes 5 bytes, so offset 5 starts at the
        // value's 5, and offset 10 is the value's end and reads nothing.
        const Case cases[] = {
            {4, 0, MatterErrorBufferTooSmall, "0123"},  // the leading bytes still come
            {10, 0, MatterErrorOk, "0123456789"},      {3, 5, MatterErrorBufferTooSmall, "567"},
            {16, 5, MatterErrorOk, "56789"},           {16, 10, MatterErrorOk, ""},
            {16, 11, MatterErrorInvalidArgument, ""},  // past the end: no underflow
        };
        for (const Case& c : cases) {
            const Got got = get("blob", c.size, c.offset);
            EXPECT_EQ(got.error, c.error) << c.size << "@" << c.offset;
            EXPECT_EQ(got.value, c.value) << c.size << "@" << c.offset;
        }
    });
    chip.run();
}

TEST(KeyValueStore, APutIsInFlashWithItsMapEntryWhenAcknowledged) {
    MatterStorageChip chip;
    chip.boot(nullptr, [](Nvm* nvm) {
        ASSERT_EQ(put("fabric", "data"), MatterErrorOk);
        EXPECT_EQ(nvm_map(nvm)[0], test_key_hash("fabric"));
        // Power cut once the slot is written, before the map: the Put is not acknowledged.
        nwp_flash_world_cut_power_after(1, false);
        // The map save fails, so the in-memory entry is put back to 0 and the error returned.
        EXPECT_NE(put("second", "data"), MatterErrorOk);
        // Power back: the slot was written, but without its entry it is never found.
        nwp_flash_world_power_on();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        // Slot 1 keeps second's record, but no map entry names it.
        EXPECT_EQ(nvm_bytes(nvm, Kvs::SlotKey(1)), text_bytes(std::string("second\0data", 11)));
        EXPECT_EQ(get("second").error, MatterErrorPersistedStorageValueNotFound);
        EXPECT_EQ(get("fabric").value, "data");
    });
    chip.run();
}

TEST(KeyValueStore, DeletesReachTheMapTwoSecondsAfterTheLastOne) {
    MatterStorageChip chip;
    chip.boot(nullptr, [](Nvm* nvm) {
        ASSERT_EQ(put("a", "1"), MatterErrorOk);
        ASSERT_EQ(put("b", "2"), MatterErrorOk);
        ASSERT_EQ(erase("a"), MatterErrorOk);
        EXPECT_EQ(get("a").error, MatterErrorPersistedStorageValueNotFound);
        vorn_delay_ms(1000);
        // Restarts the 2000 ms wait, so the save is due about 3000 ms after the first delete.
        ASSERT_EQ(erase("b"), MatterErrorOk);  // restarts the wait
        vorn_delay_ms(1900);
        EXPECT_EQ(nvm_map(nvm)[0], test_key_hash("a"));
        EXPECT_EQ(nvm_map(nvm)[1], test_key_hash("b"));
        vorn_delay_ms(200);
        // By about 3100 ms the delayed save has written both entries as 0.
        EXPECT_EQ(nvm_map(nvm)[0], 0);
        EXPECT_EQ(nvm_map(nvm)[1], 0);
    });
    chip.run();
}

// A Delete whose map save a reset cut short leaves an entry without a slot.
TEST(KeyValueStore, TheCleanupClearsEntriesWithoutSlotsUnderTheStackLock) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            nvm_put_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter, 5);
            // Entry 1 names a key whose slot was never written, as a Delete cut short before its
            // map save leaves it.
            nvm_put_map(nvm, {test_key_hash("kept"), test_key_hash("gone"), test_key_hash("also")});
            nvm_put(nvm, Kvs::SlotKey(0), text_bytes(std::string("kept\0v", 6)));
            nvm_put(nvm, Kvs::SlotKey(2), text_bytes(std::string("also\0w", 6)));
        },
        [&](Nvm* nvm) {
            // The Matter thread holds the lock: the cleanup waits for it.
            vorn_delay_ms(400);
            // At 400 ms flash still names gone, since the cleanup's work has not yet run.
            EXPECT_EQ(nvm_map(nvm)[1], test_key_hash("gone"));
            vorn_delay_ms(200);
            // By 600 ms only entry 1, whose slot is absent, has been cleared and the map saved.
            const std::vector<std::uint16_t> map = nvm_map(nvm);
            EXPECT_EQ(map[0], test_key_hash("kept"));
            EXPECT_EQ(map[1], 0);
            EXPECT_EQ(map[2], test_key_hash("also"));
            EXPECT_EQ(get("kept").value, "v");
            EXPECT_EQ(get("also").value, "w");
            EXPECT_TRUE(chip.log_has("Cleared 1 stale key map entries"));
        },
        500);
    chip.run();
}

}  // namespace
