// The configuration manager (stored configuration values, factory reset) and the
// connectivity manager (the network's state), as the stack uses them. The platform port
// implements both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_error.h"
#include "chip/device_event.h"

namespace chip::DeviceLayer {

class ConfigurationManager {
   public:
    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetSoftwareVersion(std::uint32_t& version) = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buffer, std::size_t size) = 0;
    // 16 upper-case hexadecimal characters, zero-terminated.
    virtual CHIP_ERROR GetUniqueId(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetRebootCount(std::uint32_t& count) = 0;
    virtual CHIP_ERROR GetBootReason(std::uint32_t& reason) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(std::uint32_t& hours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(std::uint32_t hours) = 0;
    // The stack's persisted counters (monotonic values that must survive a restart), by key.
    // An absent one is MatterErrorPersistedStorageValueNotFound.
    virtual CHIP_ERROR ReadPersistedStorageValue(std::uint32_t key, std::uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(std::uint32_t key, std::uint32_t value) = 0;
    virtual bool CanFactoryReset() = 0;
    // Erases the stored state, later, on the Matter thread.
    virtual void InitiateFactoryReset() = 0;

   protected:
    virtual ~ConfigurationManager() = default;
};

class ConnectivityManager {
   public:
    virtual CHIP_ERROR Init() = 0;
    virtual void OnPlatformEvent(const ChipDeviceEvent* event) = 0;

   protected:
    virtual ~ConnectivityManager() = default;
};

// Defined by the platform port.
ConfigurationManager& ConfigurationMgr();
ConnectivityManager& ConnectivityMgr();

}  // namespace chip::DeviceLayer
