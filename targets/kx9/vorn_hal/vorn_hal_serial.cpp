// The UART driver: port set-up, polled transfers timed on the cycle counter, DMA
// blocks and the receive interrupt. Each port has one user at a time, so no locks.
#include "vorn_hal_serial.h"

#include "core/check.h"
#include "core/critical.h"
#include "kernel/kernel.h"
#include "soc/soc_clock.h"
#include "soc/soc_nvic.h"
#include "soc/soc_uart.h"
#include "vorn_hal_dma.h"
#include "vorn_hal_interrupt.h"
#include "vorn_hal_resources.h"

namespace {

// This is the lower bound of the accepted rates; the upper bound is SystemCoreClock / 16, e.g.
// 11.25 Mbaud at 180 MHz.
constexpr std::uint32_t kVornHalSerialBaudMin = 9600;
// The undivided rate: one bit per 16 processor clocks.
constexpr std::uint32_t kVornHalSerialOversampling = 16;
constexpr std::uint8_t kVornHalSerialIrqPriority = 10;
// Marks a port without DMA, the ULP UART; for it, cancel does nothing and dma_init refuses the
// port.
constexpr std::uint32_t kVornHalSerialNoDmaChannel = 0xFF;
// Chosen: the receive FIFO's trigger at half its depth. Byte-wise reception is interrupted
// once per eight bytes, and with flow control RTS holds the peer while half the FIFO is
// still free for the characters a peer sends before it sees RTS.
constexpr SocUartRxTrigger kVornHalSerialRxTrigger = SocUartRxTriggerHalfFull;

// Pins, DMA channels and interrupt of one port; RTS and CTS only where flow control exists.
struct VornHalSerialResources {
    SocUartId peripheral;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    // RTS and CTS always take the USART0 functions in set_hw_flow_control, so only USART0 may list
    // them.
    GpioAltFn tx_function;
    GpioAltFn rx_function;
    // The receive channel takes the UART as its source and the transmit channel takes it as its
    // destination; a port has both or neither, which is why cancel tests only rx.
    std::uint32_t dma_rx_channel;
    std::uint32_t dma_tx_channel;
};

// Indexed by VornHalSerialId, so the rows follow the id order.
const VornHalSerialResources kVornHalSerialResources[VornHalSerialIdMax] = {
    {SocUartIdUsart0, &gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts,
     GpioAltFn2USART0_TX, GpioAltFn2USART0_RX, VornHalDmaChannelSrcUsart0, VornHalDmaChannelDstUsart0},
    {SocUartIdUart1, &gpio_i_uart1_tx, &gpio_i_uart1_rx, nullptr, nullptr, GpioAltFn9UART1_TX,
     GpioAltFn6UART1_RX, VornHalDmaChannelSrcUart1, VornHalDmaChannelDstUart1},
    {SocUartIdUlpUart, &gpio_ulp_uart_tx, &gpio_ulp_uart_rx, nullptr, nullptr, GpioAltFn3ULP_UART_TX,
     GpioAltFn3ULP_UART_RX, kVornHalSerialNoDmaChannel, kVornHalSerialNoDmaChannel},
};

struct VornHalSerial {
    VornHalSerialHandle* handle;  // null while the port is not initialised
    VornHalSerialRxCallback rx_callback;
    VornHalSerialTxCallback tx_callback;
    void* rx_callback_context;
    void* tx_callback_context;
    // Set by set_baud_rate and divided by in every poll wait, so it must be set before the first
    // wait, as init does.
    std::uint32_t baud_rate;
    bool dma;  // the µDMA empties the receive FIFO, so its interrupt stays off
};

// One slot per id, zero-initialised, so every port starts uninitialised.
VornHalSerial vorn_hal_serial[VornHalSerialIdMax];

// A deadline on the 32-bit cycle counter.
struct VornHalSerialTimer {
    std::uint32_t start;
    std::uint32_t cycles;
    bool forever;
};

// Cycles are ms times the clock in kHz, e.g. 2000 ms at 180 MHz is 360,000,000; the check caps a
// finite timeout at 2^32-1 cycles, just under 23.9 s at that clock.
VornHalSerialTimer vorn_hal_serial_timer_start(std::uint32_t timeout_ms) {
    VornHalSerialTimer timer{soc_cycle_count(), 0, timeout_ms == kVornHalSerialTimeoutForever};
    if (!timer.forever) {
        const std::uint64_t cycles = std::uint64_t{timeout_ms} * (SystemCoreClock / 1000);
        vorn_check(cycles <= UINT32_MAX);
        timer.cycles = static_cast<std::uint32_t>(cycles);
    }
    return timer;
}

// Unsigned subtraction keeps the elapsed count right across one wrap of the cycle counter; a
// zero-length timer expires on its first check.
bool vorn_hal_serial_timer_expired(const VornHalSerialTimer& timer) {
    return !timer.forever && soc_cycle_count() - timer.start >= timer.cycles;
}

VornHalSerial& vorn_hal_serial_get(VornHalSerialHandle* handle) {
    vorn_check(handle);
    // Validates the handle and its id but not that the port is initialised; the next method adds
    // that.
    if (handle->id >= VornHalSerialIdMax) vorn_crash("Invalid serial id");
    return vorn_hal_serial[handle->id];
}

VornHalSerial& vorn_hal_serial_get_initialised(VornHalSerialHandle* handle) {
    VornHalSerial& serial = vorn_hal_serial_get(handle);
    // Fails for a port never initialised, and for a second handle object naming an id that is
    // already initialised.
    vorn_check(serial.handle == handle);
    return serial;
}

// No checks here: callers have already validated the handle.
SocUartId vorn_hal_serial_peripheral(VornHalSerialHandle* handle) {
    return kVornHalSerialResources[handle->id].peripheral;
}

// Busy waits poll the port once per character time (8N1: 10 bits): a received byte or
// a free FIFO slot cannot appear faster, and a two-second wait at 11.25 Mbaud stays at
// about two million polls instead of twenty.
constexpr std::uint64_t kVornHalSerialBitsPerCharacter = 10;

// Waits ceil(10e9 / baud) ns, e.g. 86806 ns at 115200 baud or 889 ns at 11.25 Mbaud.
void vorn_hal_serial_poll_wait(const VornHalSerial& serial) {
    kernel_spin_ns((kVornHalSerialBitsPerCharacter * 1000000000ull + serial.baud_rate - 1) /
                   serial.baud_rate);
}

// Loops until the UART reports no cause, so every pending cause is handled in one entry; the
// context is the port's slot, registered by init.
void vorn_hal_serial_isr(void* context) {
    auto* serial = static_cast<VornHalSerial*>(context);
    const SocUartId peripheral = vorn_hal_serial_peripheral(serial->handle);
    for (;;) {
        const SocUartCause cause = soc_uart_interrupt_cause(peripheral);
        if (cause == SocUartCauseNone) break;
        std::uint8_t event = 0;
        switch (cause) {
            case SocUartCauseRxData:
                event = VornHalSerialRxEventData;
                break;
            case SocUartCauseCharacterTimeout:
                event = VornHalSerialRxEventIdle;
                break;
            case SocUartCauseLineStatus: {
                const std::uint8_t status = soc_uart_read_line_status(peripheral);
                // An overrun is reported alone; otherwise the framing and break bits can combine
                // into one event.
                if (status & SocUartLineStatusOverrun) {
                    event = VornHalSerialRxEventOverrunError;
                } else {
                    if (status & SocUartLineStatusFramingError) event |= VornHalSerialRxEventFrameError;
                    if (status & SocUartLineStatusBreak) event |= VornHalSerialRxEventBreak;
                }
                break;
            }
            default:
                vorn_crash(VORN_CHECK_MESSAGE_FATAL);
        }
        // A line status with none of these bits yields no event, and nothing is delivered while no
        // callback is set.
        if (event != 0 && serial->rx_callback != nullptr) {
            serial->rx_callback(serial->handle, static_cast<VornHalSerialRxEvent>(event),
                                serial->rx_callback_context);
        }
    }
}

// Byte-wise reception needs a callback and no DMA; in every other case all UART interrupt sources
// are written off.
void vorn_hal_serial_update_rx_interrupt(const VornHalSerial& serial) {
    const bool byte_wise = serial.rx_callback != nullptr && !serial.dma;
    soc_uart_set_interrupt_enable(vorn_hal_serial_peripheral(serial.handle),
                                  byte_wise ? SocUartInterruptRxData | SocUartInterruptLineStatus : 0);
}

// Reports a Data event once the receive channel's completion callback runs; no line status reaches
// this path.
void vorn_hal_serial_dma_rx_done(void* context) {
    auto* handle = static_cast<VornHalSerialHandle*>(context);
    const VornHalSerial& serial = vorn_hal_serial[handle->id];
    if (serial.rx_callback != nullptr)
        serial.rx_callback(handle, VornHalSerialRxEventData, serial.rx_callback_context);
}

void vorn_hal_serial_dma_tx_done(void* context) {
    auto* handle = static_cast<VornHalSerialHandle*>(context);
    const VornHalSerial& serial = vorn_hal_serial[handle->id];
    if (serial.tx_callback != nullptr)
        serial.tx_callback(handle, VornHalSerialTxEventComplete, serial.tx_callback_context);
}

void vorn_hal_serial_dma_cancel(const VornHalSerialResources& resources) {
    if (resources.dma_rx_channel == kVornHalSerialNoDmaChannel) return;
    vorn_hal_dma_cancel_channel(resources.dma_rx_channel);
    vorn_hal_dma_cancel_channel(resources.dma_tx_channel);
}

// Both DMA starts require a buffer and a size from 1 to kVornHalSerialDmaMaxSize.
void vorn_hal_serial_dma_check(const void* data, std::size_t size) {
    vorn_check(data);
    vorn_check(size >= 1 && size <= kVornHalSerialDmaMaxSize);
}

}  // namespace

