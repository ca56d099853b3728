/*
 * Runs the host library's link core as a peer of the USART0 model, treating each SimTime unit as
 * one nanosecond of link time. attach() must come first: it registers the peer, sets the baud rate
 * and schedules start_link() at the requested time. Test calls and UART callbacks each enter
 * EngineHostScope and pass into the core. All but the RTS callback then call service(), which
 * sends the core's output, stamps its events, sets the ready line and keeps one engine timer on
 * the core's next deadline. While not reading, incoming bytes collect in unread_ and are fed all
 * at once on resuming.
 */
#include "uart0_builtin.h"

#include <chrono>

#include "uart0_bridge.h"

Uart0BuiltinHost::Uart0BuiltinHost(zoz::host::HostLinkConfig config) : link_(std::move(config)) {}

Uart0BuiltinHost::~Uart0BuiltinHost() {
    // The chip is halted or its run is over when a test ends; only the model still points here.
    soc_uart_world_attach(SocUartIdUsart0, nullptr);
}

zoz::host::HostLinkTime Uart0BuiltinHost::link_time(SimTime time) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(time));
}

void Uart0BuiltinHost::attach(SimTime start) {
    EngineHostScope host;
    soc_uart_world_attach(SocUartIdUsart0, this);
    soc_uart_world_set_baud(SocUartIdUsart0, kUart0Baud);
    start_event_ = engine_schedule_at(start, [this] {
        // Cleared before running so the handle never names an event that has already fired.
        start_event_ = {};
        start_link();
    });
}

void Uart0BuiltinHost::start_link() {
    link_.start(link_time(engine_now()));
    service();
}

void Uart0BuiltinHost::open_channel(std::uint8_t channel_id, zoz::host::HostLinkReceiveCallback callback) {
    EngineHostScope host;
    link_.open_channel(channel_id, std::move(callback));
    service();
}

void Uart0BuiltinHost::send(std::uint8_t channel_id, std::span<const std::uint8_t> data) {
    EngineHostScope host;
    link_.send(channel_id, data);
    service();
}

void Uart0BuiltinHost::set_reading(bool reading) {
    EngineHostScope host;
    reading_ = reading;
    if (reading_ && !unread_.empty()) {
        std::vector<std::uint8_t> bytes;
        bytes.swap(unread_);
        link_.feed(bytes, link_time(engine_now()));
    }
    service();
}

void Uart0BuiltinHost::soc_uart_peer_on_byte(std::uint8_t byte) {
    EngineHostScope host;
    if (!reading_) {
        unread_.push_back(byte);
        return;
    }
    const std::uint8_t bytes[] = {byte};
    link_.feed(bytes, link_time(engine_now()));
    service();
}

void Uart0BuiltinHost::soc_uart_peer_on_rts(bool ready) {
    // May come from firmware context (a read that frees FIFO room): only note it, the
    // core samples presence on its own timer.
    EngineHostScope host;
    // Only the first rise to ready is recorded; later drops and rises leave it unchanged.
    if (ready && rts_first_ready_ == kSimTimeNever) rts_first_ready_ = engine_now();
    link_.set_peer_present(ready);
}

void Uart0BuiltinHost::service() {
    std::vector<std::uint8_t> out = link_.poll_output();
    if (!out.empty()) soc_uart_world_send(SocUartIdUsart0, out.data(), out.size());

    while (auto event = link_.poll_event()) events_.push_back({engine_now(), std::move(*event)});

    // The line reads ready (CTS low) only while reading is on and the core's receiver is open.
    soc_uart_world_set_ready(SocUartIdUsart0, reading_ && link_.receiver_open());

    const auto next = link_.next_timer();
    // A negative deadline is clamped to 0, e.g. -5 ns gives 0; no deadline gives kSimTimeNever.
    const SimTime want =
        next ? static_cast<SimTime>(std::max<std::int64_t>(next->count(), 0)) : kSimTimeNever;
    // An unchanged deadline keeps the already scheduled event instead of cancelling and re-adding
    // it.
    if (want == timer_time_) return;
    if (timer_event_.valid()) engine_cancel(timer_event_);
    timer_event_ = {};
    timer_time_ = want;
    if (want == kSimTimeNever) return;
    // A deadline already past is scheduled for the current time.
    timer_event_ = engine_schedule_at(std::max(want, engine_now()), [this] {
        timer_event_ = {};
        timer_time_ = kSimTimeNever;
        link_.on_timer(link_time(engine_now()));
        service();
    });
}
