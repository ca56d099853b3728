// Each port keeps two line events on the engine: the byte its shift register sends
// and the byte the peer sends. Both take one character time at the programmed rate.
#include "soc/soc_uart.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_irq.h"
#include "soc_model_gate.h"
#include "soc_uart_dma.h"

namespace {

// Base addresses of the three ports; the data register sits at offset 0.
constexpr std::uintptr_t kSocUartBase[SocUartIdCount] = {0x44000000, 0x44000100, 0x24041800};
constexpr int kSocUartIrq[SocUartIdCount] = {kSocIrqUsart0, kSocIrqUart1, kSocIrqUlpssUart};
// Reset value of the divisor: 9600 baud from the reference clock the port resets to.
constexpr SocClockSource kSocUartResetClock = SocClockSourceReference;
constexpr std::uint32_t kSocUartResetDivisor = 4ull * kSocReferenceClockHz / 9600;

// Where each port's lines leave the chip, and the mux function that connects them.
constexpr SocUartPads kSocUartPads[SocUartIdCount] = {
    {{SocGpioDomainHp, 54, 2}, {SocGpioDomainHp, 55, 2}},
    {{SocGpioDomainHp, 75, 9}, {SocGpioDomainHp, 72, 6}},
    {{SocGpioDomainHp, 9, 3}, {SocGpioDomainHp, 8, 3}},
};

constexpr bool soc_uart_offers(SocUartId id, SocClockSource source) {
    return id == SocUartIdUlpUart ? source < SocClockSourceCount
                                  : source == SocClockSourceReference || source == SocClockSourceSocPll;
}

struct SocUartPeerByte {
    std::uint8_t byte;
    std::uint8_t line_status;  // errors the character carries
};

// A bit time in seconds, as a fraction.
struct SocUartBitTime {
    std::uint64_t numerator;
    std::uint64_t denominator;
};

struct SocUartSampled {
    bool started;  // false: the start bit was gone by its middle, a glitch to the receiver
    std::uint8_t byte;
    bool framing_error;
};

// What a receiver with bit time `receiver` makes of one 8N1 character sent with bit time
// `sender`: it starts at the falling edge and samples in the middle of each of its own
// bit times; after the stop bit the line idles high. Equal rates give the byte back.
SocUartSampled soc_uart_sample(std::uint8_t byte, SocUartBitTime sender, SocUartBitTime receiver) {
    const auto level = [&](unsigned bit) {
        using Wide = unsigned __int128;
        const Wide index = Wide{2u * bit + 1} * receiver.numerator * sender.denominator /
                           (Wide{2} * receiver.denominator * sender.numerator);
        if (index == 0) return false;                                        // the start bit
        if (index <= 8) return ((byte >> (unsigned(index) - 1)) & 1u) != 0;  // data, LSB first
        return true;                                                         // stop bit, idle
    };
    SocUartSampled sampled{};
    if (level(0)) return sampled;
    sampled.started = true;
    for (unsigned bit = 1; bit <= 8; bit++) {
        if (level(bit)) sampled.byte |= static_cast<std::uint8_t>(1u << (bit - 1));
    }
    sampled.framing_error = !level(9);
    return sampled;
}

bool soc_uart_pad_connected(const SocUartPad& pad, bool input) {
    if (soc_gpio_world_function(pad.domain, pad.pin) != pad.function) return false;
    return !input || soc_gpio_get_pad(pad.domain, pad.pin).receiver_enable;
}

class SocUart {
   public:
    explicit SocUart(SocUartId id) : id_(id) {}

    void enable() {
        if (enabled_) return;
        enabled_ = true;
        auto_flow_ = false;
        interrupts_ = 0;
        line_status_ = 0;
        rx_trigger_ = SocUartRxTriggerOneCharacter;
        tx_fifo_.clear();
        rx_fifo_.clear();
        rts_changed();
        start_peer_byte();
    }

    void disable() {
        enabled_ = false;
        engine_cancel(tx_event_);
        engine_cancel(rx_event_);
        engine_cancel(timeout_event_);
        tx_event_ = rx_event_ = timeout_event_ = {};
        tx_fifo_.clear();
        rx_fifo_.clear();
        peer_queue_.clear();
        timeout_pending_ = false;
        rts_changed();
    }

    bool enabled() const { return enabled_; }

