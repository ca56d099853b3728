// The µDMA controller as far as the serial ports use it: the control table, one
// descriptor per channel and a completion callback per channel.
#pragma once

#include <cstdint>

typedef enum : std::uint8_t {
    VornHalDmaChannelSrcUsart0 = 24,
    VornHalDmaChannelDstUsart0 = 25,
    VornHalDmaChannelSrcUart1 = 26,
    VornHalDmaChannelDstUart1 = 27,
} VornHalDmaChannel;

constexpr std::uint32_t kVornHalDmaChannelCount = 32;

typedef enum : std::uint8_t {
    VornHalDmaTransferTypeStop = 0,
    VornHalDmaTransferTypeSimple = 1,
    VornHalDmaTransferTypeAuto = 2,
    VornHalDmaTransferTypePingPong = 3,
    VornHalDmaTransferTypeMemScatterGather = 4,
    VornHalDmaTransferTypeMemAltScatterGather = 5,
    VornHalDmaTransferTypePeriScatterGather = 6,
} VornHalDmaTransferType;

typedef enum : std::uint8_t {
    VornHalDmaDataWidth8 = 0,
    VornHalDmaDataWidth16 = 1,
    VornHalDmaDataWidth32 = 2,
} VornHalDmaDataWidth;

typedef enum : std::uint8_t {
    VornHalDmaAddressIncrement8 = 0,
    VornHalDmaAddressIncrement16 = 1,
    VornHalDmaAddressIncrement32 = 2,
    VornHalDmaAddressIncrementNone = 3,
} VornHalDmaAddressIncrement;

typedef struct {
    std::uintptr_t src_address;
    std::uintptr_t dst_address;
    std::uint32_t count;  // items
    VornHalDmaTransferType type;
    VornHalDmaDataWidth src_width;
    VornHalDmaAddressIncrement src_increment;
    VornHalDmaDataWidth dst_width;
    VornHalDmaAddressIncrement dst_increment;
} VornHalDmaTransfer;

// Runs in interrupt context when the channel's cycle completes.
typedef void (*VornHalDmaCallback)(void* context);

// Before the scheduler: clock, control table, controller and its interrupt.
void vorn_hal_dma_init_early(void);
void vorn_hal_dma_set_callback(std::uint32_t channel, VornHalDmaCallback callback, void* context);
// Writes the channel's descriptor and starts it.
void vorn_hal_dma_init_channel(std::uint32_t channel, const VornHalDmaTransfer* transfer);
// Stops the channel's cycle where it stands.
void vorn_hal_dma_cancel_channel(std::uint32_t channel);
