/*
 * Tests the key store against simulated flash and NVM on a booted test chip. Every test body
 * drives the store through three helpers: write builds a fill-patterned key, stores it and frees
 * it; read_back reads a record and checks it; walk lists what the partition iterator yields.
 * key_store_image and restore copy the whole store area out and back in. With them a test can
 * prove that a refused call programmed nothing, or replay one starting image under each power cut.
 * SetUp resets the flash model before each test, so each test begins with an empty store.
 */
#include "vorn_hal_crypto_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/thread.h"
#include "nvm/nvm_test_support.h"
#include "toolbox/crc32.h"
#include "vorn_hal_crypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Short names for the two partitions. The same type and id may exist once in each.
constexpr VornHalCryptoPartition kMain = VornHalCryptoPartitionMain;
constexpr VornHalCryptoPartition kUser = VornHalCryptoPartitionUser;

// Allocates a key of the given type and fills its first length bytes with fill, so a read can be
// checked byte by byte against one value. The caller owns and frees the key.
VornHalCryptoKey* key_of(VornHalCryptoKeyType type, std::size_t length, std::uint8_t fill) {
    VornHalCryptoKey* key = vorn_hal_crypto_key_alloc(type);
    std::memset(key->data, fill, length);
    key->length = static_cast<std::uint16_t>(length);
    return key;
}

// Frees the key whatever the status. When slot is non-null it receives the stored header and flash
// address, which tests use to check offsets or to aim corruption at one record.
VornHalCryptoStatus write(VornHalCryptoPartition partition, VornHalCryptoKeyType type, std::uint32_t id,
                          std::size_t length, std::uint8_t fill, VornHalCryptoKeySlot* slot = nullptr) {
    VornHalCryptoKey* key = key_of(type, length, fill);
    const VornHalCryptoStatus status = vorn_hal_crypto_storage_write_ex(key, partition, id, slot);
    vorn_hal_crypto_key_free(key);
    return status;
}

// Reads (type, id) and checks its bytes; returns the status.
VornHalCryptoStatus read_back(VornHalCryptoPartition partition, VornHalCryptoKeyType type, std::uint32_t id,
                              std::size_t length, std::uint8_t fill) {
    VornHalCryptoKey* key = nullptr;
    const VornHalCryptoStatus status = vorn_hal_crypto_storage_read(&key, partition, type, id);
    // A non-Ok status is returned unchecked, so callers can assert NotFound, ErrorCrc or Fail
    // directly. Only a successful read has its length, type and every byte compared, and only then
    // is the key freed.
    if (status != VornHalCryptoStatusOk) return status;
    EXPECT_EQ(key->length, length);
    EXPECT_EQ(key->type, type);
    // Streams the index so a failing comparison names the byte position.
    for (std::size_t i = 0; i < length; i++) EXPECT_EQ(key->data[i], fill) << i;
    vorn_hal_crypto_key_free(key);
    return status;
}

// The (type, id) of every record the walk yields, with the walk's statuses.
std::vector<std::string> walk(VornHalCryptoPartition partition) {
    std::vector<std::string> out;
    VornHalCryptoKeyIter iter{};
    vorn_hal_crypto_key_iter_init(&iter, partition);
    for (;;) {
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoKeySlot slot{};
        // Each step yields one of three results. Ok is a record. ErrorCrc is a damaged record that
        // the walk steps past. Any other status ends the list, and that status is kept in the text
        // so tests can assert how the walk stopped, e.g. "end 5" after the last record.
        const VornHalCryptoStatus status = vorn_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        // Opened after the iterator call returns, so only the string bookkeeping and the key free
        // run inside the host scope.
        EngineHostScope host;
        if (status == VornHalCryptoStatusOk) {
            // Uses the enum's numeric value, so AES-128 with id 1 appears as "0:1".
            out.push_back(std::to_string(slot.header.type) + ":" + std::to_string(slot.header.id));
            vorn_hal_crypto_key_free(key);
        } else if (status == VornHalCryptoStatusErrorCrc) {
            out.push_back("crc");
        } else {
            out.push_back("end " + std::to_string(status));
            return out;
        }
    }
}

