/*
 * Carries datagrams between lwIP's UDP over IPv6 and the message layer through a fixed array of
 * receive slots. open binds an IPv6 pcb whose receive callback runs on lwIP's core thread: it
 * copies each datagram and its sender into a free slot, marks the slot Full and calls the notify
 * callback. poll runs on the caller's thread, takes the oldest Full slot, marks it Busy, hands it
 * to a deliver callback without the core lock, then frees it. Every access to the slots, the pcb
 * and the sequence counter happens with the core lock held. send copies a datagram into a fresh
 * pbuf and sends it to a peer address.
 */
#include "matter/matter_udp.h"

#include <cstring>

#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

MatterError MatterUdpTransport::open(std::uint16_t port, MatterUdpNotify notify, void* context) {
    // Opening twice, or opening without a notify callback, fails before any lwIP state is touched.
    if (m_pcb != nullptr || notify == nullptr) return MatterErrorIncorrectState;
    // The callback is stored before the pcb is registered, so receive never runs with a stale or
    // null notify.
    m_notify = notify;
    m_notify_context = context;
    LOCK_TCPIP_CORE();
    udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
    // Binding to the IPv6 any-address accepts datagrams for every local address on the port; a
    // failed allocation is folded into ERR_MEM so one mapping below covers both failures.
    err_t err = pcb != nullptr ? udp_bind(pcb, IP6_ADDR_ANY, port) : static_cast<err_t>(ERR_MEM);
    if (err == ERR_OK) {
        // The capture-less lambda converts to lwIP's plain function pointer and only narrows the
        // address type to the const void* that on_receive takes.
        udp_recv(
            pcb,
            [](void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
                MatterUdpTransport::on_receive(arg, pcb, p, addr, port);
            },
            this);
        m_pcb = pcb;
    } else if (pcb != nullptr) {
        // A pcb that failed to bind is removed at once, so m_pcb stays null and a later open can
        // retry.
        udp_remove(pcb);
    }
    UNLOCK_TCPIP_CORE();
    // Out of memory maps to NoMemory; any other bind error, such as a port in use, maps to
    // IncorrectState.
    if (err == ERR_MEM) return MatterErrorNoMemory;
    return err == ERR_OK ? MatterErrorOk : MatterErrorIncorrectState;
}

void MatterUdpTransport::close() {
    LOCK_TCPIP_CORE();
    if (m_pcb != nullptr) udp_remove(m_pcb);
    m_pcb = nullptr;
    // Every slot is freed, so datagrams stored but not yet polled are dropped.
    for (Slot& slot : m_slots) slot.state = SlotStateFree;
    UNLOCK_TCPIP_CORE();
}

void MatterUdpTransport::on_receive(void* arg, udp_pcb*, pbuf* p, const void* addr, std::uint16_t port) {
    // arg is the transport registered by open.
    static_cast<MatterUdpTransport*>(arg)->receive(p, addr, port);
}

// On lwIP's core thread, with the core lock held.
void MatterUdpTransport::receive(pbuf* p, const void* address, std::uint16_t port) {
    const auto* addr = static_cast<const ip_addr_t*>(address);
    // The size check comes before a slot is taken, so an oversized datagram never holds a slot.
    if (p->tot_len > kMatterMaxDatagramSize) {
        m_stats.dropped_oversized++;
        pbuf_free(p);
        return;
    }
    Slot* slot = nullptr;
    for (Slot& candidate : m_slots) {
        if (candidate.state == SlotStateFree) {
            slot = &candidate;
            break;
        }
    }
    // Datagrams from a non-IPv6 sender are freed without being counted; only a lack of free slots
    // counts as dropped_full.
    if (slot == nullptr || !IP_IS_V6(addr)) {
        if (slot == nullptr) m_stats.dropped_full++;
        pbuf_free(p);
        return;
    }
    // The whole chain is copied into the slot and the pbuf is freed at once, so lwIP's buffer goes
    // back to its pool before the message layer sees the data.
    slot->length = pbuf_copy_partial(p, slot->bytes, p->tot_len, 0);
    pbuf_free(p);
    std::memcpy(slot->from.ip6, ip_2_ip6(addr)->addr, sizeof slot->from.ip6);
    slot->from.port = port;
    // The receiving interface matters for link-local peers: answers must leave by it.
    const netif* in = ip_current_input_netif();
    // Index 0 is stored when lwIP reports no input interface.
    slot->from.interface = in != nullptr ? netif_get_index(in) : 0;
    // The counter wraps; poll orders slots by signed difference, not by raw value.
    slot->sequence = m_next_sequence++;
    slot->state = SlotStateFull;
    m_stats.received++;
    // This runs on the core thread with the lock held, so the callback must not block or take the
    // core lock itself.
    m_notify(m_notify_context);
}

void MatterUdpTransport::poll(MatterUdpDeliver deliver, void* context) {
    for (;;) {
        Slot* oldest = nullptr;
        LOCK_TCPIP_CORE();
        for (Slot& slot : m_slots)
            if (slot.state == SlotStateFull &&
                (oldest == nullptr || static_cast<std::int32_t>(slot.sequence - oldest->sequence) < 0))
                oldest = &slot;
        // Busy keeps receive from reusing the slot and keeps the next scan from delivering it
        // again while deliver runs unlocked.
        if (oldest != nullptr) oldest->state = SlotStateBusy;
        UNLOCK_TCPIP_CORE();
        // The loop ends only when no slot is Full, so datagrams that arrive during delivery are
        // handled in the same call.
        if (oldest == nullptr) return;
        // Delivered without the core lock: the message layer sends from inside.
        deliver(oldest->from, {oldest->bytes, oldest->length}, context);
        LOCK_TCPIP_CORE();
        oldest->state = SlotStateFree;
        UNLOCK_TCPIP_CORE();
    }
}

MatterError MatterUdpTransport::send(const MatterPeerAddress& peer, std::span<const std::uint8_t> datagram) {
    // The length is checked before the lock is taken and before any stats change.
    if (datagram.size() > kMatterMaxDatagramSize) return MatterErrorInvalidMessageLength;
    LOCK_TCPIP_CORE();
    // With no pcb open, the preset ERR_CONN falls through and maps to NotConnected.
    err_t err = ERR_CONN;
    if (m_pcb != nullptr) {
        ip_addr_t to;
        ip_addr_set_zero_ip6(&to);
        std::memcpy(ip_2_ip6(&to)->addr, peer.ip6, sizeof peer.ip6);
        // The zone is cleared first and set only for scoped addresses such as link-local, using
        // the interface index that receive recorded for that peer.
        ip6_addr_clear_zone(ip_2_ip6(&to));
        if (ip6_addr_has_scope(ip_2_ip6(&to), IP6_UNKNOWN)) ip6_addr_set_zone(ip_2_ip6(&to), peer.interface);
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(datagram.size()), PBUF_RAM);
        if (p == nullptr) {
            err = ERR_MEM;
        } else {
            std::memcpy(p->payload, datagram.data(), datagram.size());
            err = udp_sendto(m_pcb, p, &to, peer.port);
            // udp_sendto leaves the pbuf with the caller, so it is freed here on success and on
            // failure alike.
            pbuf_free(p);
        }
    }
    UNLOCK_TCPIP_CORE();
    // Every failure increments send_errors; ERR_MEM maps to NoMemory and every other error maps to
    // NotConnected.
    if (err != ERR_OK) {
        m_stats.send_errors++;
        return err == ERR_MEM ? MatterErrorNoMemory : MatterErrorNotConnected;
    }
    m_stats.sent++;
    return MatterErrorOk;
}
