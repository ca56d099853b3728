// Named blobs in NVM slots 0x87501-0x875FF, each holding the key text, a zero byte and the
// value, found through the map at 0x87500 (one 16-bit hash of the key per slot). A lookup
// reads flash only for slots whose hash matches, and then only the key and its terminator,
// so a key never matches a longer one that merely starts with it.
#include "KeyValueStoreManagerImpl.h"

#include <mbedtls/sha256.h>

#include <cstdlib>
#include <cstring>

#include "MigrationManager.h"
#include "chip/platform_manager.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "nvm/nvm.h"

namespace chip::DeviceLayer::PersistedStorage {

using Internal::SilabsConfig;

namespace {
constexpr const char* kTag = "Matter";
constexpr const char* kCleanupTaskName = "KvsKeyMapCleanupTask";
// Chosen: how often the cleanup looks whether the stack lock exists yet; it is made a few
// steps after the store starts, on the Matter thread.
constexpr std::uint32_t kCleanupLockPollMs = 10;
}  // namespace

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

KeyValueStoreManager& KeyValueStoreMgr() {
    return KeyValueStoreManagerImpl::sInstance;
}

std::uint16_t KeyValueStoreManagerImpl::KeyHash(const char* key) {
    return KeyHash(key, std::strlen(key));
}

std::uint16_t KeyValueStoreManagerImpl::KeyHash(const char* key, std::size_t length) {
    std::uint8_t digest[32];
    (void)mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(key), length, digest, 0);
    for (std::size_t i = 0; i + 1 < sizeof digest; i++) {
        const std::uint16_t hash = static_cast<std::uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (hash != 0) return hash;
    }
    return 1;  // unreachable for SHA-256 in practice
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    CHIP_ERROR error = SilabsConfig::Init();
    if (error != MatterErrorOk) return error;
    Internal::MigrationManager::applyMigrations();
    std::memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    std::size_t length = 0;
    switch (nvm_exists_ex(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, &length)) {
        case NvmReadResultAbsent:
            break;
        case NvmReadResultOk:
            if (length != sizeof mKvsKeyMap ||
                !nvm_read(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap,
                          sizeof mKvsKeyMap))
                return MatterErrorInternal;
            break;
        default:
            return MatterErrorInternal;
    }
    for (std::size_t i = 0; i < kSlotCount; i++) mSlotAbsent[i] = mKvsKeyMap[i] != 0;
    VornThread* cleanup = vorn_thread_alloc_ex(kCleanupTaskName, kCleanupStackSize, &CleanupTask, this);
    vorn_thread_set_priority(cleanup, VornThreadPriorityLowest);
    vorn_thread_set_state_callback(cleanup, &CleanupTaskState, nullptr);
    vorn_thread_start(cleanup);
    return MatterErrorOk;
}

// The thread looks which slot records are missing, off the Matter thread; the map itself
// is only touched on the Matter thread under the stack lock, by the work it posts. The
// thread ends at once, whether or not the stack ever runs its loop.
std::int32_t KeyValueStoreManagerImpl::CleanupTask(void* context) {
    auto* self = static_cast<KeyValueStoreManagerImpl*>(context);
    // Only slots the map named at start-up (copied before this thread began) are looked at.
    bool any_absent = false;
    for (std::size_t i = 0; i < kSlotCount; i++) {
        self->mSlotAbsent[i] = self->mSlotAbsent[i] && nvm_exists_ex(SilabsConfig::Store(), SlotKey(i),
                                                                     nullptr) == NvmReadResultAbsent;
        any_absent = any_absent || self->mSlotAbsent[i];
    }
    // Nothing to clear: the Matter thread's queue is not bothered.
    if (!any_absent) return 0;
    // The store starts before the stack's lock and queue exist; until they do, the lock
    // query answers true for every thread.
    while (PlatformMgr().IsChipStackLockedByCurrentThread()) vorn_delay_ms(kCleanupLockPollMs);
    (void)PlatformMgr().ScheduleWork(&CleanupStaleEntries, reinterpret_cast<std::intptr_t>(self));
    return 0;
}

void KeyValueStoreManagerImpl::CleanupTaskState(VornThread* thread, VornThreadState state, void*) {
    if (state == VornThreadStateStopped) vorn_thread_free(thread);
}

// Entries whose slot is gone: a Delete whose map save a reset cut short. Only absence
// clears an entry, checked again here since a Put may have filled the slot meanwhile.
void KeyValueStoreManagerImpl::CleanupStaleEntries(std::intptr_t context) {
    auto* self = reinterpret_cast<KeyValueStoreManagerImpl*>(context);
    std::size_t cleared = 0;
    for (std::size_t i = 0; i < kSlotCount; i++) {
        if (self->mKvsKeyMap[i] == 0 || !self->mSlotAbsent[i]) continue;
        if (nvm_exists_ex(SilabsConfig::Store(), SlotKey(i), nullptr) != NvmReadResultAbsent) continue;
        self->mKvsKeyMap[i] = 0;
        cleared++;
    }
    if (cleared == 0) return;
    vorn_log_print_format(VornLogLevelInfo, kTag, "Cleared %u stale key map entries",
                          static_cast<unsigned>(cleared));
    if (self->SaveMap() != MatterErrorOk)
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to save the key map");
}