Bytes key_store_image() {
    EngineHostScope host;
    // Copies the whole store area from offset 0, so comparing two images covers both partitions.
    Bytes image(kNwpFlashKeyStoreSize);
    nwp_flash_world_peek(0, image.data(), image.size());
    return image;
}

// Writes a saved image back over the store area, undoing every record written since the image was
// taken. The power-cut tests call it before each trial so that every cut starts from the same
// flash.
void restore(const Bytes& image) {
    EngineHostScope host;
    nwp_flash_world_poke(0, image.data(), image.size());
}

class KeyStoreTest : public ::testing::Test {
   protected:
    // Each test starts from a reset flash model, so records from one test never reach the next.
    void SetUp() override { nwp_flash_world_reset(); }
    // Boots the chip with body, then lets 120 simulated seconds pass so the body and any threads
    // it starts can finish before the test's own log checks.
    void run(std::function<void(Nvm*)> body) {
        chip.boot(body);
        chip.run(sim_s(120));
    }
    // Searches everything the chip logged during run, so log checks belong after run returns.
    bool logged(const std::string& text) const { return chip.log.text.find(text) != std::string::npos; }
    NvmTestChip chip;
};

TEST_F(KeyStoreTest, RecordsFollowEachOtherAndDuplicatesAreRefused) {
    run([](Nvm*) {
        VornHalCryptoKeySlot first{}, second{};
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0), VornHalCryptoStatusNotFound);
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0xA1, &first), VornHalCryptoStatusOk);
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeHmacSha256, 1, 40, 0xB2, &second), VornHalCryptoStatusOk);
        // Records are packed back to back. The second starts at 28 + 16 = 44: a 24-byte header and
        // 4-byte CRC, then the first record's 16 key bytes.
        EXPECT_EQ(first.address.offset, 0u);
        EXPECT_EQ(second.address.offset, 28u + 16u);
        // Unused header fields stay all ones.
        EXPECT_EQ(first.header.magic_number, 0x515A524Du);
        EXPECT_EQ(first.header.reserved, 0xFFFF);
        EXPECT_EQ(first.header.reserved1, 0xFFFFFFFFu);

        const Bytes before = key_store_image();
        // Same partition, type and id as the first record. The call is refused before any flash is
        // programmed, as the image comparison that follows shows.
        EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0xC3), VornHalCryptoStatusDuplicate);
        EXPECT_EQ(key_store_image(), before) << "a duplicate writes nothing";
        // Same id in the other partition, or another type, is another record.
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeAes128, 1, 16, 0xC3), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0xA1), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeHmacSha256, 1, 40, 0xB2), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kUser, VornHalCryptoKeyTypeAes128, 1, 16, 0xC3), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kUser, VornHalCryptoKeyTypeAes128, 2, 16, 0), VornHalCryptoStatusNotFound);
        // Main holds AES-128 id 1 (type 0) and HMAC-SHA256 id 1 (type 4). The user-partition
        // record does not appear.
        EXPECT_EQ(walk(kMain), (std::vector<std::string>{"0:1", "4:1", "end 5"}));

        // The record on flash is exactly the documented format, CRC included.
        std::uint8_t raw[28 + 16];
        {
            EngineHostScope host;
            nwp_flash_world_peek(0, raw, sizeof raw);
        }
        // Header bytes in flash order, least significant byte first. The magic fills bytes 0–3,
        // the key length 16 sits in bytes 6–7, and the id 1 sits in bytes 16–19.
        const std::uint8_t expected_header[24] = {0x4D, 0x52, 0x5A, 0x51, 0xFF, 0xFF, 16, 0, 0, 0, 0, 0,
                                                  0,    0,    0,    0,    1,    0,    0,  0, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::memcmp(raw, expected_header, 24), 0);
        // The CRC runs over the 24 header bytes and then a full 996-byte data area: the 16 key
        // bytes followed by zeros, not just the key's own length. It is stored in the four bytes
        // after the header.
        Bytes padded(996, 0);
        std::memset(padded.data(), 0xA1, 16);
        std::uint32_t crc = crc32_calc_buffer(0, raw, 24);
        crc = crc32_calc_buffer(crc, padded.data(), padded.size());
        std::uint32_t stored = 0;
        std::memcpy(&stored, raw + 24, 4);
        EXPECT_EQ(stored, crc);
    });
}