    void set_divisor(std::uint32_t divisor) { divisor_ = divisor == 0 ? 1 : divisor; }

    void set_clock_source(SocClockSource source) {
        if (!soc_uart_offers(id_, source)) {
            char message[64];
            std::snprintf(message, sizeof message, "soc: UART %d offers no clock source %d", id_, source);
            engine_halt(message);
        }
        clock_source_ = source;
    }

    // One character: 10 bits of divisor/64 × 16 clocks each = divisor × 10 / (4 × clock).
    SimTime character_time() const { return (character_numerator() + denominator() - 1) / denominator(); }

    void set_peer_baud(std::uint32_t baud) { peer_baud_ = baud; }

    void set_auto_flow(bool enabled) {
        auto_flow_ = enabled;
        rts_changed();
        start_tx();
        start_peer_byte();
    }

    void set_rx_trigger(SocUartRxTrigger trigger) {
        if (trigger > SocUartRxTriggerTwoLessThanFull) engine_halt("soc: no such UART receive trigger level");
        rx_trigger_ = trigger;
        rts_changed();
        start_peer_byte();
        update_irq();
    }

    std::size_t tx_free() const { return enabled_ ? kSocUartFifoDepth - tx_fifo_.size() : 0; }

    bool write(std::uint8_t byte) {
        if (!enabled_ || tx_fifo_.size() >= kSocUartFifoDepth) return false;
        tx_fifo_.push_back(byte);
        start_tx();
        return true;
    }

    bool tx_idle() const { return tx_fifo_.empty() && !tx_event_.valid(); }

    // Time the transmitter needs to send what it holds; 0 when idle or held by CTS.
    SimTime tx_drain_time() const {
        if (!enabled_ || tx_idle() || (auto_flow_ && !peer_ready_)) return 0;
        return (tx_fifo_.size() + 1) * character_time();
    }
    bool rx_ready() const { return !rx_fifo_.empty(); }

    bool read(std::uint8_t* byte) {
        if (rx_fifo_.empty()) return false;
        *byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        timeout_pending_ = false;
        restart_timeout();
        rts_changed();
        start_peer_byte();
        update_irq();
        return true;
    }

    void clear(bool tx, bool rx) {
        if (tx) tx_fifo_.clear();
        if (rx) {
            rx_fifo_.clear();
            timeout_pending_ = false;
            rts_changed();
            start_peer_byte();
        }
        update_irq();
    }

    void set_interrupts(std::uint8_t interrupts) {
        interrupts_ = interrupts;
        update_irq();
    }

    SocUartCause cause() const {
        if ((interrupts_ & SocUartInterruptLineStatus) != 0 && line_status_ != 0)
            return SocUartCauseLineStatus;
        if ((interrupts_ & SocUartInterruptRxData) != 0) {
            if (rx_fifo_.size() >= soc_uart_rx_trigger_level(rx_trigger_)) return SocUartCauseRxData;
            if (timeout_pending_) return SocUartCauseCharacterTimeout;
        }
        return SocUartCauseNone;
    }

    std::uint8_t read_line_status() {
        const std::uint8_t status = line_status_;
        line_status_ = 0;
        update_irq();
        return status;
    }

    bool pin_level(SocUartPin pin) const {
        switch (pin) {
            case SocUartPinTx:
                return true;  // idle line between characters
            case SocUartPinRx:
                return true;
            case SocUartPinRts:
                return !rts_ready();
            case SocUartPinCts:
                return !peer_ready_;
        }
        return true;
    }

    // Without automatic flow control the port leaves RTS asserted: the peer keeps
    // sending and a full FIFO overruns.
    bool rts_ready() const {
        return enabled_ && (!auto_flow_ || rx_fifo_.size() < soc_uart_rx_trigger_level(rx_trigger_));
    }

    // µDMA doors.
    bool take_rx(std::uint8_t* byte) { return read(byte); }
    bool give_tx(std::uint8_t byte) { return write(byte); }

    // World side.
    void attach(SocUartPeer* peer) {
        peer_ = peer;
        rts_reported_ = !rts_ready();  // forces the first report
        rts_changed();
    }

    void set_peer_ready(bool ready) {
        peer_ready_ = ready;
        start_tx();
    }

    void peer_send(SocUartPeerByte byte) {
        if (!enabled_) return;
        peer_queue_.push_back(byte);
        start_peer_byte();
    }

