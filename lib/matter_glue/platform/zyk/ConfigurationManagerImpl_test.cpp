/*
 * Host tests that boot a simulated chip. The first closure passed to boot presets NVM before the
 * stack starts, and the second runs afterwards. The first test checks that a stored boot count of
 * 6 reads back as 7, that the unique id is 16 uppercase hex digits, and that a second Init keeps
 * the id while raising the count to 8. The second test fills the key-value store, a configuration
 * string, two counters and operational hours, then triggers a factory reset. It checks what is
 * erased and what survives.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "KeyValueStoreManagerImpl.h"
#include "MatterStorageTestSupport.h"

namespace {

using chip::DeviceLayer::ConfigurationMgr;

TEST(ConfigurationManager, EachStartCountsABootAndTheUniqueIdIsMadeOnce) {
    MatterStorageChip chip;
    chip.boot(
        [](Nvm* nvm) {
            nvm_put_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter, 5);
            // The preset count of 6 is what Init raises to the expected 7.
            nvm_put_u32(nvm, SilabsConfig::kConfigKey_BootCount, 6);
        },
        [](Nvm* nvm) {
            std::uint32_t boots = 0;
            EXPECT_EQ(ConfigurationMgr().GetRebootCount(boots), MatterErrorOk);
            EXPECT_EQ(boots, 7u);
            char id[17] = {};
            ASSERT_EQ(ConfigurationMgr().GetUniqueId(id, sizeof id), MatterErrorOk);
            const std::string text(id);
            EXPECT_EQ(text.size(), 16u);
            // The output must be hex digits with no lowercase letters, matching the uppercase
            // encoding in Init.
            for (char c : text) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c)) << text;
            // A start with an id keeps it.
            MatterStorageChip::locked([] { EXPECT_EQ(ConfigurationMgr().Init(), MatterErrorOk); });
            // The stored id bytes are unchanged, so an existing id is never regenerated.
            EXPECT_EQ(nvm_bytes(nvm, SilabsConfig::kConfigKey_UniqueId), text_bytes(text));
            EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_BootCount), 8u);
        });
    chip.run();
}

TEST(ConfigurationManager, FactoryResetErasesConfigurationAndStoreButKeepsCountersAndMigrations) {
    MatterStorageChip chip;
    chip.boot(nullptr, [&](Nvm* nvm) {
        MatterStorageChip::locked([] {
            ASSERT_EQ(KeyValueStoreManagerImpl::sInstance._Put("f/1/n", "node", 4), MatterErrorOk);
            ASSERT_EQ(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_CountryCode, "XX"),
                      MatterErrorOk);
            ASSERT_EQ(ConfigurationMgr().WritePersistedStorageValue(3, 30), MatterErrorOk);
            ASSERT_EQ(ConfigurationMgr().WritePersistedStorageValue(4, 40), MatterErrorOk);
            ASSERT_EQ(ConfigurationMgr().StoreTotalOperationalHours(5), MatterErrorOk);
        });
        ConfigurationMgr().InitiateFactoryReset();
        // The reset runs as scheduled work, so the test waits for it before checking NVM.
        vorn_delay_ms(100);
        EXPECT_TRUE(chip.log_has("Performing factory reset"));
        for (std::uint32_t key = SilabsConfig::kConfigRangeFirst; key <= SilabsConfig::kConfigRangeLast;
             key++)
            EXPECT_FALSE(nvm_exists(nvm, key, nullptr)) << std::hex << key;
        EXPECT_FALSE(nvm_exists(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, nullptr));
        EXPECT_FALSE(nvm_exists(nvm, KeyValueStoreManagerImpl::SlotKey(0), nullptr));
        MatterStorageChip::locked([] {
            char buffer[8];
            std::size_t read = 0;
            EXPECT_EQ(KeyValueStoreManagerImpl::sInstance._Get("f/1/n", buffer, sizeof buffer, &read, 0),
                      MatterErrorPersistedStorageValueNotFound);
            std::uint32_t value = 0;
            // Counters survive the reset with their values.
            EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(3, value), MatterErrorOk);
            EXPECT_EQ(value, 30u);
            EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(4, value), MatterErrorOk);
            EXPECT_EQ(value, 40u);
            EXPECT_EQ(ConfigurationMgr().GetTotalOperationalHours(value), MatterErrorOk);
            // The hours key was erased, so it reads as the default 0.
            EXPECT_EQ(value, 0u);
        });
        // The migration counter preset before boot is kept.
        EXPECT_EQ(nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter), 5u);
    });
    chip.run();
}

}  // namespace
