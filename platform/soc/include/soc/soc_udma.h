// The µDMA controller (PL230 type): 32 channels whose descriptors the controller reads
// from a control table in the chip's RAM, at the base the firmware programs. Channels
// 24-27 take their requests from the UARTs; Basic and Ping-pong cycles are modelled,
// the cycles the UART channels can use.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSocUdmaChannelCount = 32;
// A 10-bit n_minus_1 field: at most 1024 items per cycle.
constexpr std::uint32_t kSocUdmaMaxItems = 1024;

// Request lines wired to the UARTs.
constexpr int kSocUdmaChannelUsart0Rx = 24;
constexpr int kSocUdmaChannelUsart0Tx = 25;
constexpr int kSocUdmaChannelUart1Rx = 26;
constexpr int kSocUdmaChannelUart1Tx = 27;

enum SocUdmaCycle : std::uint8_t {
    SocUdmaCycleStop = 0,
    SocUdmaCycleBasic = 1,
    SocUdmaCycleAuto = 2,
    SocUdmaCyclePingPong = 3,
};

// Item size and address increment codes of the control word: 0, 1, 2 = 8, 16, 32 bits;
// increment 3 = fixed address.
constexpr std::uint8_t kSocUdmaSize8 = 0;
constexpr std::uint8_t kSocUdmaIncrement8 = 0;
constexpr std::uint8_t kSocUdmaIncrementNone = 3;

// The channel control word: cycle type (bits 0-2), n_minus_1 (4-13), source size
// (24-25), source increment (26-27), destination size (28-29), destination increment (30-31).
constexpr std::uint32_t soc_udma_control_word(SocUdmaCycle cycle, std::uint32_t items, std::uint8_t src_size,
                                              std::uint8_t src_inc, std::uint8_t dst_size,
                                              std::uint8_t dst_inc) {
    return static_cast<std::uint32_t>(cycle) | ((items - 1) & 0x3FF) << 4 | (src_size & 3u) << 24 |
           (src_inc & 3u) << 26 | (dst_size & 3u) << 28 | static_cast<std::uint32_t>(dst_inc & 3u) << 30;
}
constexpr SocUdmaCycle soc_udma_control_cycle(std::uint32_t control) {
    return static_cast<SocUdmaCycle>(control & 7u);
}
// Items the control word still describes (n_minus_1 + 1).
constexpr std::uint32_t soc_udma_control_items(std::uint32_t control) {
    return ((control >> 4) & 0x3FF) + 1;
}

// One descriptor as the controller reads it from the table: end pointers (the last
// item's address of an incrementing side, the fixed address of a peripheral side), the
// control word and a word left to software. The chip's words are 32 bits; this board's
// addresses are 64, so every word is as wide as an address and a descriptor takes 32 bytes.
struct SocUdmaDescriptor {
    std::uintptr_t src_end;
    std::uintptr_t dst_end;
    std::uintptr_t control;  // the control word in the low 32 bits
    std::uintptr_t unused;
};
static_assert(sizeof(SocUdmaDescriptor) == 4 * sizeof(std::uintptr_t));

// The control table: the primary descriptors of channels 0-31, then the alternate ones.
// The controller forms a descriptor's address by putting the channel and the alternate
// bit into the base's low bits, so the base register keeps only the bits above the
// table's size: a base that is not aligned to it loses its low bits, and the controller
// reads its descriptors from below the firmware's table.
constexpr std::size_t kSocUdmaControlTableEntries = 2 * kSocUdmaChannelCount;
constexpr std::size_t kSocUdmaControlTableBytes = kSocUdmaControlTableEntries * sizeof(SocUdmaDescriptor);
constexpr std::size_t kSocUdmaControlTableAlignment = kSocUdmaControlTableBytes;

// ---------------------------------------------------------------------------------
// Firmware side.

void soc_udma_controller_enable(bool enabled);
// The control table's base (CTRL_BASE_PTR); reads back without the ignored low bits.
void soc_udma_set_control_base(std::uintptr_t base);
std::uintptr_t soc_udma_control_base();
// Enables the channel and its request. On each request the controller reads the channel's
// descriptor from the table, moves one item and writes the control word back with the
// items left. The last item of a Basic cycle writes the cycle type back as Stop, disables
// the channel, sets its done bit and raises UDMA0; a Ping-pong cycle continues with the
// other descriptor (primary, alternate) until that one is not a Ping-pong cycle.
void soc_udma_channel_enable(int channel);
// Cancels the channel's cycle where it stands: the descriptor keeps the items left.
void soc_udma_channel_disable(int channel);
bool soc_udma_channel_is_enabled(int channel);
// True while the channel works from its alternate descriptor.
bool soc_udma_channel_uses_alternate(int channel);
// Done bits, one per channel; cleared by writing ones.
std::uint32_t soc_udma_done_status();
void soc_udma_done_clear(std::uint32_t channels);
// The bus error flag (ERR_CLR): a descriptor or an item outside the chip's RAM stops the
// channel, sets it and raises UDMA0; cleared by writing it.
bool soc_udma_bus_error();
void soc_udma_bus_error_clear();
