// Configuration values: the unique id made once, the boot count, operational hours, and the
// factory reset that erases the run-time configuration and the key-value store.
#include <cstdio>

#include "KeyValueStoreManagerImpl.h"
#include "chip/platform_manager.h"
#include "core/log.h"
#include "matter/matter_drbg.h"

namespace chip::DeviceLayer {

using Internal::SilabsConfig;

namespace {
constexpr const char* kTag = "Matter";
// Both version getters report this value, and the string form is "3".
constexpr std::uint32_t kSoftwareVersion = 3;
}  // namespace

// This single static instance is what ConfigurationMgr returns to every caller.
ConfigurationManagerImpl ConfigurationManagerImpl::sInstance;

ConfigurationManager& ConfigurationMgr() {
    return ConfigurationManagerImpl::sInstance;
}

CHIP_ERROR ConfigurationManagerImpl::Init() {
    // Room for 16 hex characters and a terminator when reading.
    char id[17];
    std::size_t length = 0;
    if (SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_UniqueId, id, sizeof id, length) ==
        MatterErrorConfigNotFound) {
        std::uint8_t bytes[8];
        const CHIP_ERROR error = Crypto::DRBG_get_bytes(bytes, sizeof bytes);
        if (error != MatterErrorOk) return error;
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < sizeof bytes; i++) {
            // Each random byte becomes two uppercase hex digits, high nibble first, so 0x3A gives
            // "3A" and 8 bytes give 16 characters.
            id[2 * i] = kHex[bytes[i] >> 4];
            id[2 * i + 1] = kHex[bytes[i] & 0xF];
        }
        const CHIP_ERROR written =
            SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_UniqueId, id, 16);
        if (written != MatterErrorOk) return written;
    }
    std::uint32_t boots = 0;
    (void)SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, boots);
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, boots + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(std::uint32_t& version) {
    version = kSoftwareVersion;
    return MatterErrorOk;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buffer, std::size_t size) {
    const int n = std::snprintf(buffer, size, "%zu", static_cast<std::size_t>(kSoftwareVersion));
    // snprintf returns the length it would have written, so a size of 1 gives n = 1, which is not
    // below 1, and the call reports BufferTooSmall.
    return n > 0 && static_cast<std::size_t>(n) < size ? MatterErrorOk : MatterErrorBufferTooSmall;
}

CHIP_ERROR ConfigurationManagerImpl::GetUniqueId(char* buffer, std::size_t size) {
    std::size_t length = 0;
    return SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_UniqueId, buffer, size, length);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(std::uint32_t& count) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, count);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(std::uint32_t& reason) {
    reason = 0;  // unspecified
    return MatterErrorOk;
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(std::uint32_t& hours) {
    const CHIP_ERROR error =
        SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, hours);
    // Hours that were never stored read as 0 rather than as an error.
    if (error == MatterErrorConfigNotFound) {
        hours = 0;
        return MatterErrorOk;
    }
    return error;
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(std::uint32_t hours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, hours);
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(std::uint32_t key, std::uint32_t& value) {
    const CHIP_ERROR error =
        SilabsConfig::ReadConfigValueCounter(static_cast<std::uint8_t>(key & 0xFF), value);
    return error == MatterErrorConfigNotFound ? MatterErrorPersistedStorageValueNotFound : error;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(std::uint32_t key, std::uint32_t value) {
    return SilabsConfig::WriteConfigValueCounter(static_cast<std::uint8_t>(key & 0xFF), value);
}

void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(&DoFactoryReset, 0);
}

void ConfigurationManagerImpl::DoFactoryReset(std::intptr_t) {
    vorn_log_print_format(VornLogLevelInfo, kTag, "Performing factory reset");
    const CHIP_ERROR error = SilabsConfig::FactoryResetConfig();
    if (error != MatterErrorOk) {
        char text[24];
        // Eight hex digits keep the text at 16 characters plus a terminator, inside 24 bytes.
        std::snprintf(text, sizeof text, "Error 0x%08lX", static_cast<unsigned long>(error));
        vorn_log_print_format(VornLogLevelError, kTag, "Factory reset failed: %s", text);
    }
    (void)PersistedStorage::KeyValueStoreManagerImpl::sInstance.ErasePartition();
}

}  // namespace chip::DeviceLayer
