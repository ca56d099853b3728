// The intercom service: synchronises USART0 once, then sends one frame at a time from
// its event loop, and owns the link status.
#include "intercom.h"

#include <cstdlib>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom_i.h"
#include "intercom_sync.h"

namespace {

constexpr const char* kIntercomTag = "Intercom";
constexpr std::uint32_t kIntercomBaudRate = 11250000;
// A frame needs under a millisecond on the wire; a transmission this late means the
// other side holds CTS and no longer reads.
constexpr std::uint32_t kIntercomTxTimeoutMs = 1000;

// Runs on each status write, and once at once on subscribing. It only raises a custom event, so
// intercom_startup_sequence runs on the event loop rather than inside whatever called
// intercom_set_status.
void intercom_state_callback(const void* value, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    vorn_event_loop_set_custom_event(intercom->event_loop, IntercomEventStatusChanged);
}

// Fires once when a frame's transmission has not completed within kIntercomTxTimeoutMs; the
// resulting status makes the startup sequence log and suspend the service.
void intercom_tx_timer_callback(void* context) {
    intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

// Completion is handed to the event loop, which stops the timer and frees the semaphore for the
// next frame.
void intercom_serial_tx_callback(VornHalSerialHandle* handle, VornHalSerialTxEvent event, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (event & VornHalSerialTxEventComplete) {
        vorn_event_loop_set_custom_event(intercom->event_loop, IntercomEventTxComplete);
    }
}

// Runs on the event loop thread, so suspending it stops all further sends and status handling; the
// loop suspends again if the thread is ever resumed.
[[noreturn]] void intercom_unrecoverable_error(Intercom* intercom) {
    vorn_log_print_format(VornLogLevelError, kIntercomTag,
                          "Unrecoverable error encountered. Suspending service...");
    for (;;) vorn_thread_suspend(vorn_thread_get_current());
}

// Runs when the status becomes Ok. The semaphore starts empty, so releasing it last is what lets
// the first intercom_tx_internal through, after the receive and heartbeat threads are running.
void intercom_begin_operation(Intercom* intercom) {
    vorn_hal_serial_set_tx_callback(intercom->serial, intercom_serial_tx_callback, intercom);
    vorn_hal_serial_dma_init(intercom->serial);
    intercom_start_rx_thread(intercom);
    intercom_start_heartbeat_thread(intercom);
    vorn_check(vorn_semaphore_release(intercom->tx_semaphore) == VornStatusOk);
}

// Each status write re-enters here through the custom event, so the sequence steps one status at a
// time: Unknown synchronises and stores Ok or ErrorSync, Ok starts operation, and each error logs
// and suspends. The error cases need no break because intercom_unrecoverable_error does not
// return.
void intercom_startup_sequence(Intercom* intercom) {
    IntercomStatus status;
    vorn_state_get(intercom->state, &status);
    switch (status) {
        case IntercomStatusUnknown:
            // Synchronisation blocks the event loop until it finishes; nothing is sent meanwhile,
            // since the semaphore is still empty.
            intercom_set_status(intercom, intercom_sync_serial(intercom->serial) ? IntercomStatusOk
                                                                                 : IntercomStatusErrorSync);
            break;
        case IntercomStatusOk:
            intercom_begin_operation(intercom);
            break;
        case IntercomStatusErrorSync:
            vorn_log_print_format(VornLogLevelError, kIntercomTag, "Failed to sync with the other side");
            intercom_unrecoverable_error(intercom);
        case IntercomStatusErrorFraming:
            vorn_log_print_format(VornLogLevelError, kIntercomTag, "Corrupt frame received");
            intercom_unrecoverable_error(intercom);
        case IntercomStatusErrorTimeout:
            vorn_log_print_format(VornLogLevelError, kIntercomTag, "Other side is not responding");
            intercom_unrecoverable_error(intercom);
        default:
            vorn_crash("Invalid IntercomStatus value");
    }
}

// Several bits can arrive together. TxComplete comes before FrameReady, so when both are set,
// stopping the old frame's timer cannot cancel the one just started for the new frame.
void intercom_custom_event_callback(std::uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & IntercomEventStatusChanged) intercom_startup_sequence(intercom);
    if (events & IntercomEventTxComplete) {
        vorn_event_loop_timer_stop(intercom->tx_timer);
        vorn_check(vorn_semaphore_release(intercom->tx_semaphore) == VornStatusOk);
    }
    // tx_frame stays unchanged while DMA reads it, because no sender can take the semaphore until
    // TxComplete releases it.
    if (events & IntercomEventFrameReady) {
        vorn_event_loop_timer_start(intercom->tx_timer, kIntercomTxTimeoutMs);
        vorn_hal_serial_dma_tx(intercom->serial, &intercom->tx_frame, sizeof(intercom->tx_frame));
    }
}

// calloc zeroes every field not set below. The record is created last, so services that open it
// find a finished object. The first status event waits until intercom_srv runs the loop.
Intercom* intercom_alloc(void) {
    auto* intercom = static_cast<Intercom*>(std::calloc(1, sizeof(Intercom)));
    intercom->event_loop = vorn_event_loop_alloc();
    intercom->tx_semaphore = vorn_semaphore_alloc(1, 0);
    intercom->tx_timer = vorn_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timer_callback,
                                                     VornEventLoopTimerTypeOnce, intercom);

