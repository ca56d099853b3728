// The chip's three UARTs (USART0, UART1, ULP UART): 16550-style FIFOs, 8N1 framing
// at the programmed divisor of the selected clock, automatic RTS/CTS flow control and
// receive interrupts. A port's transmit and receive lines reach the board only through
// pads muxed to its function.
//
// The firmware side programs the port through the operations below; the world side
// attaches a byte-stream peer that sees the chip's transmit line and RTS, drives CTS
// and sends bytes that take ten bit times each to arrive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"

enum SocUartId : std::uint8_t {
    SocUartIdUsart0 = 0,
    SocUartIdUart1 = 1,
    SocUartIdUlpUart = 2,
    SocUartIdCount = 3,
};

// Chosen: 16-byte transmit and receive FIFOs, as on the 16550 this block follows.
constexpr std::size_t kSocUartFifoDepth = 16;
// The receive FIFO's trigger level, as the FIFO control register's field selects it:
// the receive-data interrupt fires, and automatic flow control deasserts RTS, once the
// FIFO holds that many bytes (fewer are announced by the character time-out). Enabling
// the port resets it to one character.
enum SocUartRxTrigger : std::uint8_t {
    SocUartRxTriggerOneCharacter = 0,
    SocUartRxTriggerQuarterFull = 1,      // 4 bytes
    SocUartRxTriggerHalfFull = 2,         // 8 bytes
    SocUartRxTriggerTwoLessThanFull = 3,  // 14 bytes
};
// Bytes in the receive FIFO that reach `trigger`.
std::size_t soc_uart_rx_trigger_level(SocUartRxTrigger trigger);
// A receive FIFO left unread this many character times raises the time-out.
constexpr unsigned kSocUartTimeoutCharacters = 4;
// 8N1: start bit, eight data bits, stop bit.
constexpr unsigned kSocUartBitsPerCharacter = 10;

// Interrupt enables (the IER).
enum SocUartInterrupt : std::uint8_t {
    SocUartInterruptRxData = 1,      // receive data and character time-out
    SocUartInterruptLineStatus = 4,  // overrun, framing error, break
};

// The pending interrupt cause (the IIR), most urgent first.
enum SocUartCause : std::uint8_t {
    SocUartCauseNone = 0,
    SocUartCauseLineStatus = 1,
    SocUartCauseRxData = 2,
    SocUartCauseCharacterTimeout = 3,
};

// Error bits of the line status (the LSR); reading them clears them.
enum SocUartLineStatus : std::uint8_t {
    SocUartLineStatusOverrun = 0x02,
    SocUartLineStatusFramingError = 0x08,
    SocUartLineStatusBreak = 0x10,
};

enum SocUartPin : std::uint8_t {
    SocUartPinTx = 0,
    SocUartPinRx = 1,
    SocUartPinRts = 2,
    SocUartPinCts = 3,
};

// ---------------------------------------------------------------------------------
// Firmware side.

// Clocks on, FIFOs enabled and empty, receiver listening, no flow control.
void soc_uart_enable(SocUartId id);
// Clocks off: FIFOs dropped, the line idle, bytes in flight lost.
void soc_uart_disable(SocUartId id);
bool soc_uart_is_enabled(SocUartId id);

// The port's clock multiplexer: USART0 and UART1 offer the reference and the processor
// clock, the ULP UART every source. Reset selects the reference; a source the port does
// not offer halts the board.
void soc_uart_set_clock_source(SocUartId id, SocClockSource source);
// The baud divisor in 1/64 units (integer latch << 6 | fractional divisor); the bit
// time is divisor / 64 × 16 clocks of the selected source.
void soc_uart_set_divisor(SocUartId id, std::uint32_t divisor_64ths);
// Nanoseconds one 8N1 character takes on the line at the programmed divisor (rounded up).
std::uint64_t soc_uart_character_time_ns(SocUartId id);

// The pads that carry the port's transmit and receive lines, and the mux function
// (MODE) that connects each to the port. A transmit pad on another function leaves the
// line to its GPIO, so nothing the port sends reaches the board; a receive pad on
// another function, or with its receiver off, leaves the port's input idle.
struct SocUartPad {
    SocGpioDomain domain;
    std::uint8_t pin;
    std::uint8_t function;
};
struct SocUartPads {
    SocUartPad tx;
    SocUartPad rx;
};
SocUartPads soc_uart_pads(SocUartId id);

