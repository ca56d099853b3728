/*
 * Runs the node's own mDNS responder on lwIP's default interface and keeps the latest
 * commissionable and operational advertisements, so they can be replayed when the responder starts
 * late. Every public call retries the start. Notifications from lwIP's thread become at most one
 * queued poll on the Matter thread at a time.
 */
#include "chip_dnssd.h"

#include <algorithm>

#include "chip/logging.h"
#include "chip/platform_manager.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"

namespace chip {

namespace {
using Logging::LogModule;
}  // namespace

// The services are stored first because ensure_started returns false while m_timers is null.
void NodeDnssd::init(MatterTimerService& timers, MatterRandomSource& random) {
    m_timers = &timers;
    m_random = &random;
    (void)ensure_started();
}

bool NodeDnssd::ensure_started() {
    if (m_dnssd.is_started()) return true;
    if (m_timers == nullptr) return false;
    // netif_default is read under lwIP's core lock. A null result means there is no interface yet,
    // and the next call tries again.
    LOCK_TCPIP_CORE();
    netif* station = netif_default;
    UNLOCK_TCPIP_CORE();
    if (station == nullptr) return false;
    // The platform reports no MAC address to name the host after.
    Logging::Log(LogModule::kDiscovery, Logging::kLogCategory_Progress,
                 "Failed to get primary mac address of device. Generating a random one.");
    // The host name bytes come from the random source. A failed fill leaves the responder stopped.
    std::uint8_t host_id[8];
    if (m_random->fill(host_id) != MatterErrorOk) return false;
    const MatterError error = m_dnssd.start(station, host_id, *m_timers, *m_random, &NodeDnssd::notify, this);
    if (error != MatterErrorOk) {
        Logging::Log(LogModule::kDiscovery, Logging::kLogCategory_Error, "mDNS responder did not start: %x",
                     static_cast<unsigned>(error));
        return false;
    }
    // Replays what was asked for before the start. An empty operational list is sent too.
    if (m_has_commissionable) m_dnssd.advertise_commissionable(m_commissionable);
    m_dnssd.advertise_operational({m_operational, m_operational_count});
    return true;
}

void NodeDnssd::advertise_commissionable(const MatterDnssdCommissionable& service) {
    m_commissionable = service;
    m_has_commissionable = true;
    if (ensure_started()) m_dnssd.advertise_commissionable(service);
}

void NodeDnssd::stop_commissionable() {
    m_has_commissionable = false;
    if (m_dnssd.is_started()) m_dnssd.stop_commissionable();
}

void NodeDnssd::advertise_operational(std::span<const MatterDnssdOperational> services) {
    // Services beyond kMatterDnssdMaxOperational are dropped. The member copy outlives the
    // caller's span.
    m_operational_count = std::min(services.size(), kMatterDnssdMaxOperational);
    std::copy_n(services.begin(), m_operational_count, m_operational);
    if (ensure_started()) m_dnssd.advertise_operational({m_operational, m_operational_count});
}

void NodeDnssd::restart() {
    if (m_dnssd.is_started()) {
        m_dnssd.restart();
    } else {
        (void)ensure_started();
    }
}

// lwIP's thread: only ask the Matter thread to look, once per batch.
void NodeDnssd::notify(void* context) {
    auto* self = static_cast<NodeDnssd*>(context);
    // exchange returns the old flag, so only the first notification of a batch schedules a poll.
    if (self->m_poll_posted.exchange(true)) return;
    if (DeviceLayer::PlatformMgr().ScheduleWork(&NodeDnssd::poll, reinterpret_cast<std::intptr_t>(self)) !=
        MatterErrorOk)
        self->m_poll_posted.store(false);  // the next query asks again
}

void NodeDnssd::poll(std::intptr_t arg) {
    auto* self = reinterpret_cast<NodeDnssd*>(arg);
    // The flag is cleared before polling, so a notification arriving during the poll schedules
    // another one.
    self->m_poll_posted.store(false);
    self->m_dnssd.poll();
}

}  // namespace chip
