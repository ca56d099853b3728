// Named blobs in NVM slots 0x87501-0x875FF, each holding the key text followed by the value,
// found through the map at 0x87500 (one 16-bit hash of the key per slot). A lookup reads
// flash only for slots whose hash matches, and then only the key's length.
#include "KeyValueStoreManagerImpl.h"

#include <mbedtls/sha256.h>

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "nvm/nvm.h"

namespace chip::DeviceLayer::Internal {

namespace {
Nvm* sNvm = nullptr;
}

CHIP_ERROR SilabsConfig::Init() {
    sNvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
    return MatterErrorOk;
}

Nvm* SilabsConfig::Store() { return sNvm; }

CHIP_ERROR SilabsConfig::ReadConfigValue(std::uint32_t key, std::uint32_t& value) {
    std::size_t length = 0;
    if (!nvm_exists(sNvm, key, &length)) return MatterErrorConfigNotFound;
    if (length != sizeof value) return MatterErrorInvalidArgument;
    return nvm_read(sNvm, key, &value, sizeof value) ? MatterErrorOk : MatterErrorInternal;
}

CHIP_ERROR SilabsConfig::WriteConfigValue(std::uint32_t key, std::uint32_t value) {
    return nvm_write(sNvm, key, &value, sizeof value) ? MatterErrorOk : MatterErrorInternal;
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(std::uint32_t key, char* buffer, std::size_t size, std::size_t& length) {
    std::size_t stored = 0;
    if (!nvm_exists(sNvm, key, &stored)) return MatterErrorConfigNotFound;
    if (stored == 0) return MatterErrorInvalidStringLength;
    if (stored >= size) return MatterErrorBufferTooSmall;
    if (!nvm_read(sNvm, key, buffer, stored)) return MatterErrorInternal;
    buffer[stored] = '\0';
    length = (stored == 1 && buffer[0] == '\0') ? 0 : stored;
    return MatterErrorOk;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(std::uint32_t key, const char* text, std::size_t length) {
    const char empty = '\0';
    const bool ok = length == 0 ? nvm_write(sNvm, key, &empty, 1) : nvm_write(sNvm, key, text, length);
    return ok ? MatterErrorOk : MatterErrorInternal;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(std::uint32_t key) {
    std::size_t length = 0;
    if (!nvm_exists(sNvm, key, &length)) return MatterErrorOk;
    return nvm_delete(sNvm, key) ? MatterErrorOk : MatterErrorInternal;
}

}  // namespace chip::DeviceLayer::Internal

namespace chip::DeviceLayer::PersistedStorage {

using Internal::SilabsConfig;

namespace {
constexpr const char* kTag = "Matter";
}

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

KeyValueStoreManager& KeyValueStoreMgr() { return KeyValueStoreManagerImpl::sInstance; }

std::uint16_t KeyValueStoreManagerImpl::KeyHash(const char* key) {
    std::uint8_t digest[32];
    (void)mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(key), std::strlen(key), digest, 0);
    for (std::size_t i = 0; i + 1 < sizeof digest; i++) {
        const std::uint16_t hash = static_cast<std::uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (hash != 0) return hash;
    }
    return 1;  // unreachable for SHA-256 in practice
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    CHIP_ERROR error = SilabsConfig::Init();
    if (error != MatterErrorOk) return error;
    std::memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    std::size_t length = 0;
    if (!nvm_exists(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, &length)) return MatterErrorOk;
    if (length != sizeof mKvsKeyMap) return MatterErrorInternal;
    if (!nvm_read(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap, sizeof mKvsKeyMap))
        return MatterErrorInternal;
    return MatterErrorOk;
}

CHIP_ERROR KeyValueStoreManagerImpl::FindSlot(const char* key, std::uint16_t hash, bool want_free, std::size_t& index) {
    const std::size_t key_length = std::strlen(key);
    bool have_free = false;
    std::size_t free_index = 0;
    char* compare = static_cast<char*>(std::malloc(key_length + 1));
    vorn_check(compare != nullptr);
    for (std::size_t i = 0; i < kSlotCount; i++) {
        if (mKvsKeyMap[i] == 0) {
            if (want_free && !have_free) {
                have_free = true;
                free_index = i;
            }
            continue;
        }
        if (mKvsKeyMap[i] != hash) continue;
        const std::uint32_t slot = SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<std::uint32_t>(i);
        std::size_t stored = 0;
        if (!nvm_exists(SilabsConfig::Store(), slot, &stored)) {
            vorn_log_print_format(VornLogLevelError, kTag,
                                  "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            continue;
        }
        // Whole keys only: the slot's key must be exactly this one, not a longer one sharing its start.
        if (stored < key_length || !nvm_read_partial(SilabsConfig::Store(), slot, compare, 0, key_length)) continue;
        if (std::memcmp(compare, key, key_length) == 0) {
            std::free(compare);
            index = i;
            return MatterErrorOk;
        }
    }
    std::free(compare);
    if (!want_free) return MatterErrorPersistedStorageValueNotFound;
    if (!have_free) return MatterErrorPersistedStorageFailed;
    index = free_index;
    return MatterErrorOk;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* buffer, std::size_t size, std::size_t* read_size,
                                          std::size_t offset) {
    if (key == nullptr) return MatterErrorInvalidArgument;
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, KeyHash(key), false, index);
    if (error != MatterErrorOk) return error;
    const std::uint32_t slot = SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<std::uint32_t>(index);
    std::size_t stored = 0;
    if (!nvm_exists(SilabsConfig::Store(), slot, &stored)) return MatterErrorPersistedStorageValueNotFound;
    const std::size_t start = std::strlen(key) + offset;
    if (start > stored) return MatterErrorInvalidArgument;  // an offset past the value, not an underflow
    const std::size_t remaining = stored - start;
    const std::size_t count = remaining < size ? remaining : size;
    if (count > 0 && !nvm_read_partial(SilabsConfig::Store(), slot, buffer, start, count)) return MatterErrorInternal;
    if (read_size != nullptr) *read_size = count;
    return count < remaining ? MatterErrorBufferTooSmall : MatterErrorOk;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, std::size_t size) {
    if (key == nullptr || (value == nullptr && size != 0)) return MatterErrorInvalidArgument;
    const std::uint16_t hash = KeyHash(key);
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, hash, true, index);
    if (error != MatterErrorOk) return error;
    const std::size_t key_length = std::strlen(key);
    auto* record = static_cast<std::uint8_t*>(std::malloc(key_length + size));
    vorn_check(record != nullptr);
    std::memcpy(record, key, key_length);
    if (size != 0) std::memcpy(record + key_length, value, size);
    const bool written = nvm_write(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsFirstKeySlot +
                                                              static_cast<std::uint32_t>(index),
                                   record, key_length + size);
    std::free(record);
    if (!written) return MatterErrorPersistedStorageFailed;
    if (mKvsKeyMap[index] == hash) return MatterErrorOk;
    mKvsKeyMap[index] = hash;
    // The map goes to flash before the Put is acknowledged: a reset right after must not
    // lose a value the stack was told is stored.
    return SaveMap();
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    if (key == nullptr) return MatterErrorInvalidArgument;
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, KeyHash(key), false, index);
    if (error != MatterErrorOk) return error;
    if (!nvm_delete(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<std::uint32_t>(index)))
        return MatterErrorInternal;
    mKvsKeyMap[index] = 0;
    return SaveMap();
}

CHIP_ERROR KeyValueStoreManagerImpl::SaveMap() {
    return nvm_write(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap, sizeof mKvsKeyMap)
               ? MatterErrorOk
               : MatterErrorPersistedStorageFailed;
}

CHIP_ERROR KeyValueStoreManagerImpl::ErasePartition() {
    CHIP_ERROR result = MatterErrorOk;
    for (std::uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++)
        if (SilabsConfig::ClearConfigValue(key) != MatterErrorOk) result = MatterErrorInternal;
    std::memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    return result;
}

}  // namespace chip::DeviceLayer::PersistedStorage
