/*
 * Runs a multicast DNS responder on one lwIP interface. start joins the IPv6 mDNS group, binds a
 * UDP socket to the mDNS port and arms the responder's timer. On lwIP's core thread, received
 * packets are copied into fixed slots and the caller is told through its notify callback; poll
 * then hands each slot to the responder on the caller's thread, and the responder's replies come
 * back through send. Slot state is shared between the two threads and only changed under the core
 * lock. A periodic tick refreshes the interface's addresses and runs the responder, while the
 * advertise methods change what it publishes.
 */
#include "matter/matter_dnssd.h"

#include <algorithm>
#include <cstring>

#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/mld6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

namespace {

// Multicast DNS packets go out with the largest hop limit, and receivers may check it.
constexpr std::uint8_t kHopLimit = 255;
// Chosen: how often an idle responder looks for new or lost addresses, as the packaged
// lwIP reports no address changes.
constexpr std::uint32_t kAddressCheckMs = 1000;

// Zeroes the address first so its type is IPv6 and no zone is set, then copies in the 16 group
// bytes.
ip_addr_t group_address() {
    ip_addr_t group;
    ip_addr_set_zero_ip6(&group);
    std::memcpy(ip_2_ip6(&group)->addr, kMatterMdnsGroup.data(), kMatterMdnsGroup.size());
    return group;
}

}  // namespace

MatterError MatterDnssd::start(netif* interface, std::span<const std::uint8_t, 8> host_id,
                               MatterTimerService& timers, MatterRandomSource& random,
                               MatterDnssdNotify notify, void* context) {
    // A running socket means already started; a second start is refused without touching any
    // state.
    if (m_pcb != nullptr || interface == nullptr || notify == nullptr) return MatterErrorIncorrectState;
    m_netif = interface;
    m_timers = &timers;
    m_random = &random;
    m_notify = notify;
    m_notify_context = context;
    LOCK_TCPIP_CORE();
    ip_addr_t group = group_address();
    err_t err = mld6_joingroup_netif(interface, ip_2_ip6(&group));
    // Each step runs only while err is still ERR_OK, so the first failure skips the rest and
    // reaches the undo branch.
    udp_pcb* pcb = err == ERR_OK ? udp_new_ip_type(IPADDR_TYPE_V6) : nullptr;
    if (err == ERR_OK && pcb == nullptr) err = ERR_MEM;
    // Other multicast DNS users on the same stack may share the port.
    if (err == ERR_OK) ip_set_option(pcb, SOF_REUSEADDR);
    if (err == ERR_OK) err = udp_bind(pcb, IP6_ADDR_ANY, kMatterMdnsPort);
    if (err == ERR_OK) {
        // The unicast hop limit is set too, so replies sent straight to a querier also carry 255.
        pcb->ttl = kHopLimit;
        udp_set_multicast_ttl(pcb, kHopLimit);
        // Multicast leaves through this interface rather than whichever one routing would pick.
        udp_set_multicast_netif_index(pcb, netif_get_index(interface));
        // The lambda passes lwIP's address pointer on to on_receive, which takes it as const
        // void*.
        udp_recv(
            pcb,
            [](void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
                MatterDnssd::on_receive(arg, pcb, p, addr, port);
            },
            this);
        m_pcb = pcb;
    } else {
        // On failure the socket and the group membership are both undone, and m_pcb stays null.
        if (pcb != nullptr) udp_remove(pcb);
        mld6_leavegroup_netif(interface, ip_2_ip6(&group));
    }
    UNLOCK_TCPIP_CORE();
    // ERR_MEM maps to MatterErrorNoMemory and every other lwIP error to MatterErrorIncorrectState.
    if (err != ERR_OK) return err == ERR_MEM ? MatterErrorNoMemory : MatterErrorIncorrectState;
    m_responder.set_host(host_id);
    refresh_addresses();
    schedule(kMatterMdnsTickMs);
    return MatterErrorOk;
}