    std::size_t peer_pending() const { return peer_queue_.size(); }

    void set_skid(unsigned characters) {
        if (characters < 1 || characters > 2) engine_halt("soc: a UART peer's skid is 1 or 2 characters");
        skid_ = characters;
    }

    void set_ignore_rts(bool ignore) {
        ignore_rts_ = ignore;
        start_peer_byte();
    }

    std::uint64_t overruns() const { return overruns_; }

   private:
    std::uint64_t denominator() const { return 4ull * soc_clock_source_hz(clock_source_); }

    std::uint64_t character_numerator() const {
        return std::uint64_t{divisor_} * kSocUartBitsPerCharacter * 1000000000ull;
    }

    SocUartBitTime bit_time() const { return {divisor_, denominator()}; }
    SocUartBitTime peer_bit_time() const { return {1, peer_baud_}; }

    // Successive characters on one direction of the line: the fractions of a
    // nanosecond are carried over, so long streams keep the exact rate.
    static SimTime next_character_time(std::uint64_t numerator, std::uint64_t denominator,
                                       std::uint64_t* carry) {
        const std::uint64_t total = numerator + *carry;
        *carry = total % denominator;
        return total / denominator;
    }

    // The peer's characters take its own character time, or the port's when it follows.
    SimTime next_peer_character_time() {
        if (peer_baud_ == 0) return next_character_time(character_numerator(), denominator(), &rx_carry_);
        return next_character_time(kSocUartBitsPerCharacter * 1000000000ull, peer_baud_, &rx_carry_);
    }

    void start_tx() {
        if (!enabled_ || tx_event_.valid() || tx_fifo_.empty()) return;
        if (auto_flow_ && !peer_ready_) return;  // resumes when CTS falls
        const std::uint8_t byte = tx_fifo_.front();
        tx_fifo_.pop_front();
        tx_event_ =
            engine_schedule_after(next_character_time(character_numerator(), denominator(), &tx_carry_),
                                  [this, byte] { finish_tx(byte); });
    }

    // What the peer's receiver makes of a character the port finished sending.
    void deliver_to_peer(std::uint8_t byte) {
        if (peer_ == nullptr || !soc_uart_pad_connected(kSocUartPads[id_].tx, false)) return;
        if (peer_baud_ == 0) return peer_->soc_uart_peer_on_byte(byte);
        const SocUartSampled sampled = soc_uart_sample(byte, bit_time(), peer_bit_time());
        if (!sampled.started) return;
        if (sampled.framing_error) return peer_->soc_uart_peer_on_framing_error(sampled.byte);
        peer_->soc_uart_peer_on_byte(sampled.byte);
    }

    void finish_tx(std::uint8_t byte) {
        tx_event_ = {};
        deliver_to_peer(byte);
        soc_udma_service_uart(id_);
        start_tx();
        if (!tx_event_.valid()) tx_carry_ = 0;  // the line went idle: the next stream starts afresh
    }

    void start_peer_byte() {
        if (!enabled_ || rx_event_.valid() || peer_queue_.empty()) return;
        if (!rts_ready() && !ignore_rts_) {
            if (skid_left_ == 0) return;
            skid_left_--;
        }
        const SocUartPeerByte byte = peer_queue_.front();
        peer_queue_.pop_front();
        rx_event_ = engine_schedule_after(next_peer_character_time(), [this, byte] { finish_rx(byte); });
    }

    // What the port's receiver makes of a character the peer finished sending; false
    // when it saw no character at all.
    bool receive_from_peer(SocUartPeerByte* byte) const {
        if (!soc_uart_pad_connected(kSocUartPads[id_].rx, true)) return false;
        if (peer_baud_ == 0 || byte->line_status != 0) return true;
        const SocUartSampled sampled = soc_uart_sample(byte->byte, peer_bit_time(), bit_time());
        byte->byte = sampled.byte;
        if (sampled.framing_error) byte->line_status = SocUartLineStatusFramingError;
        return sampled.started;
    }

