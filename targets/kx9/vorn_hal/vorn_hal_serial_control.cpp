// The serial-control thread: every change of port ownership and of the log's port
// happens on it, one request at a time, in request order.
#include <cstdlib>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "vorn_hal_serial.h"

namespace {

constexpr std::uint32_t kVornHalSerialControlQueueLength = 8;
constexpr std::uint32_t kVornHalSerialControlStackSize = 512;
// The rate at which init attaches the log to the ULP UART.
constexpr std::uint32_t kVornHalSerialLogBaudRate = 230400;
// Bounds checked by set_logging_config on every call; 4000001 halts the chip.
constexpr std::uint32_t kVornHalSerialLogBaudMin = 9600;
constexpr std::uint32_t kVornHalSerialLogBaudMax = 4000000;
// The one bit the control thread sets on a request's event flag once its handler has run.
constexpr std::uint32_t kVornHalSerialControlDoneBit = 1u << 0;

// Values index kVornHalSerialControlHandlers; the thread checks that a type is at most Logging
// before it indexes.
typedef enum : std::uint8_t {
    VornHalSerialControlMessageTypeStop = 0,
    VornHalSerialControlMessageTypeAcquire = 1,
    VornHalSerialControlMessageTypeRelease = 2,
    VornHalSerialControlMessageTypeIsInUse = 3,
    VornHalSerialControlMessageTypeLogging = 4,
} VornHalSerialControlMessageType;

// Read by handle_logging from the requester's stack, which stays valid because the requester
// blocks until the request is done.
struct VornHalSerialControlMessageInputLogging {
    VornHalSerialId id;
    std::uint32_t baud_rate;
};

// 16 bytes with the chip's 32-bit pointers.
struct VornHalSerialControlMessage {
    VornHalSerialControlMessageType type;
    // Set with the done bit after the handler returns; input and output point into the blocked
    // requester's stack.
    VornEventFlag* api_lock;
    const void* input;
    void* output;
};

struct VornHalSerialControl {
    // Indexed by port id; init sets handles[id].id to id, so a handle's id and its slot agree.
    VornHalSerialHandle handles[VornHalSerialIdMax];
    VornMessageQueue* queue;
    VornThread* thread;
    // VornHalSerialIdMax here means the log is configured to go nowhere.
    VornHalSerialId log_config_serial_id;
    std::uint32_t log_config_serial_baud_rate;
    // Kept so that detach removes exactly the handler that attach added.
    VornLogHandler log_handler;
    // The port now carrying the log, or null while the log is detached.
    VornHalSerialHandle* log_serial;
};

// Null until init; acquire halts and set_logging_config returns early while it is null.
VornHalSerialControl* vorn_hal_serial_control = nullptr;

// Log sink: context is the handle given at attach; each write waits for the port without a time
// limit.
void vorn_hal_serial_control_log_write(const std::uint8_t* data, std::size_t size, void* context) {
    vorn_hal_serial_tx(static_cast<VornHalSerialHandle*>(context), data, size, kVornHalSerialTimeoutForever);
}

void vorn_hal_serial_control_log_detach(VornHalSerialControl* control) {
    if (control->log_serial == nullptr) return;
    // The handler goes before the deinit, so no log write reaches a port that is no longer set up.
    vorn_log_remove_handler(control->log_handler);
    vorn_hal_serial_deinit(control->log_serial);
    control->log_serial = nullptr;
}

// A rate change on the same port also goes through a detach: the port is set up anew.
void vorn_hal_serial_control_log_attach(VornHalSerialControl* control, VornHalSerialHandle* handle) {
    // Deinit of the old port first lets the same handle be initialised again; the driver halts on
    // a second init without it.
    vorn_hal_serial_control_log_detach(control);
    vorn_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler = VornLogHandler{vorn_hal_serial_control_log_write, handle};
    control->log_serial = handle;
    vorn_log_add_handler(control->log_handler);
}

// Runs on the control thread; input is the id, already checked below VornHalSerialIdMax by
// acquire, and output is the caller's handle pointer.
void vorn_hal_serial_control_handle_acquire(VornHalSerialControl* control, const void* input, void* output) {
    const auto id = *static_cast<const VornHalSerialId*>(input);
    auto** result = static_cast<VornHalSerialHandle**>(output);
    VornHalSerialHandle* handle = &control->handles[id];
    if (handle->in_use) {
        *result = nullptr;
        return;
    }
    // Detaching deinitialises the port, so the new owner can init it at its own rate.
    if (control->log_serial == handle) vorn_hal_serial_control_log_detach(control);
    handle->in_use = true;
    *result = handle;
}

void vorn_hal_serial_control_handle_logging(VornHalSerialControl* control, const void* input, void*) {
    const auto* logging = static_cast<const VornHalSerialControlMessageInputLogging*>(input);
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    // Example: the log is asked onto USART0 while USART0 is owned; the else branch runs and the
    // log goes nowhere.
    if (logging->id < VornHalSerialIdMax && !control->handles[logging->id].in_use) {
        vorn_hal_serial_control_log_attach(control, &control->handles[logging->id]);
    } else {
        vorn_hal_serial_control_log_detach(control);
    }
}

typedef void (*VornHalSerialControlHandler)(VornHalSerialControl* control, const void* input, void* output);

// Only acquisition and the log's port are ever requested on this device.
const VornHalSerialControlHandler kVornHalSerialControlHandlers[] = {
    nullptr, vorn_hal_serial_control_handle_acquire, nullptr, nullptr, vorn_hal_serial_control_handle_logging,
};

// Serves one request at a time and never returns; a type whose handler slot is null halts the chip
// at the check below.
std::int32_t vorn_hal_serial_control_thread(void* context) {
    auto* control = static_cast<VornHalSerialControl*>(context);
    for (;;) {
        VornHalSerialControlMessage message;
        vorn_check(vorn_message_queue_get(control->queue, &message, VornWaitForever) == VornStatusOk);
        vorn_check(message.type <= VornHalSerialControlMessageTypeLogging);
        const VornHalSerialControlHandler handler = kVornHalSerialControlHandlers[message.type];
        vorn_check(handler);
        handler(control, message.input, message.output);
        if (message.api_lock != nullptr) vorn_event_flag_set(message.api_lock, kVornHalSerialControlDoneBit);
    }
}

// Sends a request and blocks until the control thread has run it.
void vorn_hal_serial_control_request(VornHalSerialControlMessageType type, const void* input, void* output) {
    // A fresh event flag per request, freed only after the wait, so no other request can set it.
    VornHalSerialControlMessage message = {type, vorn_event_flag_alloc(), input, output};
    vorn_check(vorn_message_queue_put(vorn_hal_serial_control->queue, &message, VornWaitForever) ==
               VornStatusOk);
    vorn_event_flag_wait(message.api_lock, kVornHalSerialControlDoneBit, VornFlagWaitAny, VornWaitForever);
    vorn_event_flag_free(message.api_lock);
}

}  // namespace