TEST_F(KeyStoreTest, ADamagedRecordReadsAsCrcErrorAndHidesNothingAfterIt) {
    run([](Nvm*) {
        VornHalCryptoKeySlot middle{};
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0x11), VornHalCryptoStatusOk);
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes256, 2, 32, 0x22, &middle), VornHalCryptoStatusOk);
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes192, 3, 24, 0x33), VornHalCryptoStatusOk);
        {
            EngineHostScope host;
            const std::uint8_t changed = 0x00;
            // Zeroes data byte 5 of the middle record; 28 bytes past its start skips the header
            // and CRC. The header stays intact, so the store still knows the record's length and
            // can step over it.
            nwp_flash_world_poke(middle.address.offset + 28 + 5, &changed, 1);
        }
        // Only the damaged record fails; the AES-192 record after it still reads.
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes256, 2, 32, 0x22), VornHalCryptoStatusErrorCrc);
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes192, 3, 24, 0x33), VornHalCryptoStatusOk);
        // The walk shows the damaged record as "crc" between the good ones and still reaches
        // AES-192 id 3 (type 1).
        EXPECT_EQ(walk(kMain), (std::vector<std::string>{"0:1", "crc", "1:3", "end 5"}));
        // The damaged record never became a key: the same type and id may be written again.
        EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes256, 2, 32, 0x44), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes256, 2, 32, 0x44), VornHalCryptoStatusOk);
    });
    // Checked after run returns, so the whole log of the body is present.
    EXPECT_TRUE(logged("Error: Key CRC32 mismatch for read key")) << chip.log.text;
}

TEST_F(KeyStoreTest, ReadOnlyRefusesWritesAndWipesButStillReads) {
    run([](Nvm*) {
        EXPECT_EQ(vorn_hal_crypto_storage_get_access_mode(), VornHalCryptoStorageAccessModeReadWrite);
        // Written while the store is still read-write, so there is a record to read after the
        // switch.
        ASSERT_EQ(write(kUser, VornHalCryptoKeyTypeMatterSetup, 7, 100, 0x77), VornHalCryptoStatusOk);
        ASSERT_TRUE(vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessModeReadOnly));
        EXPECT_EQ(vorn_hal_crypto_storage_get_access_mode(), VornHalCryptoStorageAccessModeReadOnly);
        // Taken in read-only mode; the refused write and wipe must leave it unchanged.
        const Bytes before = key_store_image();
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeMatterSetup, 8, 10, 0x88), VornHalCryptoStatusErrorAccess);
        EXPECT_EQ(vorn_hal_crypto_storage_wipe(kUser), VornHalCryptoStatusErrorAccess);
        EXPECT_EQ(key_store_image(), before);
        EXPECT_EQ(read_back(kUser, VornHalCryptoKeyTypeMatterSetup, 7, 100, 0x77), VornHalCryptoStatusOk);
        ASSERT_TRUE(vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessModeReadWrite));
        // Once back in read-write mode, the wipe removes the record written earlier.
        EXPECT_EQ(vorn_hal_crypto_storage_wipe(kUser), VornHalCryptoStatusOk);
        EXPECT_EQ(read_back(kUser, VornHalCryptoKeyTypeMatterSetup, 7, 100, 0x77), VornHalCryptoStatusNotFound);
    });
}

TEST_F(KeyStoreTest, AnUnreadableAccessModeKeepsTheStoreReadOnly) {
    run([](Nvm* nvm) {
        ASSERT_TRUE(vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessModeReadWrite));
        // Fails the next flash read once, so the store cannot read its access mode. The write is
        // refused with ErrorAccess as if read-only. The next write, with reads working again,
        // succeeds.
        nwp_flash_world_fail(NwpFlashOp::Read, 1);
        EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 1), VornHalCryptoStatusErrorAccess);
        EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 1), VornHalCryptoStatusOk);
        // A value the firmware never writes reads as read-write, as does a mode never set.
        ASSERT_TRUE(nvm_write_counter(nvm, kNvmKeyCryptoStorageAccessMode, 7));
        EXPECT_EQ(vorn_hal_crypto_storage_get_access_mode(), VornHalCryptoStorageAccessModeReadWrite);
    });
    // The refusal caused by the failed read is logged.
    EXPECT_TRUE(logged("treating the key store as read-only")) << chip.log.text;
}

