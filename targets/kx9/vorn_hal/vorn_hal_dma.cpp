/*
 * Owns the µDMA control table and one completion callback per channel, in a single static object.
 * vorn_hal_dma_init_early zeroes the table, points the controller at it, enables the controller
 * and installs one interrupt for completions. A caller registers a callback, and
 * vorn_hal_dma_init_channel then writes the channel's primary descriptor and starts it. On
 * completion the ISR reads the done bits, clears each set bit and calls that channel's callback.
 * vorn_hal_dma_cancel_channel disables a channel and drops any completion it has pending.
 */
#include "vorn_hal_dma.h"

#include <cstring>

#include "core/check.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"
#include "soc/soc_udma.h"
#include "vorn_hal_interrupt.h"

namespace {

constexpr std::uint8_t kVornHalDmaIrqPriority = 10;
// The callback array, the ISR loop and the 1u << channel masks all assume exactly 32 channels,
// which fit one 32-bit done word.
static_assert(kVornHalDmaChannelCount == kSocUdmaChannelCount);

struct VornHalDmaChannelSlot {
    VornHalDmaCallback callback;
    void* context;
};

struct VornHalDma {
    // Primary and alternate descriptors of every channel. The controller ignores the
    // base's bits below the table's size, so the table sits on that boundary.
    alignas(kSocUdmaControlTableAlignment) SocUdmaDescriptor control_table[kSocUdmaControlTableEntries];
    VornHalDmaChannelSlot channels[kVornHalDmaChannelCount];
};

VornHalDma vorn_hal_dma;

// The descriptor holds the address of the last item, not the first, and the increment is a shift.
// With start 0x1000, count 4 and Increment32 (shift 2), the end is 0x1000 + (3 << 2) = 0x100C.
// With None, a fixed address, the end is start itself.
std::uintptr_t vorn_hal_dma_end_address(std::uintptr_t start, std::uint32_t count,
                                        VornHalDmaAddressIncrement inc) {
    if (inc == VornHalDmaAddressIncrementNone) return start;
    return start + (static_cast<std::uintptr_t>(count - 1) << inc);
}

void vorn_hal_dma_isr(void*) {
    // The done word is read once. Each set bit is cleared before its callback runs, so a cycle
    // that the callback starts raises a fresh bit instead of being wiped with the old one.
    const std::uint32_t done = soc_udma_done_status();
    for (std::uint32_t channel = 0; channel < kVornHalDmaChannelCount; channel++) {
        const std::uint32_t bit = 1u << channel;
        if ((done & bit) == 0) continue;
        soc_udma_done_clear(bit);
        const VornHalDmaChannelSlot& slot = vorn_hal_dma.channels[channel];
        // A channel with no callback still has its done bit cleared.
        if (slot.callback != nullptr) slot.callback(slot.context);
    }
}

}  // namespace

void vorn_hal_dma_init_early(void) {
    // The table is zeroed before its base is given to the controller and the controller is
    // enabled.
    std::memset(vorn_hal_dma.control_table, 0, sizeof vorn_hal_dma.control_table);
    soc_udma_set_control_base(reinterpret_cast<std::uintptr_t>(vorn_hal_dma.control_table));
    soc_udma_controller_enable(true);
    vorn_hal_interrupt_set_vector(kSocIrqUdma0, vorn_hal_dma_isr, nullptr);
    soc_nvic_set_priority(kSocIrqUdma0, kVornHalDmaIrqPriority);
    soc_nvic_enable(kSocIrqUdma0);
}

// Register before vorn_hal_dma_init_channel; a completion on an empty slot is cleared without any
// call.
void vorn_hal_dma_set_callback(std::uint32_t channel, VornHalDmaCallback callback, void* context) {
    vorn_check(channel < kVornHalDmaChannelCount);
    vorn_hal_dma.channels[channel] = {callback, context};
}

void vorn_hal_dma_init_channel(std::uint32_t channel, const VornHalDmaTransfer* transfer) {
    vorn_check(channel < kVornHalDmaChannelCount);
    vorn_check(transfer);
    // count - 1 is used in the end-address shift, so a count of 0 would wrap; it is rejected here,
    // as is any count above kSocUdmaMaxItems.
    vorn_check(transfer->count >= 1 && transfer->count <= kSocUdmaMaxItems);
    // Only the primary descriptor at index channel is written; the alternate entries keep whatever
    // they already held.
    SocUdmaDescriptor& primary = vorn_hal_dma.control_table[channel];
    primary.src_end =
        vorn_hal_dma_end_address(transfer->src_address, transfer->count, transfer->src_increment);
    primary.dst_end =
        vorn_hal_dma_end_address(transfer->dst_address, transfer->count, transfer->dst_increment);
    primary.control =
        soc_udma_control_word(static_cast<SocUdmaCycle>(transfer->type), transfer->count, transfer->src_width,
                              transfer->src_increment, transfer->dst_width, transfer->dst_increment);
    soc_udma_channel_enable(static_cast<int>(channel));
}

void vorn_hal_dma_cancel_channel(std::uint32_t channel) {
    vorn_check(channel < kVornHalDmaChannelCount);
    soc_udma_channel_disable(static_cast<int>(channel));
    // The done bit is cleared after the disable, so a completion that landed just before the
    // cancel finds no bit in the ISR and never reaches the callback.
    soc_udma_done_clear(1u << channel);
}