void vorn_hal_serial_control_init(void) {
    vorn_check(vorn_hal_serial_control == nullptr);
    // calloc zeroes the struct, so log_serial starts null and the first detach is a no-op.
    auto* control = static_cast<VornHalSerialControl*>(std::calloc(1, sizeof(VornHalSerialControl)));
    for (std::uint8_t id = 0; id < VornHalSerialIdMax; id++) {
        control->handles[id] = VornHalSerialHandle{static_cast<VornHalSerialId>(id), false};
    }
    control->queue =
        vorn_message_queue_alloc(kVornHalSerialControlQueueLength, sizeof(VornHalSerialControlMessage));
    control->thread = vorn_thread_alloc_service("SerialControlDriver", kVornHalSerialControlStackSize,
                                                vorn_hal_serial_control_thread, control);
    vorn_thread_set_priority(control->thread, VornThreadPriorityHighest);
    // Set before the thread starts, so no log port is configured until the request at the end of
    // init.
    control->log_config_serial_id = VornHalSerialIdMax;
    // Published before the logging request below, which would otherwise return early.
    vorn_hal_serial_control = control;
    vorn_thread_start(control->thread);
    // Blocks until the control thread has attached the log to the ULP UART.
    vorn_hal_serial_control_set_logging_config(VornHalSerialIdUlpuart, kVornHalSerialLogBaudRate);
}

VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId id) {
    vorn_check(vorn_hal_serial_control);
    vorn_check(id < VornHalSerialIdMax);
    VornHalSerialHandle* handle = nullptr;
    vorn_hal_serial_control_request(VornHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void vorn_hal_serial_control_set_logging_config(VornHalSerialId id, std::uint32_t baud_rate) {
    // VornHalSerialIdMax passes here, meaning no port; the baud range is checked even before the
    // control exists.
    vorn_check(id <= VornHalSerialIdMax);
    vorn_check(baud_rate >= kVornHalSerialLogBaudMin && baud_rate <= kVornHalSerialLogBaudMax);
    if (vorn_hal_serial_control == nullptr) return;
    if (id < VornHalSerialIdMax) {
        // Only a real port can be asked whether it supports the rate.
        vorn_check(vorn_hal_serial_is_baud_rate_supported(&vorn_hal_serial_control->handles[id], baud_rate));
    }
    const VornHalSerialControlMessageInputLogging input = {id, baud_rate};
    vorn_hal_serial_control_request(VornHalSerialControlMessageTypeLogging, &input, nullptr);
}
