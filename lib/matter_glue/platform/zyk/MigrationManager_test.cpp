/*
 * Tests the stored-data migrations on a simulated chip with the NVM store up. A test lays out an
 * older store, runs the stack or applyMigrations directly, and compares the result with the
 * current layout. Two loops reload one flash image each round and inject a read failure or a power
 * cut at every point. They check that nothing is lost and that a second run finishes. Further
 * cases cover terminator insertion, a migrated store left untouched and a damaged old map that
 * erases the store.
 */
#include "MigrationManager.h"

#include <gtest/gtest.h>

#include <string>

#include "MatterStorageTestSupport.h"
#include "nvm3.h"

namespace {

using chip::DeviceLayer::Internal::MigrationManager;
using Kvs = KeyValueStoreManagerImpl;

// One key of the oldest layout: its index in the old map (and so its slot), its key text, and the
// value alone that the slot holds.
struct OldEntry {
    std::uint32_t index;
    std::string key;
    std::string value;
};

// What the oldest firmware left: the map of key texts, slots holding only the value, and
// the values the later steps move.
const OldEntry kOldEntries[] = {
    {0, "f/1/n", std::string("\x15\x24\x01", 3)},
    {3, "g/a/c", std::string("\0\0", 2)},
    {119, "acl/1", "z"},
};

// Zero-filled, so each key text is zero-padded and every unused entry is an empty string, which
// step 1 skips.
void lay_out_oldest_store(Nvm* nvm) {
    Bytes map(MigrationManager::kOldMapEntries * MigrationManager::kOldMapEntrySize, 0);
    for (const OldEntry& e : kOldEntries) {
        std::memcpy(map.data() + e.index * MigrationManager::kOldMapEntrySize, e.key.data(), e.key.size());
        nvm_put(nvm, Kvs::SlotKey(e.index), text_bytes(e.value));
    }
    // An entry whose slot is gone is dropped.
    std::memcpy(map.data() + 7 * MigrationManager::kOldMapEntrySize, "lost", 4);
    nvm_put(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, map);
    for (std::uint32_t i = 0; i < 8; i++) nvm_put_u32(nvm, 0x87321 + i, 100 + i);  // credentials' places
    nvm_put_u32(nvm, 0x87400, 42);                                                 // boot count
    // Kept as a counter record, the form MoveValue falls back to reading with nvm_read_counter.
    ASSERT_TRUE(nvm_write_counter(nvm, 0x87401, 9));                               // operational hours
    nvm_put(nvm, 0x87308, Bytes{0x03, 0x02});                                      // hardware version
}

// boot_count defaults to the laid-out 42. A test whose stack has started passes 43.
void expect_fully_migrated(Nvm* nvm, std::uint32_t boot_count = 42) {
    const std::vector<std::uint16_t> map = nvm_map(nvm);
    ASSERT_EQ(map.size(), Kvs::kSlotCount);
    // Entries not in kOldEntries, including the dropped entry 7, must be 0.
    for (std::size_t i = 0; i < map.size(); i++) {
        std::uint16_t expected = 0;
        for (const OldEntry& e : kOldEntries)
            if (e.index == i) expected = test_key_hash(e.key);
        EXPECT_EQ(map[i], expected) << "map entry " << i;
    }
    // Step 1 put the key in front of the value and step 5 inserted the terminator between them.
    for (const OldEntry& e : kOldEntries)
        EXPECT_EQ(nvm_bytes(nvm, Kvs::SlotKey(e.index)), text_bytes(e.key + std::string(1, '\0') + e.value))
            << e.key;
    for (std::uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_Creds_KeyId + i), 100 + i);
    EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_BootCount), boot_count);
    EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_TotalOperationalHours), 9u);
    EXPECT_EQ(nvm_bytes(nvm, SilabsConfig::kConfigKey_HardwareVersion), (Bytes{0x03, 0x02}));
    // Samples the old places: the third and last credential (0x87321 + 2 and + 7), boot count,
    // operational hours and hardware version.
    for (std::uint32_t gone : {0x87323u, 0x87328u, 0x87400u, 0x87401u, 0x87308u})
        EXPECT_FALSE(nvm_exists(nvm, gone, nullptr)) << std::hex << gone;
    EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter), MigrationManager::kLatestMigration);
}

