// The controller keeps no copy of a descriptor: every request reads the channel's
// descriptor from the control table in RAM and writes its control word back, as the
// silicon does, so what the firmware leaves in its table is what runs. Items move when
// the UART requests them (a byte received, room in the transmit FIFO); the bus cycles an
// item takes are far below a character time and are not modelled.
#include "soc/soc_udma.h"

#include <cstdio>

#include "engine/engine.h"
#include "soc/soc_irq.h"
#include "soc/soc_ram.h"
#include "soc_uart_dma.h"

namespace {

enum class SocUdmaPeripheral : std::uint8_t { UartRx, UartTx };

struct SocUdmaRequestLine {
    int channel;
    SocUartId uart;
    SocUdmaPeripheral direction;
};

constexpr SocUdmaRequestLine kSocUdmaRequestLines[] = {
    {kSocUdmaChannelUsart0Rx, SocUartIdUsart0, SocUdmaPeripheral::UartRx},
    {kSocUdmaChannelUsart0Tx, SocUartIdUsart0, SocUdmaPeripheral::UartTx},
    {kSocUdmaChannelUart1Rx, SocUartIdUart1, SocUdmaPeripheral::UartRx},
    {kSocUdmaChannelUart1Tx, SocUartIdUart1, SocUdmaPeripheral::UartTx},
};

constexpr std::uint32_t kSocUdmaControlCycleMask = 7;
constexpr std::uint32_t kSocUdmaControlCountShift = 4;
constexpr std::uint32_t kSocUdmaControlCountMask = 0x3FFu << kSocUdmaControlCountShift;

struct SocUdmaChannel {
    bool enabled = false;
    bool alternate = false;
};

struct SocUdma {
    bool controller_enabled = false;
    std::uintptr_t base = 0;
    std::uint32_t done = 0;
    bool bus_error = false;
    SocUdmaChannel channels[kSocUdmaChannelCount];
};

SocUdma soc_udma;

// The message lives on the halting stack: a halt abandons that stack, so no heap.
[[noreturn]] void soc_udma_fail(int channel, const char* what) {
    char message[128];
    std::snprintf(message, sizeof message, "soc: udma channel %d: %s", channel, what);
    engine_halt(message);
}

SocUdmaChannel& soc_udma_channel(int channel) {
    if (channel < 0 || channel >= kSocUdmaChannelCount) soc_udma_fail(channel, "no such channel");
    return soc_udma.channels[channel];
}

const SocUdmaRequestLine* soc_udma_request_line(int channel) {
    for (const SocUdmaRequestLine& line : kSocUdmaRequestLines) {
        if (line.channel == channel) return &line;
    }
    return nullptr;
}

std::uint32_t soc_udma_field(std::uint32_t control, int shift, std::uint32_t mask) {
    return (control >> shift) & mask;
}

SocUdmaDescriptor* soc_udma_descriptor(int channel, bool alternate) {
    const std::size_t index = (alternate ? kSocUdmaChannelCount : 0) + static_cast<std::size_t>(channel);
    return reinterpret_cast<SocUdmaDescriptor*>(soc_udma.base + index * sizeof(SocUdmaDescriptor));
}

void soc_udma_signal_done(int channel) {
    soc_udma.done |= 1u << channel;
    engine_irq_raise(kSocIrqUdma0);
}

void soc_udma_signal_bus_error(int channel) {
    soc_udma.channels[channel].enabled = false;
    soc_udma.bus_error = true;
    engine_irq_raise(kSocIrqUdma0);
}

bool soc_udma_request_active(const SocUdmaRequestLine& line) {
    if (line.direction == SocUdmaPeripheral::UartRx) return soc_uart_rx_is_ready(line.uart);
    return soc_uart_tx_fifo_free(line.uart) > 0;
}

// What the UART channels can do: 8-bit items between the UART's fixed data register and
// memory. Anything else is a setup this board never needs, so it stops the chip plainly.
void soc_udma_check_uart_transfer(int channel, const SocUdmaRequestLine& line, const SocUdmaDescriptor& d,
                                  std::uint32_t control) {
    if (soc_udma_field(control, 24, 3) != kSocUdmaSize8 || soc_udma_field(control, 28, 3) != kSocUdmaSize8)
        soc_udma_fail(channel, "the UARTs move 8-bit items only");
    const bool rx = line.direction == SocUdmaPeripheral::UartRx;
    const std::uintptr_t peripheral_end = rx ? d.src_end : d.dst_end;
    const std::uint32_t peripheral_inc = soc_udma_field(control, rx ? 26 : 30, 3);
    if (peripheral_end != soc_uart_data_register(line.uart) || peripheral_inc != kSocUdmaIncrementNone)
        soc_udma_fail(channel, "the peripheral end is not the UART's fixed data register");
    if (soc_udma_field(control, rx ? 30 : 26, 3) == kSocUdmaIncrementNone)
        soc_udma_fail(channel, "the memory end does not advance");
}

// Serves the channel's request for as long as it stays active.
void soc_udma_run(int channel) {
    SocUdmaChannel& ch = soc_udma.channels[channel];
    const SocUdmaRequestLine* line = soc_udma_request_line(channel);
    while (soc_udma.controller_enabled && ch.enabled && soc_udma_request_active(*line)) {
        SocUdmaDescriptor* d = soc_udma_descriptor(channel, ch.alternate);
        if (!soc_ram_contains(d, sizeof *d)) return soc_udma_signal_bus_error(channel);
        const auto control = static_cast<std::uint32_t>(d->control);
        const SocUdmaCycle cycle = soc_udma_control_cycle(control);
        if (cycle == SocUdmaCycleStop) {
            // An invalid descriptor ends the channel's work as a finished cycle would.
            ch.enabled = false;
            return soc_udma_signal_done(channel);
        }
        if (cycle != SocUdmaCycleBasic && cycle != SocUdmaCyclePingPong)
            soc_udma_fail(channel, "only basic and ping-pong cycles are modelled");
        soc_udma_check_uart_transfer(channel, *line, *d, control);

        const bool rx = line->direction == SocUdmaPeripheral::UartRx;
        const std::uint32_t left = soc_udma_field(control, 4, 0x3FF);  // n_minus_1
        const std::uint32_t memory_inc = soc_udma_field(control, rx ? 30 : 26, 3);
        auto* memory = reinterpret_cast<std::uint8_t*>((rx ? d->dst_end : d->src_end) - (left << memory_inc));
        if (!soc_ram_contains(memory, 1)) return soc_udma_signal_bus_error(channel);
        if (rx) {
            soc_uart_dma_take_rx(line->uart, memory);
        } else {
            soc_uart_dma_give_tx(line->uart, *memory);
        }

        if (left > 0) {
            d->control = (control & ~kSocUdmaControlCountMask) | (left - 1) << kSocUdmaControlCountShift;
            continue;
        }
        // The cycle is spent: marked invalid so it cannot run twice. The channel's state
        // settles before the interrupt, whose handler may run (and pass time) at once.
        d->control = control & ~(kSocUdmaControlCountMask | kSocUdmaControlCycleMask);
        if (cycle == SocUdmaCyclePingPong) {
            ch.alternate = !ch.alternate;
        } else {
            ch.enabled = false;
        }
        soc_udma_signal_done(channel);
    }
}

}  // namespace