// The slot is cleared and its handle set first, because set_baud_rate and set_hw_flow_control look
// the port up as initialised.
void vorn_hal_serial_init(VornHalSerialHandle* handle, std::uint32_t baud) {
    VornHalSerial& serial = vorn_hal_serial_get(handle);
    // A second init of the same port without a deinit in between fails here.
    vorn_check(serial.handle == nullptr);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    serial = VornHalSerial{};
    serial.handle = handle;

    soc_uart_enable(resources.peripheral);
    // The divisor is worked out from the processor clock, so the port runs from it; its
    // clock multiplexer resets to the reference, which would run the line 4.5 times slower.
    soc_uart_set_clock_source(resources.peripheral, SocClockSourceSocPll);
    vorn_hal_gpio_init_ex(resources.tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          resources.tx_function);
    vorn_hal_gpio_init_ex(resources.rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, resources.rx_function);
    vorn_hal_serial_set_baud_rate(handle, baud);
    while (!soc_uart_is_enabled(resources.peripheral)) vorn_hal_serial_poll_wait(serial);
    soc_uart_set_rx_trigger(resources.peripheral, kVornHalSerialRxTrigger);
    // Starts without flow control, which also frees USART0's RTS and CTS pins from the UART
    // function.
    vorn_hal_serial_set_hw_flow_control(handle, VornHalSerialHwFlowControlNone);
    soc_uart_clear_fifos(resources.peripheral, true, true);

    const int irq = soc_uart_irq(resources.peripheral);
    // The vector gets the slot as its context; the priority is set and any stale pending request
    // is cleared before the line is enabled.
    vorn_hal_interrupt_set_vector(irq, vorn_hal_serial_isr, &serial);
    soc_nvic_set_priority(irq, kVornHalSerialIrqPriority);
    soc_nvic_clear_pending(irq);
    soc_nvic_enable(irq);
}

