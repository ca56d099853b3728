// The migrations of stored Matter data. A step only changes what it has positively
// recognised as an older layout; a store it cannot read is left as it is and the step is
// tried again at the next start-up, so a flaky read never costs the node its fabrics.
#include "MigrationManager.h"

#include <cstdlib>
#include <cstring>

#include "KeyValueStoreManagerImpl.h"
#include "SilabsConfig.h"
#include "core/check.h"
#include "core/log.h"
#include "nvm/nvm.h"
#include "nvm3.h"

namespace chip::DeviceLayer::Internal {

namespace {

using PersistedStorage::KeyValueStoreManagerImpl;

constexpr const char* kTag = "Matter";
constexpr std::size_t kMapSize = KeyValueStoreManagerImpl::kSlotCount * sizeof(std::uint16_t);
constexpr std::size_t kOldMapSize = MigrationManager::kOldMapEntries * MigrationManager::kOldMapEntrySize;

// A heap buffer for one stored object.
class Bytes {
   public:
    explicit Bytes(std::size_t size) : mData(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))) {
        vorn_check(mData != nullptr);
    }
    ~Bytes() { std::free(mData); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    std::uint8_t* data() { return mData; }

   private:
    std::uint8_t* mData;
};

bool IsPrintable(std::uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Absent: false with Ok. Unreadable: the internal error.
CHIP_ERROR Lookup(std::uint32_t key, bool& present, std::size_t& length) {
    switch (nvm_exists_ex(SilabsConfig::Store(), key, &length)) {
        case NvmReadResultOk:
            present = true;
            return MatterErrorOk;
        case NvmReadResultAbsent:
            present = false;
            return MatterErrorOk;
        default:
            return MatterErrorInternal;
    }
}

// Copies a small value (data or counter record) to its new key, then deletes the old one.
// Run again after a cut, it copies the same value once more.
CHIP_ERROR MoveValue(std::uint32_t from, std::uint32_t to) {
    bool present = false;
    std::size_t length = 0;
    CHIP_ERROR error = Lookup(from, present, length);
    if (error != MatterErrorOk || !present) return error;
    std::uint8_t value[8] = {};
    if (length > sizeof value) {
        vorn_log_print_format(VornLogLevelError, kTag, "Migration: value 0x%lx of %u bytes left as it is",
                              static_cast<unsigned long>(from), static_cast<unsigned>(length));
        return MatterErrorOk;
    }
    Nvm* nvm = SilabsConfig::Store();
    if (!nvm_read(nvm, from, value, length)) {
        // Older firmware kept some of these as counter records.
        std::uint32_t counter = 0;
        if (length != sizeof counter || !nvm_read_counter(nvm, from, &counter)) return MatterErrorInternal;
        for (std::size_t i = 0; i < sizeof counter; i++)
            value[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    if (!nvm_write(nvm, to, value, length) || !nvm_delete(nvm, from)) return MatterErrorInternal;
    return MatterErrorOk;
}

// Rewrites of key-value slots that resume after a reset: before a slot is rewritten, its
// index and old length are recorded. On the next run, slots below the recorded index are
// done, and the recorded slot is done when its length is no longer the old one (every
// rewrite changes the length). So no slot is ever rewritten twice.
class SlotRewrites {
   public:
    explicit SlotRewrites(std::uint32_t step) : mStep(step) {}

    CHIP_ERROR Load() {
        bool present = false;
        std::size_t length = 0;
        CHIP_ERROR error = Lookup(SilabsConfig::kConfigKey_MigrationProgress, present, length);
        if (error != MatterErrorOk || !present || length != sizeof mRecord) return error;
        if (!nvm_read(SilabsConfig::Store(), SilabsConfig::kConfigKey_MigrationProgress, mRecord,
                      sizeof mRecord))
            return MatterErrorInternal;
        mResuming = mRecord[0] == mStep;
        return MatterErrorOk;
    }

    bool Done(std::size_t index, std::size_t length) const {
        if (!mResuming) return false;
        return index < mRecord[1] || (index == mRecord[1] && length != mRecord[2]);
    }

    CHIP_ERROR Rewrite(std::size_t index, std::size_t old_length, const std::uint8_t* data,
                       std::size_t length) {
        const std::uint32_t record[3] = {mStep, static_cast<std::uint32_t>(index),
                                         static_cast<std::uint32_t>(old_length)};
        Nvm* nvm = SilabsConfig::Store();
        if (!nvm_write(nvm, SilabsConfig::kConfigKey_MigrationProgress, record, sizeof record) ||
            !nvm_write(nvm, KeyValueStoreManagerImpl::SlotKey(index), data, length))
            return MatterErrorInternal;
        return MatterErrorOk;
    }

   private:
    std::uint32_t mStep;
    std::uint32_t mRecord[3] = {};  // step, slot index, old length (little-endian host)
    bool mResuming = false;
};

// The length of the key at the start of an old slot ("key text, then value"): the one
// printable prefix whose hash is the slot's map entry. 0 when none or several are.
std::size_t RecogniseOldKey(const std::uint8_t* content, std::size_t length, std::uint16_t hash) {
    std::size_t found = 0;
    std::size_t matches = 0;
    for (std::size_t prefix = 1; prefix <= length && IsPrintable(content[prefix - 1]); prefix++) {
        if (KeyValueStoreManagerImpl::KeyHash(reinterpret_cast<const char*>(content), prefix) == hash) {
            found = prefix;
            matches++;
        }
    }
    return matches == 1 ? found : 0;
}

struct MigrationStep {
    std::uint32_t id;
    CHIP_ERROR (*apply)();
};

constexpr MigrationStep kMigrations[] = {
    {1, &MigrationManager::MigrateKvsMap},         {2, &MigrationManager::MigrateDacProvider},
    {3, &MigrationManager::MigrateCounterConfigs}, {4, &MigrationManager::MigrateHardwareVersion},
    {5, &MigrationManager::MigrateKvsSlotLayout},
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == MigrationManager::kLatestMigration);

}  // namespace

void MigrationManager::applyMigrations() {
    std::uint32_t applied = 0;
    CHIP_ERROR error = SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, applied);
    if (error == MatterErrorConfigNotFound) {
        applied = 0;
    } else if (error != MatterErrorOk) {
        // Running the steps again on a migrated store would move live values away.
        vorn_log_print_format(VornLogLevelError, kTag,
                              "Migration counter unreadable: %lx, no migration this time",
                              static_cast<unsigned long>(error));
        return;
    }
    for (const MigrationStep& step : kMigrations) {
        if (step.id <= applied) continue;
        error = step.apply();
        if (error == MatterErrorOk)
            error = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, step.id);
        if (error != MatterErrorOk) {
            vorn_log_print_format(VornLogLevelError, kTag,
                                  "Migration %lu failed: %lx, tried again at next start",
                                  static_cast<unsigned long>(step.id), static_cast<unsigned long>(error));
            return;
        }
        applied = step.id;
        (void)SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_MigrationProgress);
    }
}