void MatterDnssd::stop() {
    if (m_pcb == nullptr) return;
    // The timer is cancelled first so no tick runs against a half-stopped responder.
    m_timers->cancel_timer(on_tick, this);
    // Goodbyes go out through send, which drops everything once m_pcb is null, so they must
    // precede the socket's removal.
    m_responder.withdraw_all(*this);
    LOCK_TCPIP_CORE();
    udp_remove(m_pcb);
    m_pcb = nullptr;
    ip_addr_t group = group_address();
    mld6_leavegroup_netif(m_netif, ip_2_ip6(&group));
    // Slots are released under the core lock, the same lock receive uses to claim them.
    for (Slot& slot : m_slots) slot.state = SlotStateFree;
    UNLOCK_TCPIP_CORE();
    // A fresh responder and an empty operational list mean a later start begins with nothing
    // advertised.
    m_responder = MatterMdnsResponder();
    m_operational_count = 0;
}

void MatterDnssd::on_receive(void* arg, udp_pcb*, pbuf* p, const void* addr, std::uint16_t port) {
    static_cast<MatterDnssd*>(arg)->receive(p, addr, port);
}

// On lwIP's core thread, with the core lock held.
void MatterDnssd::receive(pbuf* p, const void* address, std::uint16_t port) {
    // Takes the first free slot in array order. The packet is dropped and counted if no slot is
    // free, if it is larger than a slot, if it is not IPv6, or if it arrived on another interface.
    // The pbuf is freed on every path.
    const auto* addr = static_cast<const ip_addr_t*>(address);
    Slot* slot = nullptr;
    for (Slot& candidate : m_slots)
        if (candidate.state == SlotStateFree) {
            slot = &candidate;
            break;
        }
    // Packets from elsewhere than our own link are not ours to answer.
    if (slot == nullptr || p->tot_len > sizeof slot->bytes || !IP_IS_V6(addr) ||
        ip_current_input_netif() != m_netif) {
        m_dropped++;
        pbuf_free(p);
        return;
    }
    // The pbuf may be a chain; the copy flattens it into the slot.
    slot->length = pbuf_copy_partial(p, slot->bytes, p->tot_len, 0);
    pbuf_free(p);
    std::memcpy(slot->from.address.data(), ip_2_ip6(addr)->addr, slot->from.address.size());
    slot->from.port = port;
    // Records whether the packet was sent to a multicast address, as opposed to this host
    // directly.
    slot->from.to_multicast = ip6_addr_ismulticast(ip6_current_dest_addr());
    // The slot is marked full before notify, so the poll it triggers can find it.
    slot->state = SlotStateFull;
    m_notify(m_notify_context);
}

// Drains every full slot, one per loop. A slot is claimed by marking it busy under the lock, so
// receive won't overwrite it and no second claim takes it. It is freed only after the responder is
// done with its bytes.
void MatterDnssd::poll() {
    for (;;) {
        Slot* full = nullptr;
        LOCK_TCPIP_CORE();
        for (Slot& slot : m_slots)
            if (slot.state == SlotStateFull && full == nullptr) full = &slot;
        if (full != nullptr) full->state = SlotStateBusy;
        UNLOCK_TCPIP_CORE();
        if (full == nullptr) return;
        // Answered without the core lock: sending takes it.
        m_responder.on_message({full->bytes, full->length}, full->from, *this);
        LOCK_TCPIP_CORE();
        full->state = SlotStateFree;
        UNLOCK_TCPIP_CORE();
    }
}

void MatterDnssd::send(std::span<const std::uint8_t> packet, const MatterMdnsDestination& to) {
    LOCK_TCPIP_CORE();
    if (m_pcb != nullptr) {
        ip_addr_t destination = group_address();
        // Unicast replies go to the querier's address; anything else goes to the group.
        if (!to.multicast) std::memcpy(ip_2_ip6(&destination)->addr, to.address.data(), to.address.size());
        ip6_addr_clear_zone(ip_2_ip6(&destination));
        // The zone is cleared and then set to this interface only for scoped addresses, such as
        // ff02::fb or link-local ones. lwIP needs the zone to route a scoped address.
        if (ip6_addr_has_scope(ip_2_ip6(&destination), IP6_UNKNOWN))
            ip6_addr_set_zone(ip_2_ip6(&destination), netif_get_index(m_netif));
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(packet.size()), PBUF_RAM);
        if (p != nullptr) {
            std::memcpy(p->payload, packet.data(), packet.size());
            // Multicast always goes to the mDNS port; a unicast reply goes back to the querier's
            // own port.
            if (udp_sendto_if(m_pcb, p, &destination, to.multicast ? kMatterMdnsPort : to.port, m_netif) !=
                ERR_OK)
                m_dropped++;
            // Freed here because sending does not take the pbuf.
            pbuf_free(p);
        } else {
            m_dropped++;
        }
    }
    UNLOCK_TCPIP_CORE();
}

