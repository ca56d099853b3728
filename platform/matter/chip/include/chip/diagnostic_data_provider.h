// What the General Diagnostics cluster and the software and hardware diagnostics ask the
// platform: heap and thread figures, boot data, faults, and the node's network interfaces.
// The platform port defines its provider; another may be installed in its place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_error.h"

namespace chip::DeviceLayer {

// General Diagnostics' InterfaceTypeEnum.
enum class InterfaceTypeEnum : std::uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};

inline constexpr std::size_t kMaxNetworkInterfaceNameLength = 15;
inline constexpr std::size_t kMaxHardwareAddressLength = 8;
inline constexpr std::size_t kMaxIPv6AddressCount = 8;
inline constexpr std::size_t kIPv6AddressLength = 16;

// One interface of a list the provider allocates and ReleaseNetworkInterfaces frees.
struct NetworkInterface {
    char Name[kMaxNetworkInterfaceNameLength + 1];
    bool isOperational;
    std::uint8_t MacAddress[kMaxHardwareAddressLength];
    std::size_t MacAddressLength;
    InterfaceTypeEnum type;
    std::uint8_t Ipv6Addresses[kMaxIPv6AddressCount][kIPv6AddressLength];
    std::size_t Ipv6AddressCount;
    NetworkInterface* Next;
};

// One thread's figures, in a list like the interfaces'.
struct ThreadMetrics {
    std::uint64_t id;
    const char* name;
    std::uint32_t stackFreeCurrent;
    std::uint32_t stackFreeMinimum;
    std::uint32_t stackSize;
    ThreadMetrics* Next;
};

// Active faults as the diagnostics clusters' fault enumerations.
struct FaultList {
    static constexpr std::size_t kMaxFaults = 8;
    std::uint8_t values[kMaxFaults];
    std::size_t count;
};

class DiagnosticDataProvider {
   public:
    virtual bool SupportsWatermarks() = 0;
    virtual CHIP_ERROR GetCurrentHeapFree(std::uint64_t& bytes) = 0;
    virtual CHIP_ERROR GetCurrentHeapUsed(std::uint64_t& bytes) = 0;
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(std::uint64_t& bytes) = 0;
    virtual CHIP_ERROR ResetWatermarks() = 0;
    // `*out` null: no threads to report.
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** out) = 0;
    virtual void ReleaseThreadMetrics(ThreadMetrics* metrics) = 0;

    virtual CHIP_ERROR GetRebootCount(std::uint16_t& count) = 0;
    virtual CHIP_ERROR GetUpTime(std::uint64_t& seconds) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(std::uint32_t& hours) = 0;
    // General Diagnostics' BootReasonEnum.
    virtual CHIP_ERROR GetBootReason(std::uint8_t& reason) = 0;

    virtual CHIP_ERROR GetActiveHardwareFaults(FaultList& faults) = 0;
    virtual CHIP_ERROR GetActiveRadioFaults(FaultList& faults) = 0;
    virtual CHIP_ERROR GetActiveNetworkFaults(FaultList& faults) = 0;

    // `*out` null: no interfaces.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** out) = 0;
    virtual void ReleaseNetworkInterfaces(NetworkInterface* interfaces) = 0;

   protected:
    virtual ~DiagnosticDataProvider() = default;
};

// The installed provider, or the platform's own while none is.
DiagnosticDataProvider& GetDiagnosticDataProvider();
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider);

// Defined by the platform port.
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();

}  // namespace chip::DeviceLayer
