// The chip's three UARTs: USART0 (host link, DMA frames, RTS/CTS), UART1 (unused) and
// the ULP UART (the log). A serial-control thread owns the ports: a service acquires a
// port from it, and it attaches the log to the configured log port while that is free.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : std::uint8_t {
    VornHalSerialIdUsart0 = 0,
    VornHalSerialIdUart1 = 1,
    VornHalSerialIdUlpuart = 2,
    VornHalSerialIdMax = 3,  // also: no port
} VornHalSerialId;

typedef struct {
    VornHalSerialId id;
    bool in_use;
} VornHalSerialHandle;

typedef enum : std::uint8_t {
    VornHalSerialRxEventData = 1,
    VornHalSerialRxEventIdle = 2,
    VornHalSerialRxEventBreak = 4,
    VornHalSerialRxEventFrameError = 8,
    VornHalSerialRxEventNoiseError = 16,
    VornHalSerialRxEventOverrunError = 32,
} VornHalSerialRxEvent;

typedef enum : std::uint8_t {
    VornHalSerialTxEventComplete = 1,
} VornHalSerialTxEvent;

typedef enum : std::uint8_t {
    VornHalSerialDirectionNone = 0,
    VornHalSerialDirectionTx = 1,
    VornHalSerialDirectionRx = 2,
    VornHalSerialDirectionTxRx = 3,
} VornHalSerialDirection;

typedef enum : std::uint8_t {
    VornHalSerialPinTx = 0,
    VornHalSerialPinRx = 1,
    VornHalSerialPinRts = 2,
    VornHalSerialPinCts = 3,
} VornHalSerialPin;

typedef enum : std::uint8_t {
    VornHalSerialHwFlowControlNone = 0,
    VornHalSerialHwFlowControlRtsCts = 1,
} VornHalSerialHwFlowControl;

// Both callbacks may run in interrupt context: they should only signal a thread.
typedef void (*VornHalSerialRxCallback)(VornHalSerialHandle* handle, VornHalSerialRxEvent event,
                                        void* context);
typedef void (*VornHalSerialTxCallback)(VornHalSerialHandle* handle, VornHalSerialTxEvent event,
                                        void* context);

// `timeout_ms` of the polled calls: all ones waits without limit.
constexpr std::uint32_t kVornHalSerialTimeoutForever = 0xFFFFFFFFu;
// Largest DMA transfer: one host-link frame.
constexpr std::size_t kVornHalSerialDmaMaxSize = 1024;

// Serial control: once, from the Init thread; attaches the log to the ULP UART.
void vorn_hal_serial_control_init(void);
// Null if the port is already in use. A port the log sits on is taken from the log.
VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId id);
// Moves the log to port `id` (VornHalSerialIdMax: nowhere); ignored before the control exists.
void vorn_hal_serial_control_set_logging_config(VornHalSerialId id, std::uint32_t baud_rate);

// Driver. Every call takes a handle from the control; a null handle stops the system.
void vorn_hal_serial_init(VornHalSerialHandle* handle, std::uint32_t baud);
void vorn_hal_serial_deinit(VornHalSerialHandle* handle);
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, std::uint32_t baud);
void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, std::uint32_t baud);
void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle, VornHalSerialHwFlowControl mode);
// Polled: returns the bytes written before the timeout.
std::size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const void* data, std::size_t size,
                               std::uint32_t timeout_ms);
// True if the transmitter emptied before the timeout.
bool vorn_hal_serial_tx_wait_complete(VornHalSerialHandle* handle, std::uint32_t timeout_ms);
bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle);
std::uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle);
void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction);
// The line level (true = high) of one of the port's pins.
bool vorn_hal_serial_get_pin_state(VornHalSerialHandle* handle, VornHalSerialPin pin);
void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context);
void vorn_hal_serial_set_tx_callback(VornHalSerialHandle* handle, VornHalSerialTxCallback callback,
                                     void* context);
// DMA: whole blocks of 1 to 1024 bytes; completion reaches the callbacks above.
void vorn_hal_serial_dma_init(VornHalSerialHandle* handle);
void vorn_hal_serial_dma_tx(VornHalSerialHandle* handle, const void* data, std::size_t size);
void vorn_hal_serial_dma_rx_start(VornHalSerialHandle* handle, void* buffer, std::size_t size);