void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    const int irq = soc_uart_irq(resources.peripheral);
    // The interrupt line goes quiet first, so the handler cannot run on a slot being torn down;
    // zeroing the slot last nulls the handle, which lets a new init through.
    soc_nvic_disable(irq);
    soc_nvic_clear_pending(irq);
    vorn_hal_serial_dma_cancel(resources);
    soc_uart_disable(resources.peripheral);
    serial = VornHalSerial{};
}

bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, std::uint32_t baud) {
    // Only the handle is validated; the port need not be initialised. At 180 MHz this accepts 9600
    // to 11,250,000.
    vorn_hal_serial_get(handle);
    return baud >= kVornHalSerialBaudMin && baud <= SystemCoreClock / kVornHalSerialOversampling;
}

void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, std::uint32_t baud) {
    VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud));
    // 1/64 units: the integer part goes to the divisor latch, the low six bits to the
    // fractional divisor; the line format stays 8N1.
    const std::uint32_t divisor = static_cast<std::uint32_t>(std::uint64_t{SystemCoreClock} * 4 / baud);
    soc_uart_set_divisor(vorn_hal_serial_peripheral(handle), divisor);
    serial.baud_rate = baud;
}

void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle, VornHalSerialHwFlowControl mode) {
    vorn_hal_serial_get_initialised(handle);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    bool enabled = false;
    // Any mode other than these two crashes.
    switch (mode) {
        case VornHalSerialHwFlowControlNone:
            break;
        case VornHalSerialHwFlowControlRtsCts:
            enabled = true;
            break;
        default:
            vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    }
    // Only a port with RTS, USART0, touches pins; enabling on another port just sets the UART's
    // automatic flow control.
    if (resources.rts != nullptr) {
        // The UART drives RTS and samples CTS only while they carry its function.
        vorn_hal_gpio_init_ex(resources.rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                              enabled ? GpioAltFn2USART0_RTS : GpioAltFnUnused);
        vorn_hal_gpio_init_ex(resources.cts, GpioModeInput, GpioPullNo, GpioSpeedHigh,
                              enabled ? GpioAltFn2USART0_CTS : GpioAltFnUnused);
    }
    soc_uart_set_auto_flow_control(resources.peripheral, enabled);
}