// Every old value is still somewhere: nothing was erased.
void expect_nothing_lost(Nvm* nvm) {
    // The value is checked as the slot's tail, which holds whether the slot still has the value
    // alone, key then value, or key, zero, then value.
    for (const OldEntry& e : kOldEntries) {
        const Bytes slot = nvm_bytes(nvm, Kvs::SlotKey(e.index));
        ASSERT_GE(slot.size(), e.value.size()) << e.key;
        EXPECT_EQ(Bytes(slot.end() - static_cast<std::ptrdiff_t>(e.value.size()), slot.end()),
                  text_bytes(e.value))
            << e.key;
    }
    // The boot count is in its old place or its new one, whichever the interrupted move reached.
    EXPECT_TRUE(nvm_exists(nvm, 0x87400, nullptr) ||
                nvm_exists(nvm, SilabsConfig::kConfigKey_BootCount, nullptr));
}

TEST(Migration, TheOldestLayoutBecomesTodaysAndItsValuesAreFound) {
    MatterStorageChip chip;
    chip.boot(lay_out_oldest_store, [](Nvm* nvm) {
        expect_fully_migrated(nvm, 43);  // this start counted
        for (const OldEntry& e : kOldEntries) {
            std::string buffer(16, '\0');
            std::size_t read = 0;
            MatterStorageChip::locked([&] {
                // _Get finds the slot by key through the new map and returns the bytes after the
                // key and its terminator.
                EXPECT_EQ(Kvs::sInstance._Get(e.key.c_str(), buffer.data(), buffer.size(), &read, 0),
                          MatterErrorOk);
            });
            EXPECT_EQ(buffer.substr(0, read), e.value) << e.key;
        }
    });
    chip.run();
    EXPECT_EQ(chip.init_error, MatterErrorOk);
}

// A read that fails at any point of the migration erases nothing; the next start finishes
// the job, and no slot gets its key twice. Every store operation reads all its records,
// so a stride of a few reads still fails each operation at least once.
TEST(Migration, AReadFailureAtAnyPointLosesNothingAndTheNextStartFinishes) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            lay_out_oldest_store(nvm);
            SilabsConfig::Init();
            const Bytes image(nwp_flash_world_image(), nwp_flash_world_image() + kNwpFlashImageSize);
            // Each round fails a read later than the last by a stride of 5 reads.
            for (std::uint32_t skip = 0;; skip += 5) {
                ASSERT_LT(skip, 100000u);
                // The image reloaded is the store before any migration, so every round starts from
                // the oldest layout.
                ASSERT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
                ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
                // Reads fail once `skip` reads have gone through, until the next call turns
                // failure off.
                nwp_flash_world_fail(NwpFlashOp::Read, UINT32_MAX, skip);
                MigrationManager::applyMigrations();
                nwp_flash_world_fail(NwpFlashOp::Read, 0);
                std::uint32_t applied = 0;
                const bool finished = SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter,
                                                                    applied) == MatterErrorOk &&
                                      applied == MigrationManager::kLatestMigration;
                // A stopped run must have kept every value, and a second run without failures must
                // then finish the job.
                if (!finished) {
                    expect_nothing_lost(nvm);
                    MigrationManager::applyMigrations();
                }
                expect_fully_migrated(nvm);
                if (::testing::Test::HasFailure())
                    FAIL() << "after a read failure past " << skip << " good reads";
                // The counter reached the latest step despite failures being armed. The stride has
                // gone past every read the migration makes, so the loop ends.
                if (finished) {
                    EXPECT_GT(skip, 100u) << "the migration should read more than that";
                    break;
                }
            }
        },
        [](Nvm*) {});
    chip.run(sim_s(3600));
}

TEST(Migration, APowerCutAtAnyStepLeavesAStoreTheNextStartFinishes) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            lay_out_oldest_store(nvm);
            SilabsConfig::Init();
            const Bytes image(nwp_flash_world_image(), nwp_flash_world_image() + kNwpFlashImageSize);
            // Each round lets one more flash step through before the power is cut. The second
            // argument alternates between rounds.
            for (std::uint32_t steps = 0;; steps++) {
                ASSERT_LT(steps, 1000u);
                ASSERT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
                ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
                nwp_flash_world_cut_power_after(steps, steps % 2 == 1);
                MigrationManager::applyMigrations();
                const bool cut = nwp_flash_world_power_is_cut();
                nwp_flash_world_power_on();
                // After a cut the store is mounted again, as at the next start-up, and the
                // migrations resume from the counter and the progress record.
                if (cut) {
                    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
                    MigrationManager::applyMigrations();
                }
                expect_fully_migrated(nvm);
                if (::testing::Test::HasFailure())
                    FAIL() << "after a power cut past " << steps << " flash steps";
                // No cut means the whole migration fit in `steps` flash steps, which ends the
                // loop.
                if (!cut) {
                    EXPECT_GT(steps, 10u) << "the migration should write more than that";
                    break;
                }
            }
        },
        [](Nvm*) {});
    chip.run(sim_s(3600));
}