TEST_F(KeyStoreTest, A996ByteRecordNeeds1024ErasedBytes) {
    run([](Nvm*) {
        // The user partition holds four 996-byte records exactly.
        for (std::uint32_t id = 0; id < 4; id++)
            ASSERT_EQ(write(kUser, VornHalCryptoKeyTypeMatterAttestation, id, 996, 0x10), VornHalCryptoStatusOk) << id;
        // With four 1024-byte records filling the partition, even a 1-byte key finds no room; it
        // needs 29 bytes with its header.
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeMatterAttestation, 9, 1, 0x10), VornHalCryptoStatusStorageFull);
        ASSERT_EQ(vorn_hal_crypto_storage_wipe(kUser), VornHalCryptoStatusOk);
        for (std::uint32_t id = 0; id < 3; id++)
            ASSERT_EQ(write(kUser, VornHalCryptoKeyTypeMatterAttestation, id, 996, 0x10), VornHalCryptoStatusOk);
        // Three 1024-byte records plus this 128-byte one use 3200 of the 4096 bytes, leaving 896.
        ASSERT_EQ(write(kUser, VornHalCryptoKeyTypeMatterSetup, 0, 100, 0x20), VornHalCryptoStatusOk);
        // 996 bytes need 1024 with the header, more than the 896 left, so StorageFull. 860 bytes
        // need 888, which fits.
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeMatterAttestation, 9, 996, 0x10), VornHalCryptoStatusStorageFull);
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeMatterAttestation, 9, 860, 0x10), VornHalCryptoStatusOk);
    });
    EXPECT_TRUE(logged("Key exceeds storage limits")) << chip.log.text;
    EXPECT_TRUE(logged("No free space for key storage")) << chip.log.text;
}

TEST_F(KeyStoreTest, CorruptBytesAndAFailingFlashEndInAStatusNotAHalt) {
    run([](Nvm*) {
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 1), VornHalCryptoStatusOk);
        {
            EngineHostScope host;
            const std::uint8_t junk[4] = {0x12, 0x34, 0x56, 0x78};
            // Four non-erased bytes exactly where the next record would begin: offset 44, 0x2c,
            // after the first 44-byte record. The store neither reads them as a record nor appends
            // over them.
            nwp_flash_world_poke(44, junk, sizeof junk);
        }
        EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 2, 16, 1), VornHalCryptoStatusFail);
        // The good record before the junk is unaffected.
        EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 1), VornHalCryptoStatusOk);
        EXPECT_EQ(walk(kMain), (std::vector<std::string>{"0:1", "end 5"}));

        // Random bytes over the whole area: every call answers.
        {
            EngineHostScope host;
            std::mt19937 random(99);
            Bytes noise(kNwpFlashKeyStoreSize);
            // Fixed seed, so every run pokes the same noise and any failure can be replayed.
            for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
            nwp_flash_world_poke(0, noise.data(), noise.size());
        }
        // With garbage from offset 0, each partition refuses appends with Fail, finds no key, and
        // ends its walk with the same status as an empty store instead of halting.
        for (VornHalCryptoPartition partition : {kMain, kUser}) {
            EXPECT_EQ(write(partition, VornHalCryptoKeyTypeAes128, 3, 16, 1), VornHalCryptoStatusFail);
            EXPECT_EQ(read_back(partition, VornHalCryptoKeyTypeAes128, 3, 16, 1), VornHalCryptoStatusNotFound);
            EXPECT_EQ(walk(partition).back(), "end 5");
        }
        // Each injected fault hits one flash command. A failed read makes a read return Fail. A
        // failed erase makes a wipe return Fail, and the repeated wipe succeeds. A failed program
        // makes an append return Fail.
        nwp_flash_world_fail(NwpFlashOp::Read, 1);
        EXPECT_EQ(read_back(kUser, VornHalCryptoKeyTypeAes128, 3, 16, 1), VornHalCryptoStatusFail);
        nwp_flash_world_fail(NwpFlashOp::Erase, 1);
        EXPECT_EQ(vorn_hal_crypto_storage_wipe(kUser), VornHalCryptoStatusFail);
        EXPECT_EQ(vorn_hal_crypto_storage_wipe(kUser), VornHalCryptoStatusOk);
        nwp_flash_world_fail(NwpFlashOp::Program, 1, 1);
        EXPECT_EQ(write(kUser, VornHalCryptoKeyTypeAes128, 3, 16, 1), VornHalCryptoStatusFail);
    });
    // 0x0000002c is offset 44, where the junk bytes were poked.
    EXPECT_TRUE(logged("Corrupt key storage at 0x0000002c")) << chip.log.text;
    EXPECT_TRUE(logged("Failed to read from NWP flash: 0x00000b03")) << chip.log.text;
    EXPECT_TRUE(logged("Failed to write to NWP flash: 0x00000b03")) << chip.log.text;
}