// Writes byte by byte while the transmit FIFO has room. The timeout covers the whole call; when it
// expires, the call returns the count queued so far, and on success it returns size. A timeout of
// 0 returns only what fits at once.
std::size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const void* data, std::size_t size,
                               std::uint32_t timeout_ms) {
    const VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    vorn_check(data);
    vorn_check(size != 0);
    const SocUartId peripheral = vorn_hal_serial_peripheral(handle);
    const VornHalSerialTimer timer = vorn_hal_serial_timer_start(timeout_ms);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t written = 0; written < size; written++) {
        while (soc_uart_tx_fifo_free(peripheral) == 0) {
            if (vorn_hal_serial_timer_expired(timer)) return written;
            vorn_hal_serial_poll_wait(serial);
        }
        soc_uart_write(peripheral, bytes[written]);
    }
    return size;
}

bool vorn_hal_serial_tx_wait_complete(VornHalSerialHandle* handle, std::uint32_t timeout_ms) {
    const VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    const SocUartId peripheral = vorn_hal_serial_peripheral(handle);
    const VornHalSerialTimer timer = vorn_hal_serial_timer_start(timeout_ms);
    // Returns false on timeout; a transmitter that is already idle returns true without waiting.
    while (!soc_uart_tx_is_idle(peripheral)) {
        if (vorn_hal_serial_timer_expired(timer)) return false;
        vorn_hal_serial_poll_wait(serial);
    }
    return true;
}

bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle) {
    const VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    if (soc_uart_rx_is_ready(vorn_hal_serial_peripheral(handle))) return true;
    // Callers poll this in a loop: reading the status register takes line time.
    vorn_hal_serial_poll_wait(serial);
    return false;
}

// Reads without checking that a byte is there, so call rx_available first.
std::uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle) {
    vorn_hal_serial_get_initialised(handle);
    return soc_uart_read(vorn_hal_serial_peripheral(handle));
}

void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    vorn_hal_serial_get_initialised(handle);
    // Direction is a bit mask, so both FIFOs can be cleared in one call.
    soc_uart_clear_fifos(vorn_hal_serial_peripheral(handle), (direction & VornHalSerialDirectionTx) != 0,
                         (direction & VornHalSerialDirectionRx) != 0);
}