// Automatic flow control: transmission starts a byte only while CTS is low, and RTS
// is deasserted while the receive FIFO holds its trigger level or more.
void soc_uart_set_auto_flow_control(SocUartId id, bool enabled);
// Programs the receive trigger level (a value outside the field halts the board).
void soc_uart_set_rx_trigger(SocUartId id, SocUartRxTrigger trigger);

std::size_t soc_uart_tx_fifo_free(SocUartId id);
// Queues a byte for transmission; a byte written to a full FIFO is lost, as on the chip.
void soc_uart_write(SocUartId id, std::uint8_t byte);
// True when the transmit FIFO and the shift register are both empty.
bool soc_uart_tx_is_idle(SocUartId id);
// The longest any port needs to send what its transmitter holds (a port held by CTS
// does not count): a halted core leaves its UARTs running that long.
std::uint64_t soc_uart_tx_drain_time_ns();

bool soc_uart_rx_is_ready(SocUartId id);
// Takes the oldest received byte (0 when the FIFO is empty).
std::uint8_t soc_uart_read(SocUartId id);

void soc_uart_clear_fifos(SocUartId id, bool tx, bool rx);

void soc_uart_set_interrupt_enable(SocUartId id, std::uint8_t interrupts);
SocUartCause soc_uart_interrupt_cause(SocUartId id);
std::uint8_t soc_uart_read_line_status(SocUartId id);

// The level of one of the port's lines (true = high). CTS is low while the peer is
// ready; RTS is low while this port accepts bytes.
bool soc_uart_pin_level(SocUartId id, SocUartPin pin);

// The address of the port's data register, as the µDMA's peripheral end.
std::uintptr_t soc_uart_data_register(SocUartId id);
int soc_uart_irq(SocUartId id);

// ---------------------------------------------------------------------------------
// World side (bench and tests; host context).

class SocUartPeer {
   public:
    virtual ~SocUartPeer() = default;
    // A byte the chip sent has finished on the line (its stop bit ended).
    virtual void soc_uart_peer_on_byte(std::uint8_t byte) = 0;
    // A character whose stop bit the peer's receiver found low: what it sampled at its
    // own rate (a peer set to a rate the port does not run at sees these and garbled
    // bytes). Receivers usually drop them.
    virtual void soc_uart_peer_on_framing_error(std::uint8_t byte) {}
    // The chip's RTS changed: `ready` is true while it accepts bytes.
    virtual void soc_uart_peer_on_rts(bool ready) {}
};

// At most one peer per port; nullptr detaches. The peer must outlive its attachment.
void soc_uart_world_attach(SocUartId id, SocUartPeer* peer);
// The peer's own line rate. Its receiver samples what the chip sends in the middle of its
// own bit times, and it sends at its own rate, so a port at another rate (a wrong clock
// or divisor) garbles characters both ways once the two differ by more than the 8N1
// tolerance (about 5 %). 0, the default, makes the peer follow whatever the port runs at.
void soc_uart_world_set_baud(SocUartId id, std::uint32_t baud);
// The peer's readiness drives CTS: ready = CTS low. A peer starts not ready.
void soc_uart_world_set_ready(SocUartId id, bool ready);
// Bytes the peer sends, queued on its side: each takes one character time at the
// port's rate, back to back, and the peer holds the next one while RTS is deasserted,
// except for its skid. Bytes sent to a disabled port are lost.
void soc_uart_world_send(SocUartId id, const std::uint8_t* data, std::size_t size);
// A peer sending back to back sees RTS rise only after it has started more characters:
// the one already on the wire, and with some UARTs one more from their holding register.
// Chosen: 1 or 2 characters (anything else halts the board), 1 by default.
constexpr unsigned kSocUartDefaultSkid = 1;
void soc_uart_world_set_skid(SocUartId id, unsigned characters);
// A peer that ignores RTS altogether (wired without it, or misconfigured).
void soc_uart_world_set_ignore_rts(SocUartId id, bool ignore);
// Characters lost because they found the receive FIFO full, since the board powered on
// (the firmware sees only the line status' overrun flag, cleared when it reads it).
std::uint64_t soc_uart_world_overruns(SocUartId id);
// A character with a framing error, and a break condition (received as a 0 byte).
void soc_uart_world_send_framing_error(SocUartId id, std::uint8_t byte);
void soc_uart_world_send_break(SocUartId id);
// Bytes the peer has queued but not yet put on the line.
std::size_t soc_uart_world_pending(SocUartId id);
bool soc_uart_world_rts_ready(SocUartId id);
