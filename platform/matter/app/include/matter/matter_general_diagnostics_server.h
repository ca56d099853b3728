// The General Diagnostics cluster on a provider the platform installs (network interfaces,
// reboot count); up time from the stack's clock. Test event triggers are never enabled on
// this device, so TestEventTrigger is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_cluster_server.h"
#include "matter/matter_event_log.h"
#include "matter/matter_system.h"

inline constexpr std::size_t kMatterNetworkInterfaceMaxAddresses = 8;

struct MatterNetworkInterface {
    char name[16];
    bool is_operational;
    std::uint8_t hardware_address[8];
    std::uint8_t hardware_address_length;
    std::uint8_t type;  // the cluster's InterfaceTypeEnum
    std::uint8_t ipv6[kMatterNetworkInterfaceMaxAddresses][16];
    std::uint8_t ipv6_count;
};

class MatterDiagnosticsProvider {
   public:
    virtual MatterError reboot_count(std::uint32_t& count) = 0;
    // The i-th network interface; false past the last.
    virtual bool network_interface(std::size_t i, MatterNetworkInterface& out) = 0;
    // Why the node last started, as the cluster's BootReasonEnum (0: unspecified).
    virtual MatterError boot_reason(std::uint8_t& reason) {
        reason = 0;
        return MatterErrorOk;
    }

   protected:
    ~MatterDiagnosticsProvider() = default;
};

class MatterGeneralDiagnosticsServer final : public MatterClusterServer {
   public:
    MatterGeneralDiagnosticsServer(MatterDiagnosticsProvider& provider, MatterTimerService& clock)
        : m_provider(provider), m_clock(clock), m_boot_ms(clock.now_ms()) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;
    // The BootReason event; the platform calls it once the server runs.
    MatterError emit_boot_reason(MatterEventLog& log);

   private:
    MatterDiagnosticsProvider& m_provider;
    MatterTimerService& m_clock;
    std::uint64_t m_boot_ms;
};
