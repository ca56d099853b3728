// The host microcontroller inside the simulation: the host library's link core on the
// USART0 model, driven by engine events in simulated time. Bytes the chip sends reach
// the core when their stop bit ends; the core's bytes go to the UART's receive side,
// which holds them back while the chip's RTS is deasserted; while the host reads, it
// holds the chip's CTS low.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "host_link.h"
#include "soc/soc_uart.h"

struct Uart0BuiltinEvent {
    SimTime time;
    zoz::host::HostLinkEvent event;
};

class Uart0BuiltinHost : public SocUartPeer {
   public:
    explicit Uart0BuiltinHost(zoz::host::HostLinkConfig config = {});
    ~Uart0BuiltinHost() override;
    Uart0BuiltinHost(const Uart0BuiltinHost&) = delete;
    Uart0BuiltinHost& operator=(const Uart0BuiltinHost&) = delete;

    // Attaches to USART0 and begins synchronisation at `start` (simulated time since
    // power-on). Call before power-on or in host context on the CPU.
    void attach(SimTime start = 0);

    // Host context on the CPU (an engine event, or EngineHostScope in a firmware thread).
    void open_channel(std::uint8_t channel_id, zoz::host::HostLinkReceiveCallback callback = {});
    void send(std::uint8_t channel_id, std::span<const std::uint8_t> data);
    // A host that stops reading holds CTS high; what arrived meanwhile is read on resuming.
    void set_reading(bool reading);

    // Events the core reported, stamped with the simulated time they came out.
    const std::vector<Uart0BuiltinEvent>& events() const { return events_; }
    const zoz::host::HostLink& link() const { return link_; }
    // When the chip's RTS first went ready (its USART0 came up), or kSimTimeNever.
    SimTime rts_first_ready() const { return rts_first_ready_; }

    void soc_uart_peer_on_byte(std::uint8_t byte) override;
    void soc_uart_peer_on_rts(bool ready) override;

   private:
    static zoz::host::HostLinkTime link_time(SimTime time);
    void start_link();
    // Pushes the core's output to the wire, collects its events, updates CTS and the
    // timer: after every call into the core.
    void service();

    zoz::host::HostLink link_;
    bool reading_ = true;
    std::vector<std::uint8_t> unread_;
    std::vector<Uart0BuiltinEvent> events_;
    EngineEventId timer_event_;
    SimTime timer_time_ = kSimTimeNever;
    EngineEventId start_event_;
    SimTime rts_first_ready_ = kSimTimeNever;
};
