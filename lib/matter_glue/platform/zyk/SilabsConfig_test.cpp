/*
 * Tests SilabsConfig against a fresh simulated store for each case. The assertions check the raw
 * record bytes (nvm_bytes, nvm_exists, nvm_read_counter) as well as the values and error codes the
 * API returns. The last test reaches the counters through ConfigurationMgr, so the numbering of
 * persisted values and counter keys is checked end to end.
 */
#include "SilabsConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "MatterStorageTestSupport.h"
#include "chip/configuration_manager.h"

namespace {

using chip::DeviceLayer::ConfigurationMgr;

// The configuration layer needs only the store; the stack is started for the counters'
// way in through the configuration manager.
void with_store(const std::function<void(Nvm*)>& body) {
    // The lambda goes to boot and receives the Nvm* that the assertions inspect directly; run()
    // returns after the body has run.
    MatterStorageChip chip;
    chip.boot(nullptr, body);
    chip.run();
}

// A value is read back only at the width it was written with: a 4-byte record read as u16, u64 or
// bool is InvalidArgument rather than being truncated or widened.
TEST(SilabsConfig, FixedWidthValuesAreLittleEndianAndReadOnlyAtTheirOwnWidth) {
    with_store([](Nvm* nvm) {
        constexpr std::uint32_t k = 0x87310;
        ASSERT_EQ(SilabsConfig::WriteConfigValue(k, std::uint32_t{0x11223344}), MatterErrorOk);
        // Little-endian layout: 0x11223344 is stored as 44 33 22 11.
        EXPECT_EQ(nvm_bytes(nvm, k), (Bytes{0x44, 0x33, 0x22, 0x11}));
        std::uint32_t u32 = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u32), MatterErrorOk);
        EXPECT_EQ(u32, 0x11223344u);
        std::uint16_t u16 = 0;
        std::uint64_t u64 = 0;
        bool flag = false;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u16), MatterErrorInvalidArgument);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u64), MatterErrorInvalidArgument);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, flag), MatterErrorInvalidArgument);

        // Writing another width to the same key replaces the record, so the record is now 8 bytes
        // and the u64 read succeeds.
        ASSERT_EQ(SilabsConfig::WriteConfigValue(k, std::uint64_t{0x0102030405060708}), MatterErrorOk);
        EXPECT_EQ(nvm_bytes(nvm, k), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u64), MatterErrorOk);
        EXPECT_EQ(u64, 0x0102030405060708u);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(k, std::uint16_t{0xBEEF}), MatterErrorOk);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u16), MatterErrorOk);
        EXPECT_EQ(u16, 0xBEEF);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, true),
                  MatterErrorOk);
        // A bool is stored as a single byte, 1 for true.
        EXPECT_EQ(nvm_bytes(nvm, SilabsConfig::kConfigKey_FailSafeArmed), Bytes{1});
        EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, flag), MatterErrorOk);
        EXPECT_TRUE(flag);

        // Key 0x87311 was never written, so the read reports ConfigNotFound.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87311, u32), MatterErrorConfigNotFound);
        // A flash that cannot be read is not an absent value.
        nwp_flash_world_fail(NwpFlashOp::Read, UINT32_MAX);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k, u16), MatterErrorInternal);
        // Passing 0 turns the injected read failures off again for the rest of the body.
        nwp_flash_world_fail(NwpFlashOp::Read, 0);
    });
}

// Each case sits on a range edge: 0x0FFFF is the last firmware key and 0x10000 the first refused
// one; 0x871FF is just below kFactoryRangeFirst; 0x87200 and 0x876FF bound the Matter ranges;
// 0x87700 is just past kKvsRangeLast.
TEST(SilabsConfig, KeysOutsideTheMatterRangesAndTheFirmwaresOwnAreRefused) {
    with_store([](Nvm* nvm) {
        struct Case {
            std::uint32_t key;
            bool valid;
        };
        const Case cases[] = {{0x0FFFF, true}, {0x10000, false}, {0x871FF, false},
                              {0x87200, true}, {0x876FF, true},  {0x87700, false}};
        for (const Case& c : cases) {
            // A refused key gives different errors depending on the call: the fixed-width write
            // reports InvalidArgument, while the text and binary writes and the text read report
            // ConfigNotFound.
            const CHIP_ERROR text_error = c.valid ? MatterErrorOk : MatterErrorConfigNotFound;
            EXPECT_EQ(SilabsConfig::ValidConfigKey(c.key), c.valid) << std::hex << c.key;
            EXPECT_EQ(SilabsConfig::WriteConfigValue(c.key, std::uint32_t{1}),
                      c.valid ? MatterErrorOk : MatterErrorInvalidArgument)
                << std::hex << c.key;
            EXPECT_EQ(SilabsConfig::WriteConfigValueStr(c.key, "x"), text_error) << std::hex << c.key;
            EXPECT_EQ(SilabsConfig::WriteConfigValueBin(c.key, "x", 1), text_error) << std::hex << c.key;
            std::size_t length = 0;
            char text[4];
            EXPECT_EQ(SilabsConfig::ReadConfigValueStr(c.key, text, sizeof text, length), text_error)
                << std::hex << c.key;
            // A refused key is never written.
            if (!c.valid) {
                // The nullptr asks only whether the record exists, not its length.
                EXPECT_FALSE(nvm_exists(nvm, c.key, nullptr)) << std::hex << c.key;
            }
        }
    });
}