TEST(Migration, SlotsWithoutTerminatorGainOneWhereTheirKeyIsRecognised) {
    // The key is the one printable prefix with the entry's hash, even when the value starts
    // with a zero byte; a slot with no such prefix is left alone.
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            // Counter 4, so only step 5 runs.
            nvm_put_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter, 4);
            // Slot 0's only printable prefix with this hash is "fabric". Slot 1's scan stops at
            // its zero byte, and "abc" matches. Slot 2 starts with an unprintable byte, so no
            // prefix is tried.
            nvm_put_map(nvm, {test_key_hash("fabric"), test_key_hash("abc"), test_key_hash("unknown")});
            nvm_put(nvm, Kvs::SlotKey(0), text_bytes("fabricxyz"));
            nvm_put(nvm, Kvs::SlotKey(1), text_bytes(std::string("abc\0\5", 5)));
            nvm_put(nvm, Kvs::SlotKey(2), text_bytes("\1garbage"));
        },
        [&](Nvm* nvm) {
            EXPECT_EQ(nvm_bytes(nvm, Kvs::SlotKey(0)), text_bytes(std::string("fabric\0xyz", 10)));
            EXPECT_EQ(nvm_bytes(nvm, Kvs::SlotKey(1)), text_bytes(std::string("abc\0\0\5", 6)));
            EXPECT_EQ(nvm_bytes(nvm, Kvs::SlotKey(2)), text_bytes("\1garbage"));
            EXPECT_TRUE(chip.log_has("Kvs slot 2 has no recognisable key, left as it is"));
            EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter), 5u);
            // applyMigrations clears the progress record after each step it records.
            EXPECT_FALSE(nvm_exists(nvm, SilabsConfig::kConfigKey_MigrationProgress, nullptr));
        });
    chip.run();
}

TEST(Migration, AMigratedStoreIsNotWritten) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            // Counter 5 equals kLatestMigration, so every step is skipped however old the values
            // below look.
            nvm_put_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter, 5);
            // Values that look like older layouts must stay as they are.
            nvm_put_map(nvm, {test_key_hash("fabric")});
            nvm_put(nvm, Kvs::SlotKey(0), text_bytes("fabricxyz"));
            nvm_put_u32(nvm, 0x87400, 7);
            SilabsConfig::Init();
            const Bytes before = nvm3_area();
            // The step count and snapshot start after Init, so only applyMigrations is measured.
            nwp_flash_world_reset_steps();
            MigrationManager::applyMigrations();
            EXPECT_EQ(nwp_flash_world_steps(), 0u);
            EXPECT_EQ(nvm3_area(), before);
        },
        [](Nvm*) {});
    chip.run();
}

TEST(Migration, AnOldMapThatIsNoTextIsErasedWithTheStore) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            Bytes map(MigrationManager::kOldMapEntries * MigrationManager::kOldMapEntrySize, 0);
            // Entry 1 is 33 bytes of 'x' with no zero byte, so memchr finds no end and step 1
            // erases the partition.
            std::memset(map.data() + 33, 'x', 33);  // no terminator
            nvm_put(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, map);
            nvm_put(nvm, Kvs::SlotKey(1), text_bytes("value"));
        },
        [&](Nvm* nvm) {
            // The code is MatterErrorIntegrityCheckFailed, printed with %lx.
            EXPECT_TRUE(chip.log_has("Migration failed ! Kvs Key map could not be recovered 13"));
            EXPECT_FALSE(nvm_exists(nvm, Kvs::SlotKey(1), nullptr));
            // With the map gone, nvm_map reads no record and returns no entries.
            EXPECT_EQ(nvm_map(nvm), std::vector<std::uint16_t>{});
            // The erase's result counts as step 1's. Step 5 then finds no map and returns Ok, so
            // the counter still reaches 5.
            EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter), 5u);
        });
    chip.run();
}

}  // namespace