bool vorn_hal_serial_get_pin_state(VornHalSerialHandle* handle, VornHalSerialPin pin) {
    vorn_hal_serial_get_initialised(handle);
    vorn_check(pin <= VornHalSerialPinCts);
    // The cast requires VornHalSerialPin and SocUartPin to share values up to Cts.
    return soc_uart_pin_level(vorn_hal_serial_peripheral(handle), static_cast<SocUartPin>(pin));
}

// A null callback is allowed and turns byte-wise receive interrupts off; the pair and the
// interrupt enable change together under a critical section, so the handler never sees them
// mismatched.
void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context) {
    VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    __VornCriticalInfo critical = __vorn_critical_enter();
    serial.rx_callback = callback;
    serial.rx_callback_context = context;
    vorn_hal_serial_update_rx_interrupt(serial);
    __vorn_critical_exit(critical);
}

// Only DMA transmit completion calls this callback; polled tx never does.
void vorn_hal_serial_set_tx_callback(VornHalSerialHandle* handle, VornHalSerialTxCallback callback,
                                     void* context) {
    VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    __VornCriticalInfo critical = __vorn_critical_enter();
    serial.tx_callback = callback;
    serial.tx_callback_context = context;
    __vorn_critical_exit(critical);
}

// Cancels any running transfers before the completion callbacks change, with the handle as their
// context; setting dma turns the receive interrupt off, and it stays set until deinit clears the
// slot.
void vorn_hal_serial_dma_init(VornHalSerialHandle* handle) {
    VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    vorn_check(resources.dma_rx_channel != kVornHalSerialNoDmaChannel);
    __VornCriticalInfo critical = __vorn_critical_enter();
    vorn_hal_serial_dma_cancel(resources);
    vorn_hal_dma_set_callback(resources.dma_rx_channel, vorn_hal_serial_dma_rx_done, handle);
    vorn_hal_dma_set_callback(resources.dma_tx_channel, vorn_hal_serial_dma_tx_done, handle);
    serial.dma = true;
    vorn_hal_serial_update_rx_interrupt(serial);
    __vorn_critical_exit(critical);
}

void vorn_hal_serial_dma_tx(VornHalSerialHandle* handle, const void* data, std::size_t size) {
    const VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    vorn_check(serial.dma);
    vorn_hal_serial_dma_check(data, size);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    // The memory side steps one byte at a time while the UART data register stays fixed; the
    // buffer must stay valid until the transmit callback reports Complete.
    const VornHalDmaTransfer transfer = {
        reinterpret_cast<std::uintptr_t>(data),
        soc_uart_data_register(resources.peripheral),
        static_cast<std::uint32_t>(size),
        VornHalDmaTransferTypeSimple,
        VornHalDmaDataWidth8,
        VornHalDmaAddressIncrement8,
        VornHalDmaDataWidth8,
        VornHalDmaAddressIncrementNone,
    };
    vorn_hal_dma_init_channel(resources.dma_tx_channel, &transfer);
}

void vorn_hal_serial_dma_rx_start(VornHalSerialHandle* handle, void* buffer, std::size_t size) {
    const VornHalSerial& serial = vorn_hal_serial_get_initialised(handle);
    vorn_check(serial.dma);
    vorn_hal_serial_dma_check(buffer, size);
    const VornHalSerialResources& resources = kVornHalSerialResources[handle->id];
    // Mirrors the transmit set-up: the fixed data register feeds a buffer stepped one byte at a
    // time, and completion reports a Data event to the receive callback.
    const VornHalDmaTransfer transfer = {
        soc_uart_data_register(resources.peripheral),
        reinterpret_cast<std::uintptr_t>(buffer),
        static_cast<std::uint32_t>(size),
        VornHalDmaTransferTypeSimple,
        VornHalDmaDataWidth8,
        VornHalDmaAddressIncrementNone,
        VornHalDmaDataWidth8,
        VornHalDmaAddressIncrement8,
    };
    vorn_hal_dma_init_channel(resources.dma_rx_channel, &transfer);
}