// Collects up to kMatterMdnsAddressesMax valid addresses in the interface's slot order. lwIP is
// only read under the lock, and the responder gets the list after it is released.
void MatterDnssd::refresh_addresses() {
    MatterMdnsAddress addresses[kMatterMdnsAddressesMax];
    std::size_t count = 0;
    LOCK_TCPIP_CORE();
    for (std::size_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES && count < kMatterMdnsAddressesMax; i++)
        if (ip6_addr_isvalid(netif_ip6_addr_state(m_netif, i)))
            std::memcpy(addresses[count++].data(), netif_ip6_addr(m_netif, i)->addr, 16);
    UNLOCK_TCPIP_CORE();
    m_responder.set_addresses({addresses, count});
}

void MatterDnssd::schedule(std::uint32_t delay_ms) {
    m_timers->start_timer(delay_ms, on_tick, this);
}

void MatterDnssd::on_tick(void* context) {
    auto* self = static_cast<MatterDnssd*>(context);
    if (self->m_pcb == nullptr) return;
    self->refresh_addresses();
    // The short interval is used while tick returns true; otherwise the next look comes after the
    // one-second address check.
    self->schedule(self->m_responder.tick(*self) ? kMatterMdnsTickMs : kAddressCheckMs);
}

void MatterDnssd::advertise_commissionable(const MatterDnssdCommissionable& service) {
    if (m_pcb == nullptr) return;
    // A random instance name is drawn only when nothing commissionable is advertised yet, so
    // advertising again keeps the same name. If drawing fails, nothing is advertised.
    if (!m_responder.has_commissionable() && m_random->fill(m_instance) != MatterErrorOk) return;
    MatterMdnsCommissionable params{};
    params.long_discriminator = service.discriminator;
    params.vendor_id = service.vendor_id;
    params.product_id = service.product_id;
    params.device_type = service.device_type;
    params.commissioning_mode = service.commissioning_mode;
    params.mrp = {service.sleepy_idle_interval_ms, service.sleepy_active_interval_ms,
                  service.active_threshold_ms};
    // Port 0 means the default port.
    params.port = service.port != 0 ? service.port : kMatterDnssdDefaultPort;
    params.instance = m_instance;
    // A tick is scheduled soon only when the responder accepted the service.
    if (m_responder.set_commissionable(params, *this) == MatterErrorOk) schedule(kMatterMdnsTickMs);
}

void MatterDnssd::stop_commissionable() {
    m_responder.withdraw_commissionable(*this);
}

void MatterDnssd::advertise_operational(std::span<const MatterDnssdOperational> services) {
    if (m_pcb == nullptr) return;
    auto listed = [](std::span<const MatterDnssdOperational> in, const MatterDnssdOperational& one) {
        return std::any_of(in.begin(), in.end(), [&](const MatterDnssdOperational& s) {
            return s.compressed_fabric_id == one.compressed_fabric_id && s.node_id == one.node_id;
        });
    };
    // Each remembered service missing from the new list is withdrawn, matched on fabric id and
    // node id. For example, going from {A, B} to {A} withdraws B alone.
    for (std::size_t i = 0; i < m_operational_count; i++)
        if (!listed(services, m_operational[i]))
            m_responder.withdraw_operational(m_operational[i].compressed_fabric_id, m_operational[i].node_id,
                                             *this);
    // The list is rebuilt from the new services. Any the responder refuses, or beyond
    // kMatterDnssdMaxOperational, are not remembered, so they are not withdrawn later.
    m_operational_count = 0;
    for (const MatterDnssdOperational& service : services) {
        if (m_operational_count == kMatterDnssdMaxOperational) break;
        if (m_responder.add_operational(service.compressed_fabric_id, service.node_id, {},
                                        service.port != 0 ? service.port : kMatterDnssdDefaultPort) ==
            MatterErrorOk)
            m_operational[m_operational_count++] = service;
    }
    schedule(kMatterMdnsTickMs);
}

// Reads the addresses again before restarting, so the responder starts over with the interface's
// current set.
void MatterDnssd::restart() {
    if (m_pcb == nullptr) return;
    refresh_addresses();
    m_responder.restart();
    schedule(kMatterMdnsTickMs);
}