CHIP_ERROR MigrationManager::MigrateKvsMap() {
    Nvm* nvm = SilabsConfig::Store();
    bool present = false;
    std::size_t length = 0;
    CHIP_ERROR error = Lookup(SilabsConfig::kConfigKey_KvsStringKeyMap, present, length);
    if (error != MatterErrorOk || !present || length == kMapSize) return error;
    if (length != kOldMapSize) {
        vorn_log_print_format(VornLogLevelError, kTag,
                              "Kvs key map of %u bytes not recognised, left as it is",
                              static_cast<unsigned>(length));
        return MatterErrorInternal;
    }
    Bytes old(kOldMapSize);
    if (!nvm_read(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, old.data(), kOldMapSize))
        return MatterErrorInternal;

    // The size says this is the old map; entries that are no text say it is damaged.
    for (std::uint32_t i = 0; i < kOldMapEntries; i++) {
        const std::uint8_t* entry = old.data() + i * kOldMapEntrySize;
        const void* end = std::memchr(entry, 0, kOldMapEntrySize);
        bool text = end != nullptr;
        for (const std::uint8_t* c = entry; text && c != end; c++) text = IsPrintable(*c);
        if (!text) {
            vorn_log_print_format(VornLogLevelError, kTag,
                                  "Migration failed ! Kvs Key map could not be recovered %lx",
                                  static_cast<unsigned long>(MatterErrorIntegrityCheckFailed));
            return KeyValueStoreManagerImpl::sInstance.ErasePartition();
        }
    }

    SlotRewrites rewrites(1);
    if ((error = rewrites.Load()) != MatterErrorOk) return error;
    std::uint16_t map[KeyValueStoreManagerImpl::kSlotCount] = {};
    for (std::uint32_t i = 0; i < kOldMapEntries; i++) {
        const char* key = reinterpret_cast<const char*>(old.data() + i * kOldMapEntrySize);
        const std::size_t key_length = std::strlen(key);
        if (key_length == 0) continue;
        std::size_t value_length = 0;
        if ((error = Lookup(KeyValueStoreManagerImpl::SlotKey(i), present, value_length)) != MatterErrorOk)
            return error;
        if (!present) continue;
        if (!rewrites.Done(i, value_length)) {
            if (key_length + value_length > NVM3_MAX_OBJECT_SIZE) {
                vorn_log_print_format(VornLogLevelError, kTag,
                                      "Kvs slot %lu too long for its key, left as it is",
                                      static_cast<unsigned long>(i));
                continue;
            }
            Bytes slot(key_length + value_length);
            std::memcpy(slot.data(), key, key_length);
            if (value_length > 0 &&
                !nvm_read(nvm, KeyValueStoreManagerImpl::SlotKey(i), slot.data() + key_length, value_length))
                return MatterErrorInternal;
            if ((error = rewrites.Rewrite(i, value_length, slot.data(), key_length + value_length)) !=
                MatterErrorOk)
                return error;
        }
        map[i] = KeyValueStoreManagerImpl::KeyHash(key);
    }
    return nvm_write(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, map, sizeof map) ? MatterErrorOk
                                                                                     : MatterErrorInternal;
}

