// The stack's key-value store and configuration manager in the NVM service: named blobs in
// 255 slots (key text, a zero byte, then the value) found through a map of 16-bit key
// hashes, and the configuration values under fixed NVM keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/configuration_manager.h"
#include "chip/storage.h"
#include "chip/system_layer.h"
#include "core/thread.h"

#include "SilabsConfig.h"

namespace chip::DeviceLayer::PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
   public:
    static KeyValueStoreManagerImpl sInstance;
    static constexpr std::size_t kSlotCount = 255;

    // Applies the migrations, loads the map and starts the cleanup of stale map entries.
    CHIP_ERROR Init();
    CHIP_ERROR _Get(const char* key, void* buffer, std::size_t size, std::size_t* read_size,
                    std::size_t offset) override;
    CHIP_ERROR _Put(const char* key, const void* value, std::size_t size) override;
    CHIP_ERROR _Delete(const char* key) override;
    CHIP_ERROR ErasePartition();

    // The key's 16-bit hash as the map keeps it (never 0).
    static std::uint16_t KeyHash(const char* key);
    static std::uint16_t KeyHash(const char* key, std::size_t length);
    static std::uint32_t SlotKey(std::size_t index) {
        return Internal::SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<std::uint32_t>(index);
    }

    // Debounce of map writes that may be lost: after a Delete, a stale entry is cleared at
    // the next start-up anyway.
    static constexpr std::uint32_t kMapSaveDelayMs = 2000;
    static constexpr std::uint32_t kCleanupStackSize = 2048;

   private:
    CHIP_ERROR FindSlot(const char* key, std::uint16_t hash, bool want_free, std::size_t& index);
    CHIP_ERROR SaveMap();
    void ScheduleMapSave();
    static void OnMapSaveTimer(System::Layer* layer, void* context);
    static std::int32_t CleanupTask(void* context);
    static void CleanupTaskState(VornThread* thread, VornThreadState state, void* context);
    static void CleanupStaleEntries(std::intptr_t context);

    // Slots the cleanup thread found without a record, for the Matter thread to act on.
    bool mSlotAbsent[kSlotCount] = {};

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
    CHIP_ERROR ReadPersistedStorageValue(std::uint32_t key, std::uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(std::uint32_t key, std::uint32_t value) override;
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;

   private:
    static void DoFactoryReset(std::intptr_t arg);
};

}  // namespace chip::DeviceLayer