    void finish_rx(SocUartPeerByte byte) {
        rx_event_ = {};
        if (!receive_from_peer(&byte)) {
            start_peer_byte();
            if (!rx_event_.valid()) rx_carry_ = 0;
            return;
        }
        line_status_ |= byte.line_status;
        if (rx_fifo_.size() >= kSocUartFifoDepth) {
            line_status_ |= SocUartLineStatusOverrun;
            overruns_++;
        } else {
            rx_fifo_.push_back(byte.byte);
        }
        timeout_pending_ = false;
        restart_timeout();
        soc_udma_service_uart(id_);
        rts_changed();
        update_irq();
        start_peer_byte();
        if (!rx_event_.valid()) rx_carry_ = 0;
    }

    void restart_timeout() {
        engine_cancel(timeout_event_);
        timeout_event_ = {};
        if (rx_fifo_.empty()) return;
        timeout_event_ = engine_schedule_after(kSocUartTimeoutCharacters * character_time(), [this] {
            timeout_event_ = {};
            timeout_pending_ = !rx_fifo_.empty();
            update_irq();
        });
    }

    void rts_changed() {
        const bool ready = rts_ready();
        if (ready == rts_reported_) return;
        rts_reported_ = ready;
        // A peer sending back to back has already started what its skid covers: the
        // character on the wire counts; one the peer has queued starts at this instant.
        skid_left_ = 0;
        if (!ready && enabled_)
            skid_left_ = rx_event_.valid() ? skid_ - 1 : (peer_queue_.empty() ? 0 : skid_);
        if (peer_ != nullptr) peer_->soc_uart_peer_on_rts(ready);
    }

    void update_irq() {
        if (cause() != SocUartCauseNone) engine_irq_raise(kSocUartIrq[id_]);
    }

    SocUartId id_;
    bool enabled_ = false;
    bool auto_flow_ = false;
    SocUartRxTrigger rx_trigger_ = SocUartRxTriggerOneCharacter;
    SocClockSource clock_source_ = kSocUartResetClock;
    std::uint32_t divisor_ = kSocUartResetDivisor;
    std::uint8_t interrupts_ = 0;
    std::uint8_t line_status_ = 0;
    bool timeout_pending_ = false;
    std::deque<std::uint8_t> tx_fifo_;
    std::deque<std::uint8_t> rx_fifo_;
    EngineEventId tx_event_;
    EngineEventId rx_event_;
    std::uint64_t tx_carry_ = 0;
    std::uint64_t rx_carry_ = 0;
    EngineEventId timeout_event_;

    SocUartPeer* peer_ = nullptr;
    bool peer_ready_ = false;
    bool rts_reported_ = false;
    unsigned skid_ = kSocUartDefaultSkid;
    unsigned skid_left_ = 0;  // characters the peer may still start while RTS is deasserted
    bool ignore_rts_ = false;
    std::uint32_t peer_baud_ = 0;  // 0: follows the port
    std::uint64_t overruns_ = 0;
    std::deque<SocUartPeerByte> peer_queue_;
};

// The only way to a port: firmware's register calls and the world's alike enter host
// context here.
SocModelGate<SocUart> soc_uart(SocUartId id) {
    return SocModelGate<SocUart>([id]() -> SocUart& {
        static SocUart ports[SocUartIdCount] = {SocUart(SocUartIdUsart0), SocUart(SocUartIdUart1),
                                                SocUart(SocUartIdUlpUart)};
        if (id >= SocUartIdCount) {
            char message[48];
            std::snprintf(message, sizeof message, "soc: no UART %d", static_cast<int>(id));
            engine_halt(message);
        }
        return ports[id];
    });
}

}  // namespace

void soc_uart_enable(SocUartId id) {
    soc_uart(id)->enable();
}

void soc_uart_disable(SocUartId id) {
    soc_uart(id)->disable();
}

bool soc_uart_is_enabled(SocUartId id) {
    return soc_uart(id)->enabled();
}

void soc_uart_set_clock_source(SocUartId id, SocClockSource source) {
    soc_uart(id)->set_clock_source(source);
}

SocUartPads soc_uart_pads(SocUartId id) {
    return id < SocUartIdCount ? kSocUartPads[id] : SocUartPads{};
}

void soc_uart_set_divisor(SocUartId id, std::uint32_t divisor_64ths) {
    soc_uart(id)->set_divisor(divisor_64ths);
}

std::uint64_t soc_uart_character_time_ns(SocUartId id) {
    return soc_uart(id)->character_time();
}

void soc_uart_set_auto_flow_control(SocUartId id, bool enabled) {
    soc_uart(id)->set_auto_flow(enabled);
}

