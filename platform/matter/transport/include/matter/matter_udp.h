// Matter over UDP on the chip's IPv6 stack (lwIP). Datagrams arrive on lwIP's core thread,
// which only copies each into one of a few fixed slots and tells the owner; the owner's
// thread (the Matter thread) then takes them out with poll() and hands them to the message
// layer. Sends go out from the owner's thread under lwIP's core lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_transport.h"

struct udp_pcb;
struct pbuf;

// Datagrams waiting for the Matter thread, chosen: a commissioning step rarely brings more
// than two at once; beyond this the peer's retransmission delivers them later.
inline constexpr std::size_t kMatterUdpReceiveSlots = 4;

// Called on lwIP's core thread when a datagram is waiting: post to the owner, nothing more.
using MatterUdpNotify = void (*)(void* context);
// Called on the owner's thread by poll(); the bytes may be changed in place (decryption).
using MatterUdpDeliver = void (*)(const MatterPeerAddress& from, std::span<std::uint8_t> datagram,
                                  void* context);

struct MatterUdpStats {
    std::uint32_t received;
    std::uint32_t dropped_full;
    std::uint32_t dropped_oversized;
    std::uint32_t sent;
    std::uint32_t send_errors;
};

class MatterUdpTransport final : public MatterTransport {
   public:
    // Binds to `port` on every IPv6 address of every interface.
    MatterError open(std::uint16_t port, MatterUdpNotify notify, void* context);
    void close();
    bool is_open() const { return m_pcb != nullptr; }

    // Hands every waiting datagram to `deliver`, oldest first.
    void poll(MatterUdpDeliver deliver, void* context);

    MatterError send(const MatterPeerAddress& peer, std::span<const std::uint8_t> datagram) override;

    // Read on the owner's thread; a figure may lag by a datagram still in flight.
    const MatterUdpStats& stats() const { return m_stats; }

   private:
    enum SlotState : std::uint8_t { SlotStateFree, SlotStateFull, SlotStateBusy };
    struct Slot {
        SlotState state;
        std::uint32_t sequence;
        MatterPeerAddress from;
        std::uint16_t length;
        std::uint8_t bytes[kMatterMaxDatagramSize];
    };

    static void on_receive(void* arg, udp_pcb* pcb, pbuf* p, const void* addr, std::uint16_t port);
    void receive(pbuf* p, const void* addr, std::uint16_t port);

    udp_pcb* m_pcb = nullptr;
    MatterUdpNotify m_notify = nullptr;
    void* m_notify_context = nullptr;
    std::uint32_t m_next_sequence = 0;
    Slot m_slots[kMatterUdpReceiveSlots] = {};
    MatterUdpStats m_stats = {};
};
