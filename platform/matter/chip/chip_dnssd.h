// The server's own DNS-SD advertiser: the multicast DNS responder on the station's interface
// (lwIP's default one), started as soon as that interface exists. What the server asks for
// before then is kept and advertised at start. Private to the chip layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "matter/matter_dnssd.h"

namespace chip {

class NodeDnssd final : public MatterDnssdAdvertiser {
   public:
    void init(MatterTimerService& timers, MatterRandomSource& random);

    void advertise_commissionable(const MatterDnssdCommissionable& service) override;
    void stop_commissionable() override;
    void advertise_operational(std::span<const MatterDnssdOperational> services) override;
    void restart() override;

   private:
    // Starts the responder once the interface exists; returns whether it runs.
    bool ensure_started();
    static void notify(void* context);
    static void poll(std::intptr_t arg);

    MatterTimerService* m_timers = nullptr;
    MatterRandomSource* m_random = nullptr;
    MatterDnssd m_dnssd;
    std::atomic<bool> m_poll_posted{false};
    bool m_has_commissionable = false;
    MatterDnssdCommissionable m_commissionable = {};
    MatterDnssdOperational m_operational[kMatterDnssdMaxOperational] = {};
    std::size_t m_operational_count = 0;
};

}  // namespace chip