void soc_uart_set_rx_trigger(SocUartId id, SocUartRxTrigger trigger) {
    soc_uart(id)->set_rx_trigger(trigger);
}

std::size_t soc_uart_rx_trigger_level(SocUartRxTrigger trigger) {
    switch (trigger) {
        case SocUartRxTriggerOneCharacter:
            return 1;
        case SocUartRxTriggerQuarterFull:
            return kSocUartFifoDepth / 4;
        case SocUartRxTriggerHalfFull:
            return kSocUartFifoDepth / 2;
        case SocUartRxTriggerTwoLessThanFull:
            return kSocUartFifoDepth - 2;
    }
    return 1;
}

std::size_t soc_uart_tx_fifo_free(SocUartId id) {
    return soc_uart(id)->tx_free();
}

void soc_uart_write(SocUartId id, std::uint8_t byte) {
    soc_uart(id)->write(byte);
}

bool soc_uart_tx_is_idle(SocUartId id) {
    return soc_uart(id)->tx_idle();
}

std::uint64_t soc_uart_tx_drain_time_ns() {
    SimTime longest = 0;
    for (std::uint8_t id = 0; id < SocUartIdCount; id++)
        longest = std::max(longest, soc_uart(static_cast<SocUartId>(id))->tx_drain_time());
    return longest;
}

bool soc_uart_rx_is_ready(SocUartId id) {
    return soc_uart(id)->rx_ready();
}

std::uint8_t soc_uart_read(SocUartId id) {
    std::uint8_t byte = 0;
    soc_uart(id)->read(&byte);
    return byte;
}

void soc_uart_clear_fifos(SocUartId id, bool tx, bool rx) {
    soc_uart(id)->clear(tx, rx);
}

void soc_uart_set_interrupt_enable(SocUartId id, std::uint8_t interrupts) {
    soc_uart(id)->set_interrupts(interrupts);
}

SocUartCause soc_uart_interrupt_cause(SocUartId id) {
    return soc_uart(id)->cause();
}

std::uint8_t soc_uart_read_line_status(SocUartId id) {
    return soc_uart(id)->read_line_status();
}

bool soc_uart_pin_level(SocUartId id, SocUartPin pin) {
    return soc_uart(id)->pin_level(pin);
}

std::uintptr_t soc_uart_data_register(SocUartId id) {
    return id < SocUartIdCount ? kSocUartBase[id] : 0;
}

int soc_uart_irq(SocUartId id) {
    return id < SocUartIdCount ? kSocUartIrq[id] : 0;
}

bool soc_uart_dma_take_rx(SocUartId id, std::uint8_t* byte) {
    return soc_uart(id)->take_rx(byte);
}

bool soc_uart_dma_give_tx(SocUartId id, std::uint8_t byte) {
    return soc_uart(id)->give_tx(byte);
}

void soc_uart_world_attach(SocUartId id, SocUartPeer* peer) {
    soc_uart(id)->attach(peer);
}

void soc_uart_world_set_baud(SocUartId id, std::uint32_t baud) {
    soc_uart(id)->set_peer_baud(baud);
}

void soc_uart_world_set_ready(SocUartId id, bool ready) {
    soc_uart(id)->set_peer_ready(ready);
}

void soc_uart_world_send(SocUartId id, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i++) soc_uart(id)->peer_send({data[i], 0});
}

void soc_uart_world_send_framing_error(SocUartId id, std::uint8_t byte) {
    soc_uart(id)->peer_send({byte, SocUartLineStatusFramingError});
}

void soc_uart_world_send_break(SocUartId id) {
    soc_uart(id)->peer_send({0, SocUartLineStatusBreak});
}

std::size_t soc_uart_world_pending(SocUartId id) {
    return soc_uart(id)->peer_pending();
}

bool soc_uart_world_rts_ready(SocUartId id) {
    return soc_uart(id)->rts_ready();
}

void soc_uart_world_set_skid(SocUartId id, unsigned characters) {
    soc_uart(id)->set_skid(characters);
}

void soc_uart_world_set_ignore_rts(SocUartId id, bool ignore) {
    soc_uart(id)->set_ignore_rts(ignore);
}

std::uint64_t soc_uart_world_overruns(SocUartId id) {
    return soc_uart(id)->overruns();
}