    intercom->serial = vorn_hal_serial_control_acquire(VornHalSerialIdUsart0);
    vorn_check(intercom->serial);
    intercom->state = vorn_state_alloc(sizeof(IntercomStatus));

    vorn_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);

    vorn_hal_serial_init(intercom->serial, kIntercomBaudRate);
    vorn_hal_serial_set_hw_flow_control(intercom->serial, VornHalSerialHwFlowControlRtsCts);

    for (IntercomChannel& channel : intercom->channels) intercom_channel_init(&channel, intercom);

    // The subscription reports the current status at once, which schedules synchronisation.
    intercom_set_status(intercom, IntercomStatusUnknown);
    vorn_state_subscribe(intercom->state, intercom_state_callback, intercom);

    vorn_record_create(kIntercomRecordName, intercom);
    return intercom;
}

}  // namespace

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    *static_cast<IntercomStatus*>(vorn_state_acquire(intercom->state)) = status;
    vorn_state_release(intercom->state);
}

VornState* intercom_get_state(Intercom* intercom) {
    vorn_check(intercom);
    return intercom->state;
}

// Holding the semaphore gives this caller tx_frame until its transmission completes. Returns 0
// only on a semaphore timeout; otherwise it returns 1 to 1019 bytes, since intercom_tx always
// passes a nonzero size.
std::size_t intercom_tx_internal(Intercom* intercom, std::uint8_t channel_id, const void* data,
                                 std::size_t size, std::uint32_t timeout) {
    if (vorn_semaphore_acquire(intercom->tx_semaphore, timeout) != VornStatusOk) return 0;
    std::size_t taken = intercom_build_frame(&intercom->tx_frame, channel_id, data, size);
    vorn_event_loop_set_custom_event(intercom->event_loop, IntercomEventFrameReady);
    return taken;
}

// Splits the data into frames: for 2500 bytes it sends 1019, 1019 and 462. The ready wait uses the
// whole timeout, and each frame gets what is left of it, counted from the start.
std::size_t intercom_tx(IntercomChannel* channel, const void* data, std::size_t size,
                        std::uint32_t timeout_ms) {
    vorn_check(channel);
    vorn_check(data);
    vorn_check(size);

    bool forever = timeout_ms == kIntercomWaitForever;
    std::uint32_t timeout = forever ? VornWaitForever : vorn_ms_to_ticks(timeout_ms);
    // The deadline is start + timeout; time left is measured from the start so that
    // finite timeouts of 2^31 ticks and more do not read as already expired.
    const std::uint32_t start = vorn_get_tick();

    if (!intercom_channel_wait_until_ready(channel, timeout)) return 0;

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        std::uint32_t left = VornWaitForever;
        if (!forever) {
            const std::uint32_t elapsed = vorn_get_tick() - start;
            // Unsigned subtraction keeps elapsed right across a wrap of the tick counter; once the
            // timeout is reached, left is 0.
            left = elapsed < timeout ? timeout - elapsed : 0;
        }
        // The channel's index in its owner's array is its id: &channels[4] gives 4, the Cli
        // channel.
        std::uint8_t channel_id = static_cast<std::uint8_t>(channel - channel->owner->channels);
        std::size_t taken = intercom_tx_internal(channel->owner, channel_id, bytes + sent, size - sent, left);
        // A semaphore timeout ends the send, and the caller gets the bytes already framed.
        if (taken == 0) break;
        sent += taken;
    }
    return sent;
}

std::int32_t intercom_srv(void* context) {
    Intercom* intercom = intercom_alloc();
    vorn_event_loop_run(intercom->event_loop);
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