void soc_udma_controller_enable(bool enabled) {
    EngineHostScope host;
    soc_udma.controller_enabled = enabled;
    for (const SocUdmaRequestLine& line : kSocUdmaRequestLines) soc_udma_run(line.channel);
}

void soc_udma_set_control_base(std::uintptr_t base) {
    EngineHostScope host;
    soc_udma.base = base & ~static_cast<std::uintptr_t>(kSocUdmaControlTableAlignment - 1);
}

std::uintptr_t soc_udma_control_base() {
    EngineHostScope host;
    return soc_udma.base;
}

void soc_udma_channel_enable(int channel) {
    EngineHostScope host;
    SocUdmaChannel& ch = soc_udma_channel(channel);
    if (soc_udma_request_line(channel) == nullptr)
        soc_udma_fail(channel, "no peripheral request on this channel (software requests are not modelled)");
    if (ch.enabled) soc_udma_fail(channel, "enabled while a cycle runs");
    ch.enabled = true;
    ch.alternate = false;
    soc_udma_run(channel);
}

void soc_udma_channel_disable(int channel) {
    EngineHostScope host;
    soc_udma_channel(channel).enabled = false;
}

bool soc_udma_channel_is_enabled(int channel) {
    EngineHostScope host;
    return soc_udma_channel(channel).enabled;
}

bool soc_udma_channel_uses_alternate(int channel) {
    EngineHostScope host;
    return soc_udma_channel(channel).alternate;
}

std::uint32_t soc_udma_done_status() {
    EngineHostScope host;
    return soc_udma.done;
}

void soc_udma_done_clear(std::uint32_t channels) {
    EngineHostScope host;
    soc_udma.done &= ~channels;
}

bool soc_udma_bus_error() {
    EngineHostScope host;
    return soc_udma.bus_error;
}

void soc_udma_bus_error_clear() {
    EngineHostScope host;
    soc_udma.bus_error = false;
}

void soc_udma_service_uart(SocUartId id) {
    for (const SocUdmaRequestLine& line : kSocUdmaRequestLines) {
        if (line.uart == id) soc_udma_run(line.channel);
    }
}