TEST(SilabsConfig, TextIsStoredWithoutTerminatorAndReadBackTerminated) {
    with_store([](Nvm* nvm) {
        constexpr std::uint32_t k = SilabsConfig::kConfigKey_CountryCode;
        char buffer[8];
        // Length starts at 99, so the check below shows that the read set it.
        std::size_t length = 99;
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(k, "XX"), MatterErrorOk);
        EXPECT_EQ(nvm_bytes(nvm, k), text_bytes("XX"));
        // A size of 3 holds "XX" plus the terminator; with size 2 there is no room for the
        // terminator, so the next read is BufferTooSmall.
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, buffer, 3, length), MatterErrorOk);
        EXPECT_STREQ(buffer, "XX");
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, buffer, 2, length), MatterErrorBufferTooSmall);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, nullptr, 0, length), MatterErrorOk);
        EXPECT_EQ(length, 2u);

        // An empty text is one zero byte and reads back empty, not as an error.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(k, ""), MatterErrorOk);
        EXPECT_EQ(nvm_bytes(nvm, k), Bytes{0});
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, buffer, sizeof buffer, length), MatterErrorOk);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, nullptr, 0, length), MatterErrorOk);
        EXPECT_EQ(length, 0u);

        // A zero-byte binary value is not a valid text, unlike the single zero byte an empty text
        // is stored as, so reading it as text gives InvalidStringLength.
        ASSERT_EQ(SilabsConfig::WriteConfigValueBin(k, nullptr, 0), MatterErrorOk);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(k, buffer, sizeof buffer, length),
                  MatterErrorInvalidStringLength);
    });
}

TEST(SilabsConfig, BinaryValuesReadFromAnOffset) {
    with_store([](Nvm*) {
        constexpr std::uint32_t k = 0x87312;
        ASSERT_EQ(SilabsConfig::WriteConfigValueBin(k, "abcdefghij", 10), MatterErrorOk);
        // Null data with a nonzero length is refused.
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(k, nullptr, 3), MatterErrorInvalidArgument);
        struct Case {
            std::size_t size, offset;
            CHIP_ERROR error;
            std::string bytes;
        };
        // Worked cases: from offset 2, 8 bytes remain, so a 4-byte buffer gets "cdef" and
        // BufferTooSmall. Offset 7 leaves "hij". Offset 10 equals the length and reads nothing
        // successfully. Offset 11 is past the end and is InvalidArgument with length 0.
        const Case cases[] = {
            {10, 0, MatterErrorOk, "abcdefghij"},
            {4, 2, MatterErrorBufferTooSmall, "cdef"},
            {16, 7, MatterErrorOk, "hij"},
            {16, 10, MatterErrorOk, ""},
            {16, 11, MatterErrorInvalidArgument, ""},
        };
        for (const Case& c : cases) {
            char buffer[16] = {};
            std::size_t length = 0;
            EXPECT_EQ(SilabsConfig::ReadConfigValueBin(k, buffer, c.size, length, c.offset), c.error)
                << c.offset;
            EXPECT_EQ(std::string(buffer, length), c.bytes) << c.offset;
        }
        std::size_t length = 0;
        // With no buffer, the length is measured from the offset (10 - 3 = 7), whereas
        // ConfigValueExists reports the whole record's 10 bytes.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(k, nullptr, 0, length, 3), MatterErrorOk);
        EXPECT_EQ(length, 7u);
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(k, length));
        EXPECT_EQ(length, 10u);
        EXPECT_EQ(SilabsConfig::ClearConfigValue(k), MatterErrorOk);
        EXPECT_FALSE(SilabsConfig::ConfigValueExists(k));
        EXPECT_EQ(SilabsConfig::ClearConfigValue(k), MatterErrorOk);  // already gone
    });
}

// Persisted value 0x1200 + index goes to counter index, whose key is 0x87400 + index, except
// counter 3.
TEST(SilabsConfig, PersistedCountersKeepTheirKeysButNeverTheMigrationCounters) {
    with_store([](Nvm* nvm) {
        std::uint32_t value = 0;
        // Counter 3 has not been written yet, so it reports PersistedStorageValueNotFound.
        EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(0x1203, value),
                  MatterErrorPersistedStorageValueNotFound);
        for (std::uint32_t index : {0u, 2u, 3u, 4u, 0xFFu}) {
            ASSERT_EQ(ConfigurationMgr().WritePersistedStorageValue(0x1200 + index, 1000 + index),
                      MatterErrorOk);
        }
        for (std::uint32_t index : {0u, 2u, 3u, 4u, 0xFFu}) {
            EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(0x1200 + index, value), MatterErrorOk);
            EXPECT_EQ(value, 1000 + index);
            // Counter 3 is skipped here because 0x87403 is the migration counter's key; its value
            // is checked at kConfigKey_PersistedCounter3 below.
            if (index == 3) continue;
            // Index 0xFF lands on 0x874FF, the last key of the counter range.
            ASSERT_TRUE(nvm_read_counter(nvm, 0x87400 + index, &value)) << index;
            EXPECT_EQ(value, 1000 + index);
        }
        // The store started with every migration applied, and counter 3 did not undo that.
        EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter), 5u);
        ASSERT_TRUE(nvm_read_counter(nvm, SilabsConfig::kConfigKey_PersistedCounter3, &value));
        EXPECT_EQ(value, 1003u);
    });
}

}  // namespace
