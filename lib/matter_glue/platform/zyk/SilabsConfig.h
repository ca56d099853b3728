// The stack's configuration values under fixed NVM keys: numbers of fixed width, text,
// binary values read from an offset, and counters. Multi-byte numbers are stored
// little-endian, as the processor keeps them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_error.h"

struct Nvm;

namespace chip::DeviceLayer::Internal {

struct SilabsConfig {
    // Key ranges.
    static constexpr std::uint32_t kFactoryRangeFirst = 0x87200;
    static constexpr std::uint32_t kConfigRangeFirst = 0x87300;
    static constexpr std::uint32_t kConfigRangeLast = 0x87322;
    static constexpr std::uint32_t kCounterRangeFirst = 0x87400;
    static constexpr std::uint32_t kKvsRangeLast = 0x876FF;
    // Keys below this one belong to the rest of the firmware and are let through.
    static constexpr std::uint32_t kFirmwareKeysEnd = 0x10000;

    static constexpr std::uint32_t kConfigKey_HardwareVersion = 0x87218;
    static constexpr std::uint32_t kConfigKey_Creds_KeyId = 0x87220;
    static constexpr std::uint32_t kConfigKey_Creds_Base_Addr = 0x87221;
    static constexpr std::uint32_t kConfigKey_Creds_DAC_Offset = 0x87222;
    static constexpr std::uint32_t kConfigKey_Creds_DAC_Size = 0x87223;
    static constexpr std::uint32_t kConfigKey_Creds_PAI_Offset = 0x87224;
    static constexpr std::uint32_t kConfigKey_Creds_PAI_Size = 0x87225;
    static constexpr std::uint32_t kConfigKey_Creds_CD_Offset = 0x87226;
    static constexpr std::uint32_t kConfigKey_Creds_CD_Size = 0x87227;
    static constexpr std::uint32_t kConfigKey_FailSafeArmed = 0x87306;
    static constexpr std::uint32_t kConfigKey_RegulatoryLocation = 0x87309;
    static constexpr std::uint32_t kConfigKey_CountryCode = 0x8730A;
    static constexpr std::uint32_t kConfigKey_UniqueId = 0x87318;
    static constexpr std::uint32_t kConfigKey_BootCount = 0x87321;
    static constexpr std::uint32_t kConfigKey_TotalOperationalHours = 0x87322;
    static constexpr std::uint32_t kConfigKey_MigrationCounter = 0x87403;
    static constexpr std::uint32_t kConfigKey_KvsStringKeyMap = 0x87500;
    static constexpr std::uint32_t kConfigKey_KvsFirstKeySlot = 0x87501;
    static constexpr std::uint32_t kConfigKey_KvsLastKeySlot = 0x875FF;
    // Chosen: where persisted counter 3 lives, since its own key is the migration counter's.
    // Every key from 0x87400 to 0x874FF is some counter's, so it goes just below them: no
    // counter index reaches it and a factory reset (which stops at 0x87322) keeps it.
    static constexpr std::uint32_t kConfigKey_PersistedCounter3 = 0x873FF;
    // Chosen: the progress of a migration step that rewrites key-value slots, so a step cut
    // by a reset resumes without rewriting a slot twice. Outside the slots, kept by erasure.
    static constexpr std::uint32_t kConfigKey_MigrationProgress = 0x87600;

    // Opens the record "nvm" (waits until the store is up).
    static CHIP_ERROR Init();
    static Nvm* Store();

    static CHIP_ERROR ReadConfigValue(std::uint32_t key, bool& value);
    static CHIP_ERROR ReadConfigValue(std::uint32_t key, std::uint16_t& value);
    static CHIP_ERROR ReadConfigValue(std::uint32_t key, std::uint32_t& value);
    static CHIP_ERROR ReadConfigValue(std::uint32_t key, std::uint64_t& value);
    static CHIP_ERROR WriteConfigValue(std::uint32_t key, bool value);
    static CHIP_ERROR WriteConfigValue(std::uint32_t key, std::uint16_t value);
    static CHIP_ERROR WriteConfigValue(std::uint32_t key, std::uint32_t value);
    static CHIP_ERROR WriteConfigValue(std::uint32_t key, std::uint64_t value);

    // Text stored without a terminator (an empty text as one zero byte). The read terminates
    // it in `buffer`; with no buffer it only reports the length.
    static CHIP_ERROR ReadConfigValueStr(std::uint32_t key, char* buffer, std::size_t size,
                                         std::size_t& length);
    static CHIP_ERROR WriteConfigValueStr(std::uint32_t key, const char* text);
    static CHIP_ERROR WriteConfigValueStr(std::uint32_t key, const char* text, std::size_t length);

    // Copies what fits of the value from `offset` on and reports the count; a buffer shorter
    // than the rest is MatterErrorBufferTooSmall with the buffer filled. With no buffer it
    // only reports the length from `offset`.
    static CHIP_ERROR ReadConfigValueBin(std::uint32_t key, void* buffer, std::size_t size,
                                         std::size_t& length, std::size_t offset = 0);
    static CHIP_ERROR WriteConfigValueBin(std::uint32_t key, const void* data, std::size_t length);

    // Counter `index` (0-255) is an NVM counter record.
    static std::uint32_t CounterKey(std::uint8_t index);
    static CHIP_ERROR ReadConfigValueCounter(std::uint8_t index, std::uint32_t& value);
    static CHIP_ERROR WriteConfigValueCounter(std::uint8_t index, std::uint32_t value);

    // Deletes the record if present.
    static CHIP_ERROR ClearConfigValue(std::uint32_t key);
    static bool ConfigValueExists(std::uint32_t key);
    static bool ConfigValueExists(std::uint32_t key, std::size_t& length);
    // Deletes the run-time configuration in key order, stopping at the first failure.
    static CHIP_ERROR FactoryResetConfig();
    static bool ValidConfigKey(std::uint32_t key);
};

}  // namespace chip::DeviceLayer::Internal
