/*
 * Keeps configuration values as keyed records in an NVM store opened by Init, and sNvm stays null
 * until Init runs. Integers are stored little-endian at their exact size. Strings are stored
 * without a terminator, and an empty string is stored as a single NUL byte so that it still
 * exists. Binary reads can start at an offset and return partial data. Counters use their own
 * index-to-key mapping. Every other entry point first checks the key against ValidConfigKey.
 */
#include "SilabsConfig.h"

#include <cstring>

#include "core/record.h"
#include "nvm/nvm.h"

namespace chip::DeviceLayer::Internal {

namespace {

Nvm* sNvm = nullptr;

// The stored size of `key`: config-not-found when absent, internal when unreadable.
CHIP_ERROR StoredLength(std::uint32_t key, std::size_t& length) {
    // Results other than present or absent become Internal.
    switch (nvm_exists_ex(sNvm, key, &length)) {
        case NvmReadResultOk:
            return MatterErrorOk;
        case NvmReadResultAbsent:
            return MatterErrorConfigNotFound;
        default:
            return MatterErrorInternal;
    }
}

template <typename T>
CHIP_ERROR ReadFixed(std::uint32_t key, T& value) {
    // An invalid key reads as not found, while writing to one gives InvalidArgument.
    if (!SilabsConfig::ValidConfigKey(key)) return MatterErrorConfigNotFound;
    std::size_t length = 0;
    const CHIP_ERROR error = StoredLength(key, length);
    if (error != MatterErrorOk) return error;
    // The size must match exactly: a 2-byte record read into a uint32 gives InvalidArgument.
    if (length != sizeof(T)) return MatterErrorInvalidArgument;
    std::uint8_t bytes[sizeof(T)];
    if (!nvm_read(sNvm, key, bytes, sizeof bytes)) return MatterErrorInternal;
    std::uint64_t read = 0;
    // Rebuilt from the last byte down: stored bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = sizeof bytes; i-- > 0;) read = read << 8 | bytes[i];
    value = static_cast<T>(read);
    return MatterErrorOk;
}

template <typename T>
CHIP_ERROR WriteFixed(std::uint32_t key, T value) {
    if (!SilabsConfig::ValidConfigKey(key)) return MatterErrorInvalidArgument;
    std::uint8_t bytes[sizeof(T)];
    const auto raw = static_cast<std::uint64_t>(value);
    // Lowest byte first, matching ReadFixed.
    for (std::size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
    return nvm_write(sNvm, key, bytes, sizeof bytes) ? MatterErrorOk : MatterErrorInternal;
}

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    // Returns Ok whatever vorn_record_open yields.
    sNvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
    return MatterErrorOk;
}

Nvm* SilabsConfig::Store() {
    return sNvm;
}

bool SilabsConfig::ValidConfigKey(std::uint32_t key) {
    // Two accepted ranges: the factory-through-KVS span, both ends included, and every key below
    // kFirmwareKeysEnd.
    return (key >= kFactoryRangeFirst && key <= kKvsRangeLast) || key < kFirmwareKeysEnd;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(std::uint32_t key, bool& value) {
    std::uint8_t byte = 0;
    const CHIP_ERROR error = ReadFixed(key, byte);
    // Any nonzero byte reads as true; writes store only 1 or 0.
    if (error == MatterErrorOk) value = byte != 0;
    return error;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(std::uint32_t key, std::uint16_t& value) {
    return ReadFixed(key, value);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(std::uint32_t key, std::uint32_t& value) {
    return ReadFixed(key, value);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(std::uint32_t key, std::uint64_t& value) {
    return ReadFixed(key, value);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(std::uint32_t key, bool value) {
    return WriteFixed(key, static_cast<std::uint8_t>(value ? 1 : 0));
}

CHIP_ERROR SilabsConfig::WriteConfigValue(std::uint32_t key, std::uint16_t value) {
    return WriteFixed(key, value);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(std::uint32_t key, std::uint32_t value) {
    return WriteFixed(key, value);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(std::uint32_t key, std::uint64_t value) {
    return WriteFixed(key, value);
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(std::uint32_t key, char* buffer, std::size_t size,
                                            std::size_t& length) {
    if (!ValidConfigKey(key)) return MatterErrorConfigNotFound;
    std::size_t stored = 0;
    CHIP_ERROR error = StoredLength(key, stored);
    if (error != MatterErrorOk) return error;
    // A zero-length record is not a valid string; an empty string is the single NUL byte.
    if (stored == 0) return MatterErrorInvalidStringLength;
    // A null buffer asks for the length only. A one-byte record has to be read to tell the
    // empty-string marker from a one-character string.
    if (buffer == nullptr) {
        if (stored > 1) {
            length = stored;
            return MatterErrorOk;
        }
        char only = 0;
        if (!nvm_read(sNvm, key, &only, 1)) return MatterErrorInternal;
        length = only == '\0' ? 0 : 1;
        return MatterErrorOk;
    }
    // Room is needed for the added terminator: 5 stored bytes need a size of at least 6.
    if (stored >= size) return MatterErrorBufferTooSmall;
    if (!nvm_read(sNvm, key, buffer, stored)) return MatterErrorInternal;
    buffer[stored] = '\0';
    // The empty marker reads back as length 0 and an empty C string.
    length = (stored == 1 && buffer[0] == '\0') ? 0 : stored;
    return MatterErrorOk;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(std::uint32_t key, const char* text) {
    return WriteConfigValueStr(key, text, text == nullptr ? 0 : std::strlen(text));
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(std::uint32_t key, const char* text, std::size_t length) {
    if (!ValidConfigKey(key)) return MatterErrorConfigNotFound;
    if (text == nullptr && length != 0) return MatterErrorInvalidArgument;
    const char empty = '\0';
    // The empty case writes one NUL byte so the key exists; other strings are written without
    // their terminator.
    const bool ok = length == 0 ? nvm_write(sNvm, key, &empty, 1) : nvm_write(sNvm, key, text, length);
    return ok ? MatterErrorOk : MatterErrorInternal;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(std::uint32_t key, void* buffer, std::size_t size,
                                            std::size_t& length, std::size_t offset) {
    if (!ValidConfigKey(key)) return MatterErrorConfigNotFound;
    std::size_t stored = 0;
    const CHIP_ERROR error = StoredLength(key, stored);
    if (error != MatterErrorOk) return error;
    // Past the end is the caller's mistake, not a huge remainder.
    if (offset > stored) return MatterErrorInvalidArgument;
    const std::size_t remaining = stored - offset;
    if (buffer == nullptr) {
        length = remaining;
        return MatterErrorOk;
    }
    // Reads at most size bytes. With 10 stored, offset 4 and size 3, it reads 3, sets length to 3
    // and returns BufferTooSmall because 6 remained.
    const std::size_t count = remaining < size ? remaining : size;
    if (count > 0 && !nvm_read_partial(sNvm, key, buffer, offset, count)) return MatterErrorInternal;
    length = count;
    return count < remaining ? MatterErrorBufferTooSmall : MatterErrorOk;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(std::uint32_t key, const void* data, std::size_t length) {
    if (!ValidConfigKey(key)) return MatterErrorConfigNotFound;
    if (data == nullptr && length != 0) return MatterErrorInvalidArgument;
    const std::uint8_t none = 0;
    // Null data with length 0 writes an empty record through a placeholder pointer.
    return nvm_write(sNvm, key, data == nullptr ? &none : data, length) ? MatterErrorOk : MatterErrorInternal;
}

std::uint32_t SilabsConfig::CounterKey(std::uint8_t index) {
    // The index is added to the counter range start. The key that matches the migration counter is
    // sent to PersistedCounter3 instead. Counter keys skip ValidConfigKey.
    const std::uint32_t key = kCounterRangeFirst + index;
    return key == kConfigKey_MigrationCounter ? kConfigKey_PersistedCounter3 : key;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(std::uint8_t index, std::uint32_t& value) {
    switch (nvm_read_counter_ex(sNvm, CounterKey(index), &value)) {
        case NvmReadResultOk:
            return MatterErrorOk;
        case NvmReadResultAbsent:
            return MatterErrorConfigNotFound;
        default:
            return MatterErrorInternal;
    }
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(std::uint8_t index, std::uint32_t value) {
    return nvm_write_counter(sNvm, CounterKey(index), value) ? MatterErrorOk : MatterErrorInternal;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(std::uint32_t key) {
    if (!ValidConfigKey(key)) return MatterErrorConfigNotFound;
    std::size_t length = 0;
    const CHIP_ERROR error = StoredLength(key, length);
    // Clearing an absent key succeeds, so repeating a clear is harmless.
    if (error == MatterErrorConfigNotFound) return MatterErrorOk;
    if (error != MatterErrorOk) return error;
    return nvm_delete(sNvm, key) ? MatterErrorOk : MatterErrorInternal;
}

bool SilabsConfig::ConfigValueExists(std::uint32_t key) {
    std::size_t length = 0;
    return ConfigValueExists(key, length);
}

bool SilabsConfig::ConfigValueExists(std::uint32_t key, std::size_t& length) {
    // Also false for keys outside the valid ranges and for unreadable records.
    return ValidConfigKey(key) && StoredLength(key, length) == MatterErrorOk;
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    // Clears only kConfigRangeFirst through kConfigRangeLast, in order. It stops at the first
    // error, leaving later keys in place.
    for (std::uint32_t key = kConfigRangeFirst; key <= kConfigRangeLast; key++) {
        const CHIP_ERROR error = ClearConfigValue(key);
        if (error != MatterErrorOk) return error;
    }
    return MatterErrorOk;
}

}  // namespace chip::DeviceLayer::Internal
