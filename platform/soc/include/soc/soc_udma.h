// The µDMA controller (PL230 type): 32 channels, each with a descriptor of end
// pointers and a control word. Channels 24-27 take their requests from the UARTs;
// of the cycle types only Basic ("Simple") is modelled, which is all the serial uses.
#pragma once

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

// Item size and address increment codes of the control word (3 = fixed address).
constexpr std::uint8_t kSocUdmaIncrementNone = 3;

// The channel control word: cycle type (bits 0-2), n_minus_1 (4-13), source size
// (24-25), source increment (26-27), destination size (28-29), destination increment (30-31).
constexpr std::uint32_t soc_udma_control_word(SocUdmaCycle cycle, std::uint32_t items, std::uint8_t src_size,
                                              std::uint8_t src_inc, std::uint8_t dst_size,
                                              std::uint8_t dst_inc) {
    return static_cast<std::uint32_t>(cycle) | ((items - 1) & 0x3FF) << 4 | (src_size & 3u) << 24 |
           (src_inc & 3u) << 26 | (dst_size & 3u) << 28 | static_cast<std::uint32_t>(dst_inc & 3u) << 30;
}

// One primary descriptor. Addresses are the last item's address of an incrementing
// side and the fixed address of a peripheral side; memory is the firmware's own.
struct SocUdmaDescriptor {
    std::uintptr_t src_end = 0;
    std::uintptr_t dst_end = 0;
    std::uint32_t control = 0;
};

// ---------------------------------------------------------------------------------
// Firmware side.

void soc_udma_controller_enable(bool enabled);
void soc_udma_write_descriptor(int channel, const SocUdmaDescriptor& descriptor);
// Enables the channel and its request: a Basic cycle runs the descriptor to its end,
// then the channel disables itself, sets its done bit and raises UDMA0.
void soc_udma_channel_enable(int channel);
// Cancels the channel's cycle where it stands.
void soc_udma_channel_disable(int channel);
bool soc_udma_channel_is_enabled(int channel);
// Done bits, one per channel; cleared by writing ones.
std::uint32_t soc_udma_done_status();
void soc_udma_done_clear(std::uint32_t channels);
// Items the channel still has to move.
std::uint32_t soc_udma_channel_remaining(int channel);