CHIP_ERROR MigrationManager::MigrateDacProvider() {
    // Older firmware kept the credentials' places where the boot count lives now.
    constexpr std::uint32_t kOldFirst = 0x87321;
    for (std::uint32_t i = 0; i < 8; i++) {
        const CHIP_ERROR error = MoveValue(kOldFirst + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
        if (error != MatterErrorOk) return error;
    }
    return MatterErrorOk;
}

CHIP_ERROR MigrationManager::MigrateCounterConfigs() {
    constexpr std::uint32_t kOldBootCount = 0x87400;
    constexpr std::uint32_t kOldOperationalHours = 0x87401;
    CHIP_ERROR error = MoveValue(kOldBootCount, SilabsConfig::kConfigKey_BootCount);
    if (error == MatterErrorOk)
        error = MoveValue(kOldOperationalHours, SilabsConfig::kConfigKey_TotalOperationalHours);
    return error;
}

CHIP_ERROR MigrationManager::MigrateHardwareVersion() {
    constexpr std::uint32_t kOldHardwareVersion = 0x87308;
    return MoveValue(kOldHardwareVersion, SilabsConfig::kConfigKey_HardwareVersion);
}

CHIP_ERROR MigrationManager::MigrateKvsSlotLayout() {
    // An old slot is the key text immediately followed by the value, so where the key ends
    // is not written down. Its map entry is the key's hash, and keys are printable text:
    // the key is the printable prefix of the slot whose hash is the entry. Only a slot with
    // exactly one such prefix is rewritten; any other is left alone (and no longer found).
    Nvm* nvm = SilabsConfig::Store();
    bool present = false;
    std::size_t length = 0;
    CHIP_ERROR error = Lookup(SilabsConfig::kConfigKey_KvsStringKeyMap, present, length);
    if (error != MatterErrorOk || !present) return error;
    if (length != kMapSize) return MatterErrorInternal;
    std::uint16_t map[KeyValueStoreManagerImpl::kSlotCount] = {};
    if (!nvm_read(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, map, sizeof map)) return MatterErrorInternal;

    SlotRewrites rewrites(5);
    if ((error = rewrites.Load()) != MatterErrorOk) return error;
    for (std::size_t i = 0; i < KeyValueStoreManagerImpl::kSlotCount; i++) {
        if (map[i] == 0) continue;
        const std::uint32_t key = KeyValueStoreManagerImpl::SlotKey(i);
        if ((error = Lookup(key, present, length)) != MatterErrorOk) return error;
        if (!present || rewrites.Done(i, length)) continue;
        if (length + 1 > NVM3_MAX_OBJECT_SIZE) {
            vorn_log_print_format(VornLogLevelError, kTag, "Kvs slot %lu too long to rewrite, left as it is",
                                  static_cast<unsigned long>(i));
            continue;
        }
        Bytes slot(length + 1);
        if (!nvm_read(nvm, key, slot.data(), length)) return MatterErrorInternal;
        const std::size_t key_length = RecogniseOldKey(slot.data(), length, map[i]);
        if (key_length == 0) {
            vorn_log_print_format(VornLogLevelWarn, kTag,
                                  "Kvs slot %lu has no recognisable key, left as it is",
                                  static_cast<unsigned long>(i));
            continue;
        }
        std::memmove(slot.data() + key_length + 1, slot.data() + key_length, length - key_length);
        slot.data()[key_length] = 0;
        if ((error = rewrites.Rewrite(i, length, slot.data(), length + 1)) != MatterErrorOk) return error;
    }
    return MatterErrorOk;
}

}  // namespace chip::DeviceLayer::Internal
