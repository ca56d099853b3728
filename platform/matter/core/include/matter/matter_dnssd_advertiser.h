// What the node advertises by DNS-SD: the commissionable service while a commissioning
// window is open, the operational service once per fabric. The server drives an advertiser
// through this interface, on the Matter thread; the mDNS responder implements it.
#pragma once

#include <cstdint>
#include <span>

struct MatterDnssdCommissionable {
    std::uint16_t discriminator;  // 12 bits
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::uint32_t device_type;
    std::uint8_t commissioning_mode;  // 1: basic window, 2: enhanced window
    std::uint32_t sleepy_idle_interval_ms;
    std::uint32_t sleepy_active_interval_ms;
    std::uint16_t active_threshold_ms;
    std::uint16_t port;
};

struct MatterDnssdOperational {
    std::uint64_t compressed_fabric_id;
    std::uint64_t node_id;
    std::uint16_t port;
};

class MatterDnssdAdvertiser {
   public:
    // A window opened: advertise (replaces what was advertised before).
    virtual void advertise_commissionable(const MatterDnssdCommissionable& service) = 0;
    // The window closed: withdraw the commissionable service.
    virtual void stop_commissionable() = 0;
    // The whole operational set, every time it changes (empty: none).
    virtual void advertise_operational(std::span<const MatterDnssdOperational> services) = 0;
    // The network changed: announce again what is set.
    virtual void restart() = 0;

   protected:
    ~MatterDnssdAdvertiser() = default;
};
