// The node's DNS-SD advertiser: the multicast DNS responder on one lwIP interface, IPv6
// only (the station carries no IPv4). Like the UDP transport, datagrams arrive on lwIP's
// core thread, which only copies each into a slot and calls `notify`; the owner's thread
// (the Matter thread) then calls poll(). Every other method is called on that thread too,
// and the responder's probe and announcement timers run on its timer service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_dnssd_advertiser.h"
#include "matter/matter_mdns_responder.h"
#include "matter/matter_system.h"

struct netif;
struct udp_pcb;
struct pbuf;

// Chosen: queries come one or two at a time; beyond this a querier asks again.
inline constexpr std::size_t kMatterDnssdReceiveSlots = 2;

// Called on lwIP's core thread when a datagram is waiting: post to the owner, nothing more.
using MatterDnssdNotify = void (*)(void* context);

class MatterDnssd final : public MatterDnssdAdvertiser, MatterMdnsSink {
   public:
    // Joins ff02::fb on `interface` and listens on port 5353. The host name is the 16 hex
    // digits of `host_id`; its addresses are the interface's, followed as they change.
    // `random` names each new commissionable instance.
    MatterError start(netif* interface, std::span<const std::uint8_t, 8> host_id, MatterTimerService& timers,
                      MatterRandomSource& random, MatterDnssdNotify notify, void* context);
    // Goodbyes for everything advertised, then leaves the group.
    void stop();
    bool is_started() const { return m_pcb != nullptr; }

    // Answers every waiting datagram.
    void poll();

    // The server's side. A window that opens anew gets a new random instance name; one that
    // is only updated keeps its name.
    void advertise_commissionable(const MatterDnssdCommissionable& service) override;
    void stop_commissionable() override;
    void advertise_operational(std::span<const MatterDnssdOperational> services) override;
    // Probes and announces everything again (an address or link change).
    void restart() override;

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
    MatterRandomSource* m_random = nullptr;
    MatterDnssdNotify m_notify = nullptr;
    void* m_notify_context = nullptr;
    std::uint32_t m_dropped = 0;
    Slot m_slots[kMatterDnssdReceiveSlots] = {};
    MatterDnssdOperational m_operational[kMatterDnssdMaxOperational] = {};
    std::size_t m_operational_count = 0;
    std::array<std::uint8_t, 8> m_instance = {};
    MatterMdnsResponder m_responder;
};
