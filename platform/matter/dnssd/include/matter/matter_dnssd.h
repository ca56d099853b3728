// The node's DNS-SD advertiser: the multicast DNS responder on one lwIP interface, IPv6
// only (the station carries no IPv4). Like the UDP transport, datagrams arrive on lwIP's
// core thread, which only copies each into a slot and calls `notify`; the owner's thread
// (the Matter thread) then calls poll(). Every other method is called on that thread too,
// and the responder's probe and announcement timers run on its timer service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_mdns_responder.h"
#include "matter/matter_system.h"

struct netif;
struct udp_pcb;
struct pbuf;

// Chosen: queries come one or two at a time; beyond this a querier asks again.
inline constexpr std::size_t kMatterDnssdReceiveSlots = 2;

// Called on lwIP's core thread when a datagram is waiting: post to the owner, nothing more.
using MatterDnssdNotify = void (*)(void* context);

class MatterDnssd final : MatterMdnsSink {
   public:
    // Joins ff02::fb on `interface` and listens on port 5353. The host name is the 16 hex
    // digits of `host_id`; its addresses are the interface's, followed as they change.
    MatterError start(netif* interface, std::span<const std::uint8_t, 8> host_id, MatterTimerService& timers,
                      MatterDnssdNotify notify, void* context);
    // Goodbyes for everything advertised, then leaves the group.
    void stop();
    bool is_started() const { return m_pcb != nullptr; }

    // Answers every waiting datagram.
    void poll();

    MatterError advertise_commissionable(const MatterDnssdCommissionable& params);
    void withdraw_commissionable();
    MatterError advertise_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id,
                                      const MatterDnssdMrp& mrp = {},
                                      std::uint16_t port = kMatterDnssdDefaultPort);
    void withdraw_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id);
    // Probes and announces everything again (an address or link change).
    void restart();

    const MatterMdnsResponder& responder() const { return m_responder; }
    std::uint32_t dropped() const { return m_dropped; }

   private:
    enum SlotState : std::uint8_t { SlotStateFree, SlotStateFull, SlotStateBusy };
    struct Slot {
        SlotState state;
        MatterMdnsSource from;
        std::uint16_t length;
        std::uint8_t bytes[kMatterMdnsPacketMax];
    };

    void send(std::span<const std::uint8_t> packet, const MatterMdnsDestination& to) override;
    static void on_receive(void* arg, udp_pcb* pcb, pbuf* p, const void* addr, std::uint16_t port);
    void receive(pbuf* p, const void* addr, std::uint16_t port);
    static void on_tick(void* context);
    void schedule(std::uint32_t delay_ms);
    void refresh_addresses();

    netif* m_netif = nullptr;
    udp_pcb* m_pcb = nullptr;
    MatterTimerService* m_timers = nullptr;
    MatterDnssdNotify m_notify = nullptr;
    void* m_notify_context = nullptr;
    std::uint32_t m_dropped = 0;
    Slot m_slots[kMatterDnssdReceiveSlots] = {};
    MatterMdnsResponder m_responder;
};