// Power cuts at every step of an append: the records before stay, the new one is whole
// or absent, and the store goes on appending.
TEST_F(KeyStoreTest, APowerCutAtAnyStepOfAnAppendLeavesTheStoreUsable) {
    run([](Nvm*) {
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0x11), VornHalCryptoStatusOk);
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeEcdsaPub256, 1, 65, 0x22), VornHalCryptoStatusOk);
        // Image with two records. It is restored before every trial, so each cut interrupts the
        // same append at the same offset.
        const Bytes image = key_store_image();
        // Counting restarts here, so steps covers only this append's flash commands.
        nwp_flash_world_reset_steps();
        ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeCrtDerEcdsa256, 5, 500, 0x55), VornHalCryptoStatusOk);
        const std::uint32_t steps = nwp_flash_world_steps();
        EXPECT_EQ(steps, 2u);  // the header, then the data
        // Every cut point is tried in both the clean and the torn variant of the flash model's
        // power cut.
        for (bool torn : {false, true}) {
            for (std::uint32_t cut = 0; cut < steps; cut++) {
                SCOPED_TRACE(std::string(torn ? "torn" : "clean") + " cut after step " + std::to_string(cut));
                restore(image);
                // Reset after restore, so the cut point counts steps of this write alone.
                nwp_flash_world_reset_steps();
                nwp_flash_world_cut_power_after(cut, torn);
                EXPECT_NE(write(kMain, VornHalCryptoKeyTypeCrtDerEcdsa256, 5, 500, 0x55), VornHalCryptoStatusOk);
                // Power is restored before reading; the two earlier records must read intact.
                nwp_flash_world_power_on();
                EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes128, 1, 16, 0x11), VornHalCryptoStatusOk);
                EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeEcdsaPub256, 1, 65, 0x22), VornHalCryptoStatusOk);
                const VornHalCryptoStatus landed = read_back(kMain, VornHalCryptoKeyTypeCrtDerEcdsa256, 5, 500, 0x55);
                // The interrupted record is either absent or fails its CRC, and is never read as a
                // good key.
                EXPECT_TRUE(landed == VornHalCryptoStatusNotFound || landed == VornHalCryptoStatusErrorCrc) << landed;
                // Writing it again completes what the cut interrupted; the next record follows.
                EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeCrtDerEcdsa256, 5, 500, 0x55), VornHalCryptoStatusOk);
                EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeAes256, 6, 32, 0x66), VornHalCryptoStatusOk);
                EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeCrtDerEcdsa256, 5, 500, 0x55), VornHalCryptoStatusOk);
                EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeAes256, 6, 32, 0x66), VornHalCryptoStatusOk);
            }
        }
    });
}

