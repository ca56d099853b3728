// Upgrades what older firmware left in the store, once, before the key-value store loads
// its map. Each step has an id; the highest id applied is kept in the migration counter.
#pragma once

#include <cstdint>

#include "chip/chip_error.h"

namespace chip::DeviceLayer::Internal {

class MigrationManager {
   public:
    // Runs, in order, every step newer than the migration counter and records each one
    // as it completes. A step that fails stops the run; it is tried again at the next
    // start-up, and nothing newer runs before it.
    static void applyMigrations();

    // The steps, by id.
    static CHIP_ERROR MigrateKvsMap();           // 1: map of 120 key texts -> map of hashes
    static CHIP_ERROR MigrateDacProvider();      // 2
    static CHIP_ERROR MigrateCounterConfigs();   // 3
    static CHIP_ERROR MigrateHardwareVersion();  // 4
    static CHIP_ERROR MigrateKvsSlotLayout();    // 5: slots "key value" -> "key \0 value"

    static constexpr std::uint32_t kLatestMigration = 5;

    // The older map: 120 zero-terminated key texts of 33 bytes, one per slot.
    static constexpr std::uint32_t kOldMapEntries = 120;
    static constexpr std::uint32_t kOldMapEntrySize = 33;
};

}  // namespace chip::DeviceLayer::Internal
