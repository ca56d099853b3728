// Transfers are instantaneous as far as the bus goes: a channel moves items whenever
// its UART's request is active, so only the line rate shapes a transfer's timing.
#include "soc/soc_udma.h"

#include <cstdio>

#include "engine/engine.h"
#include "soc/soc_irq.h"
#include "soc_uart_dma.h"

namespace {

enum class SocUdmaPeripheral : std::uint8_t { None, UartRx, UartTx };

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

struct SocUdmaChannel {
    SocUdmaDescriptor descriptor;
    bool enabled = false;
    std::uint32_t remaining = 0;
    std::uint8_t* memory = nullptr;  // next memory item
    std::uint32_t memory_step = 0;
    SocUdmaPeripheral peripheral = SocUdmaPeripheral::None;
    SocUartId uart = SocUartIdCount;
};

struct SocUdma {
    bool controller_enabled = false;
    std::uint32_t done = 0;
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

std::uint32_t soc_udma_field(std::uint32_t control, int shift, std::uint32_t mask) {
    return (control >> shift) & mask;
}

void soc_udma_complete(int channel) {
    SocUdmaChannel& ch = soc_udma.channels[channel];
    ch.enabled = false;
    soc_udma.done |= 1u << channel;
    engine_irq_raise(kSocIrqUdma0);
}

// Moves as many items as the channel's peripheral allows right now.
void soc_udma_run(int channel) {
    SocUdmaChannel& ch = soc_udma.channels[channel];
    if (!soc_udma.controller_enabled || !ch.enabled) return;
    while (ch.remaining > 0) {
        if (ch.peripheral == SocUdmaPeripheral::UartRx) {
            if (!soc_uart_dma_take_rx(ch.uart, ch.memory)) return;
        } else {
            if (soc_uart_tx_fifo_free(ch.uart) == 0) return;
            soc_uart_dma_give_tx(ch.uart, *ch.memory);
        }
        ch.memory += ch.memory_step;
        ch.remaining--;
    }
    soc_udma_complete(channel);
}

// Decodes the descriptor into a running cycle; refuses what the serial never programs.
void soc_udma_start(int channel) {
    SocUdmaChannel& ch = soc_udma.channels[channel];
    const std::uint32_t control = ch.descriptor.control;
    const auto cycle = static_cast<SocUdmaCycle>(soc_udma_field(control, 0, 7));
    if (cycle == SocUdmaCycleStop) return;
    if (cycle != SocUdmaCycleBasic) soc_udma_fail(channel, "only basic cycles are modelled");
    const SocUdmaRequestLine* line = nullptr;
    for (const SocUdmaRequestLine& candidate : kSocUdmaRequestLines) {
        if (candidate.channel == channel) line = &candidate;
    }
    if (line == nullptr) soc_udma_fail(channel, "no peripheral request on this channel");
    const std::uint32_t items = soc_udma_field(control, 4, 0x3FF) + 1;
    const std::uint32_t src_size = soc_udma_field(control, 24, 3);
    const std::uint32_t src_inc = soc_udma_field(control, 26, 3);
    const std::uint32_t dst_size = soc_udma_field(control, 28, 3);
    const std::uint32_t dst_inc = soc_udma_field(control, 30, 3);
    if (src_size != 0 || dst_size != 0) soc_udma_fail(channel, "the UARTs move 8-bit items only");
    const bool rx = line->direction == SocUdmaPeripheral::UartRx;
    const std::uintptr_t data_register = soc_uart_data_register(line->uart);
    const std::uintptr_t peripheral_end = rx ? ch.descriptor.src_end : ch.descriptor.dst_end;
    const std::uint32_t peripheral_inc = rx ? src_inc : dst_inc;
    const std::uint32_t memory_inc = rx ? dst_inc : src_inc;
    if (peripheral_end != data_register || peripheral_inc != kSocUdmaIncrementNone) {
        soc_udma_fail(channel, "the peripheral end is not the UART's fixed data register");
    }
    if (memory_inc != 0) soc_udma_fail(channel, "the memory end must advance by one byte per item");
    const std::uintptr_t memory_end = rx ? ch.descriptor.dst_end : ch.descriptor.src_end;
    ch.memory = reinterpret_cast<std::uint8_t*>(memory_end - (items - 1));
    ch.memory_step = 1;
    ch.remaining = items;
    ch.peripheral = line->direction;
    ch.uart = line->uart;
    ch.enabled = true;
    soc_udma_run(channel);
}

}  // namespace

void soc_udma_controller_enable(bool enabled) {
    EngineHostScope host;
    soc_udma.controller_enabled = enabled;
    for (int channel = 0; channel < kSocUdmaChannelCount; channel++) soc_udma_run(channel);
}

void soc_udma_write_descriptor(int channel, const SocUdmaDescriptor& descriptor) {
    EngineHostScope host;
    soc_udma_channel(channel).descriptor = descriptor;
}

void soc_udma_channel_enable(int channel) {
    EngineHostScope host;
    SocUdmaChannel& ch = soc_udma_channel(channel);
    if (ch.enabled) soc_udma_fail(channel, "enabled while a cycle runs");
    soc_udma_start(channel);
}

void soc_udma_channel_disable(int channel) {
    EngineHostScope host;
    SocUdmaChannel& ch = soc_udma_channel(channel);
    ch.enabled = false;
    ch.remaining = 0;
}

bool soc_udma_channel_is_enabled(int channel) {
    EngineHostScope host;
    return soc_udma_channel(channel).enabled;
}

std::uint32_t soc_udma_done_status() {
    EngineHostScope host;
    return soc_udma.done;
}

void soc_udma_done_clear(std::uint32_t channels) {
    EngineHostScope host;
    soc_udma.done &= ~channels;
}

std::uint32_t soc_udma_channel_remaining(int channel) {
    EngineHostScope host;
    return soc_udma_channel(channel).remaining;
}

void soc_udma_service_uart(SocUartId id) {
    for (const SocUdmaRequestLine& line : kSocUdmaRequestLines) {
        if (line.uart == id) soc_udma_run(line.channel);
    }
}