TEST_F(KeyStoreTest, APowerCutDuringAWipeLeavesOnlyWholeRecordsAndTheWipeCanBeRepeated) {
    run([](Nvm*) {
        // Eight 900-byte records of 928 bytes each with the header, 7424 bytes of the main
        // partition.
        for (std::uint32_t id = 0; id < 8; id++)
            ASSERT_EQ(write(kMain, VornHalCryptoKeyTypeMatterDeviceInfo, id, 900, static_cast<std::uint8_t>(id)),
                      VornHalCryptoStatusOk);
        const Bytes image = key_store_image();
        for (bool torn : {false, true}) {
            SCOPED_TRACE(torn ? "torn" : "clean");
            restore(image);
            // Power fails after the wipe's first flash step, so the wipe returns Fail part way
            // through.
            nwp_flash_world_cut_power_after(0, torn);
            EXPECT_EQ(vorn_hal_crypto_storage_wipe(kMain), VornHalCryptoStatusFail);
            nwp_flash_world_power_on();
            for (std::uint32_t id = 0; id < 8; id++) {
                const VornHalCryptoStatus status =
                    read_back(kMain, VornHalCryptoKeyTypeMatterDeviceInfo, id, 900, static_cast<std::uint8_t>(id));
                // Each record is either still whole or gone; none reads as a CRC error or with
                // wrong bytes.
                EXPECT_TRUE(status == VornHalCryptoStatusOk || status == VornHalCryptoStatusNotFound) << status;
            }
            ASSERT_EQ(vorn_hal_crypto_storage_wipe(kMain), VornHalCryptoStatusOk);
            // A repeated wipe leaves nothing for the walk, and a 996-byte record then fits again.
            EXPECT_EQ(walk(kMain), (std::vector<std::string>{"end 5"}));
            EXPECT_EQ(write(kMain, VornHalCryptoKeyTypeMatterDeviceInfo, 0, 996, 1), VornHalCryptoStatusOk);
        }
    });
}

TEST_F(KeyStoreTest, TwoThreadsAppendingAtOnceNeverInterleave) {
    run([](Nvm*) {
        // Each writer appends six consecutive ids from first_id and counts appends that did not
        // return Ok.
        struct Writer {
            std::uint32_t first_id;
            int failures = 0;
        };
        // Captureless, so it converts to the plain function pointer the thread takes. The Writer
        // arrives through the context pointer.
        auto body = [](void* context) -> std::int32_t {
            auto* w = static_cast<Writer*>(context);
            for (std::uint32_t i = 0; i < 6; i++) {
                const std::uint32_t id = w->first_id + i;
                if (write(kMain, VornHalCryptoKeyTypeMatterAttestation, id, 900, static_cast<std::uint8_t>(id)) !=
                    VornHalCryptoStatusOk)
                    w->failures++;
            }
            return 0;
        };
        // Every flash command spans a tick, so the writers are sliced in the middle of appends.
        nwp_flash_world_set_command_time(sim_us(1500));
        // Both Writers live on this body's stack until the joins, which the threads' context
        // pointers rely on. Their counters are read only after both joins.
        Writer a{100}, b{200};
        VornThread* ta = vorn_thread_alloc_ex("KeyWriterA", 2048, body, &a);
        VornThread* tb = vorn_thread_alloc_ex("KeyWriterB", 2048, body, &b);
        vorn_thread_start(ta);
        vorn_thread_start(tb);
        vorn_thread_join(ta);
        vorn_thread_join(tb);
        vorn_thread_free(ta);
        vorn_thread_free(tb);
        EXPECT_EQ(a.failures + b.failures, 0);
        for (std::uint32_t first : {100u, 200u})
            for (std::uint32_t id = first; id < first + 6; id++)
                EXPECT_EQ(read_back(kMain, VornHalCryptoKeyTypeMatterAttestation, id, 900, static_cast<std::uint8_t>(id)),
                          VornHalCryptoStatusOk)
                    << id;
        const std::vector<std::string> records = walk(kMain);
        // Thirteen entries: the twelve records and the end status, with no crc entry among them.
        EXPECT_EQ(records.size(), 13u);
        EXPECT_EQ(records.back(), "end 5");
    });
}

TEST_F(KeyStoreTest, APartitionOutsideTheTwoStopsTheChip) {
    // Value 2 is neither partition, so a check halts the chip instead of returning a status. That
    // is why the test boots and expects a halt instead of calling run.
    chip.boot([](Nvm*) { vorn_hal_crypto_storage_wipe(static_cast<VornHalCryptoPartition>(2)); });
    chip.chip.expect_halt("vorn_check failed");
}

}  // namespace
