// Diagnostics for the stack: boot data from the configuration manager and the network
// interfaces of the chip's IP stack. The runtime keeps no heap or thread figures the stack
// could report.
#pragma once

#include "chip/diagnostic_data_provider.h"

namespace chip::DeviceLayer {

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
   public:
    bool SupportsWatermarks() override { return true; }
    CHIP_ERROR GetCurrentHeapFree(std::uint64_t& bytes) override;
    CHIP_ERROR GetCurrentHeapUsed(std::uint64_t& bytes) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(std::uint64_t& bytes) override;
    CHIP_ERROR ResetWatermarks() override;
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** out) override;
    void ReleaseThreadMetrics(ThreadMetrics* metrics) override;

    CHIP_ERROR GetRebootCount(std::uint16_t& count) override;
    CHIP_ERROR GetUpTime(std::uint64_t& seconds) override;
    CHIP_ERROR GetTotalOperationalHours(std::uint32_t& hours) override;
    CHIP_ERROR GetBootReason(std::uint8_t& reason) override;

    CHIP_ERROR GetActiveHardwareFaults(FaultList& faults) override;
    CHIP_ERROR GetActiveRadioFaults(FaultList& faults) override;
    CHIP_ERROR GetActiveNetworkFaults(FaultList& faults) override;

    // On a thread prepared for the IP stack (the Matter thread).
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** out) override;
    void ReleaseNetworkInterfaces(NetworkInterface* interfaces) override;
};

}  // namespace chip::DeviceLayer
