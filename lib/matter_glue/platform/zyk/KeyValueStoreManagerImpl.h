// The stack's key-value store and configuration values in the NVM service: named blobs in
// 255 slots (key text, then value) found through a map of 16-bit key hashes, and the
// configuration values under fixed NVM keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/configuration_manager.h"
#include "chip/storage.h"

struct Nvm;

namespace chip::DeviceLayer::Internal {

// NVM keys of the Matter configuration.
struct SilabsConfig {
    static constexpr std::uint32_t kConfigKey_HardwareVersion = 0x87218;
    static constexpr std::uint32_t kConfigRangeFirst = 0x87300;
    static constexpr std::uint32_t kConfigKey_FailSafeArmed = 0x87306;
    static constexpr std::uint32_t kConfigKey_RegulatoryLocation = 0x87309;
    static constexpr std::uint32_t kConfigKey_CountryCode = 0x8730A;
    static constexpr std::uint32_t kConfigKey_UniqueId = 0x87318;
    static constexpr std::uint32_t kConfigKey_BootCount = 0x87321;
    static constexpr std::uint32_t kConfigKey_TotalOperationalHours = 0x87322;
    static constexpr std::uint32_t kConfigRangeLast = 0x87322;
    static constexpr std::uint32_t kConfigKey_MigrationCounter = 0x87403;
    static constexpr std::uint32_t kConfigKey_KvsStringKeyMap = 0x87500;
    static constexpr std::uint32_t kConfigKey_KvsFirstKeySlot = 0x87501;
    static constexpr std::uint32_t kConfigKey_KvsLastKeySlot = 0x875FF;

    static CHIP_ERROR Init();
    static Nvm* Store();
    static CHIP_ERROR ReadConfigValue(std::uint32_t key, std::uint32_t& value);
    static CHIP_ERROR WriteConfigValue(std::uint32_t key, std::uint32_t value);
    // Text stored without a terminator (an empty text as one zero byte).
    static CHIP_ERROR ReadConfigValueStr(std::uint32_t key, char* buffer, std::size_t size, std::size_t& length);
    static CHIP_ERROR WriteConfigValueStr(std::uint32_t key, const char* text, std::size_t length);
    static CHIP_ERROR ClearConfigValue(std::uint32_t key);
};

}  // namespace chip::DeviceLayer::Internal

namespace chip::DeviceLayer::PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
   public:
    static KeyValueStoreManagerImpl sInstance;
    static constexpr std::size_t kSlotCount = 255;

    CHIP_ERROR Init();
    CHIP_ERROR _Get(const char* key, void* buffer, std::size_t size, std::size_t* read_size,
                    std::size_t offset) override;
    CHIP_ERROR _Put(const char* key, const void* value, std::size_t size) override;
    CHIP_ERROR _Delete(const char* key) override;
    CHIP_ERROR ErasePartition();

    // The key's 16-bit hash as the map keeps it (never 0).
    static std::uint16_t KeyHash(const char* key);

   private:
    CHIP_ERROR FindSlot(const char* key, std::uint16_t hash, bool want_free, std::size_t& index);
    CHIP_ERROR SaveMap();

    std::uint16_t mKvsKeyMap[kSlotCount] = {};
};

}  // namespace chip::DeviceLayer::PersistedStorage

namespace chip::DeviceLayer {

class ConfigurationManagerImpl final : public ConfigurationManager {
   public:
    static ConfigurationManagerImpl sInstance;

    CHIP_ERROR Init() override;
    CHIP_ERROR GetSoftwareVersion(std::uint32_t& version) override;
    CHIP_ERROR GetSoftwareVersionString(char* buffer, std::size_t size) override;
    CHIP_ERROR GetUniqueId(char* buffer, std::size_t size) override;
    CHIP_ERROR GetRebootCount(std::uint32_t& count) override;
    CHIP_ERROR GetBootReason(std::uint32_t& reason) override;
    CHIP_ERROR GetTotalOperationalHours(std::uint32_t& hours) override;
    CHIP_ERROR StoreTotalOperationalHours(std::uint32_t hours) override;
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;

   private:
    static void DoFactoryReset(std::intptr_t arg);
};

}  // namespace chip::DeviceLayer