CHIP_ERROR KeyValueStoreManagerImpl::FindSlot(const char* key, std::uint16_t hash, bool want_free,
                                              std::size_t& index) {
    // The key with its terminator, as the slot holds it.
    const std::size_t compare_length = std::strlen(key) + 1;
    bool have_free = false;
    std::size_t free_index = 0;
    char* compare = static_cast<char*>(std::malloc(compare_length));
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
        std::size_t stored = 0;
        if (!nvm_exists(SilabsConfig::Store(), SlotKey(i), &stored)) {
            vorn_log_print_format(VornLogLevelError, kTag,
                                  "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            continue;
        }
        if (stored < compare_length ||
            !nvm_read_partial(SilabsConfig::Store(), SlotKey(i), compare, 0, compare_length))
            continue;
        if (std::memcmp(compare, key, compare_length) == 0) {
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

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* buffer, std::size_t size,
                                          std::size_t* read_size, std::size_t offset) {
    if (key == nullptr) return MatterErrorInvalidArgument;
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, KeyHash(key), false, index);
    if (error != MatterErrorOk) return error;
    std::size_t length = 0;
    error =
        SilabsConfig::ReadConfigValueBin(SlotKey(index), buffer, size, length, std::strlen(key) + 1 + offset);
    if (error == MatterErrorConfigNotFound) return MatterErrorPersistedStorageValueNotFound;
    if (read_size != nullptr && (error == MatterErrorOk || error == MatterErrorBufferTooSmall))
        *read_size = length;
    return error;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, std::size_t size) {
    if (key == nullptr || (value == nullptr && size != 0)) return MatterErrorInvalidArgument;
    const std::uint16_t hash = KeyHash(key);
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, hash, true, index);
    if (error != MatterErrorOk) return error;
    const std::size_t key_length = std::strlen(key) + 1;
    auto* record = static_cast<std::uint8_t*>(std::malloc(key_length + size));
    vorn_check(record != nullptr);
    std::memcpy(record, key, key_length);
    if (size != 0) std::memcpy(record + key_length, value, size);
    error = SilabsConfig::WriteConfigValueBin(SlotKey(index), record, key_length + size);
    std::free(record);
    if (error != MatterErrorOk) return MatterErrorPersistedStorageFailed;
    if (mKvsKeyMap[index] == hash) return MatterErrorOk;
    // A new slot: the map goes to flash before the Put is acknowledged, since a reset right
    // after must not lose a value the stack was told is stored.
    mKvsKeyMap[index] = hash;
    error = SaveMap();
    if (error != MatterErrorOk) {
        mKvsKeyMap[index] = 0;  // the slot stays an unreferenced leftover, reused later
        return error;
    }
    // The whole map is written: a pending save has nothing left to do.
    SystemLayer().CancelTimer(&OnMapSaveTimer, this);
    return MatterErrorOk;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    if (key == nullptr) return MatterErrorInvalidArgument;
    std::size_t index = 0;
    CHIP_ERROR error = FindSlot(key, KeyHash(key), false, index);
    if (error != MatterErrorOk) return error;
    if (!nvm_delete(SilabsConfig::Store(), SlotKey(index))) return MatterErrorInternal;
    mKvsKeyMap[index] = 0;
    ScheduleMapSave();
    return MatterErrorOk;
}

void KeyValueStoreManagerImpl::ScheduleMapSave() {
    // Restarting replaces the pending save, so a burst of deletes is written once.
    if (SystemLayer().StartTimer(kMapSaveDelayMs, &OnMapSaveTimer, this) == MatterErrorOk) return;
    if (SaveMap() != MatterErrorOk)
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to save the key map");
}

void KeyValueStoreManagerImpl::OnMapSaveTimer(System::Layer*, void* context) {
    if (static_cast<KeyValueStoreManagerImpl*>(context)->SaveMap() != MatterErrorOk)
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to save the key map");
}

CHIP_ERROR KeyValueStoreManagerImpl::SaveMap() {
    return nvm_write(SilabsConfig::Store(), SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap,
                     sizeof mKvsKeyMap)
               ? MatterErrorOk
               : MatterErrorPersistedStorageFailed;
}

CHIP_ERROR KeyValueStoreManagerImpl::ErasePartition() {
    CHIP_ERROR result = MatterErrorOk;
    for (std::uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap;
         key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++)
        if (SilabsConfig::ClearConfigValue(key) != MatterErrorOk) result = MatterErrorInternal;
    std::memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    SystemLayer().CancelTimer(&OnMapSaveTimer, this);  // nothing left for it to save
    return result;
}

}  // namespace chip::DeviceLayer::PersistedStorage
