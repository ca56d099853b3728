// The BLE service thread: system commands from the host, GATT service processing and
// connection reports all run here. The intercom receive context only checks and copies;
// the worker hands connection changes over through a queue.
#include "ble.h"

#include <cstdlib>
#include <cstring>

#include "ble_service_base.h"
#include "ble_srv_i.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/state.h"
#include "core/vorn_string.h"
#include "intercom.h"
#include "worker/ble_worker.h"

namespace {

constexpr const char* kTag = "BLE";
// Bounds the wait for ble_lock in ble_on_custom_event. If the wait times out, the non-radio events
// of that call are logged and left unhandled.
constexpr std::uint32_t kBleLockTimeoutMs = 100;
// A system frame that arrives while the mailbox still holds an unrun frame waits up to this long
// for the lock, then is dropped.
constexpr std::uint32_t kBleMailboxTimeoutMs = 100;
constexpr std::uint32_t kBleMessageQueueLength = 4;
// Chosen: connect, disconnect and a reconnection can follow each other before the thread runs.
constexpr std::uint32_t kBleConnectionQueueLength = 4;

// Injects a header-only system request as if the host had sent it. If the mailbox is still held by
// an unrun frame, the event is raised again so a later pass retries. On success the lock stays
// held until the FrameReceived handling runs the engine and releases it.
void ble_invoke_retry_command_on_internal_event(Ble* ble, BleSystemCommand command, BleEventType retry_event,
                                                std::uint32_t timeout) {
    if (vorn_semaphore_acquire(ble->mailbox_lock, timeout) != VornStatusOk) {
        VORN_LOG_W("BLE_917", "Invoke retry");
        vorn_event_loop_set_custom_event(ble->event_loop, retry_event);
        return;
    }
    // The whole header is zeroed, so every field not set below is zero rather than left over from
    // the previous frame.
    std::memset(&ble->mailbox.header, 0, sizeof ble->mailbox.header);
    ble->mailbox.header.source = BleIntercomFrameSourceSystem;
    ble->mailbox.header.command = command;
    ble->mailbox.header.frame_type = BleIntercomFrameTypeRequest;
    vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

// Intercom receive context: check, copy, hand over.
void ble_backend_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if (ble->closed.load()) {
        VORN_LOG_W(kTag, "BLE service closed, frame of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    // A non-null result is the reason the frame is invalid. The header is read and the size bytes
    // are copied only after the check returns null.
    if (const char* reason = ble_intercom_frame_check(data, size)) {
        VORN_LOG_W(kTag, "Invalid frame dropped (%u bytes): %s", static_cast<unsigned>(size), reason);
        return;
    }
    BleIntercomFrameHeader header;
    std::memcpy(&header, data, sizeof header);
    if (header.source == BleIntercomFrameSourceSystem) {
        // The service thread, not this callback, releases the lock after the command engine has
        // run the frame, so a second system frame cannot overwrite one that has not yet run.
        if (vorn_semaphore_acquire(ble->mailbox_lock, kBleMailboxTimeoutMs) != VornStatusOk) {
            VORN_LOG_W(kTag, "Packet lost!");
            return;
        }
        std::memcpy(&ble->mailbox, data, size);
        vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
        return;
    }
    // Service frames skip the shared mailbox: the addressed service object copies the frame and
    // queues itself for the service thread.
    ble_service_process_mailbox(ble->services[header.service_index], data, size);
}

void ble_open_channel(Ble* ble) {
    // The service objects exist before the host hears of the channel: a host that sends the moment the
    // channel is announced must find its frames taken, not dropped for want of a callback.
    IntercomChannel* channel = intercom_channel_get(ble->intercom, IntercomChannelIdBle);
    for (std::size_t i = 0; i < BleServiceIndexCount; i++)
        ble->services[i] = ble_service_alloc(service_config[i], ble->message_queue, channel);
    ble->intercom_ch =
        intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_backend_intercom_rx_callback, ble);
}

// Service thread: nothing else touches the stack while these run.
void ble_radio_lend_handler(Ble* ble) {
    // Three outcomes: a lend already in place gives Busy, running BLE gives Enabled and leaves the
    // radio alone, and otherwise the worker is told the stack is lent. radio_done is released on
    // every path, so the waiting caller always wakes up.
    if (ble->radio_lent) {
        ble->radio_status = BleLendStatusBusy;
    } else if (ble_is_enabled(ble)) {
        ble->radio_status = BleLendStatusEnabled;
    } else {
        ble->radio_lent = true;
        ble_worker_set_stack_lent(true);
        ble->radio_status = BleLendStatusOk;
        VORN_LOG_I(kTag, "Radio lent to a test tool");
    }
    vorn_semaphore_release(ble->radio_done);
}

// This requires an earlier lend. If the test tool restarted the radio, the worker rebuilds the
// stack from the service objects. The count is 0 when services[0] is null, which means the channel
// was never opened and no service objects exist.
void ble_radio_return_handler(Ble* ble) {
    vorn_check(ble->radio_lent);
    if (ble->radio_restarted)
        ble_worker_restore_stack(ble->services, ble->services[0] != nullptr ? BleServiceIndexCount : 0);
    ble_worker_set_stack_lent(false);
    ble->radio_lent = false;
    VORN_LOG_I(kTag, "Radio back from the test tool");
    vorn_semaphore_release(ble->radio_done);
}

void ble_on_custom_event(std::uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // Radio events are handled before ble_lock is taken, so a lend or return never depends on that
    // lock. They are then cleared from the mask, and the call returns early when nothing else is
    // set.
    if (events & BleEventTypeRadioLend) ble_radio_lend_handler(ble);
    if (events & BleEventTypeRadioReturn) ble_radio_return_handler(ble);
    events &= ~static_cast<std::uint32_t>(BleEventTypeRadioLend | BleEventTypeRadioReturn);
    if (events == 0) return;
    if (vorn_mutex_acquire(ble->ble_lock, kBleLockTimeoutMs) != VornStatusOk) {
        VORN_LOG_W(kTag, "Unable to lock BLE");
        return;
    }
    if (events & BleEventTypeIntercomInit) ble_open_channel(ble);
    if (events & BleEventTypeIntercomDeinit)
        ble_invoke_retry_command_on_internal_event(ble, BleCommandDeinit, BleEventTypeIntercomDeinit, 100);
    if (events & BleEventTypeDeviceNameChanged)
        ble_invoke_retry_command_on_internal_event(ble, BleCommandSetDeviceName,
                                                   BleEventTypeDeviceNameChanged, 100);
    // Only one injected request fits in the mailbox at a time. Example: with both Init and Enable
    // set, Init takes the mailbox, Enable waits 100 ms, fails and raises EnableOnStart again, and
    // Enable runs after FrameReceived releases the lock.
    if (events & BleEventTypeInitOnStart)
        ble_invoke_retry_command_on_internal_event(ble, BleCommandInit, BleEventTypeInitOnStart, 100);
    if (events & BleEventTypeEnableOnStart)
        ble_invoke_retry_command_on_internal_event(ble, BleCommandEnable, BleEventTypeEnableOnStart, 100);
    // The engine reads the frame from the mailbox, so the lock taken by whoever filled it is
    // released only after the run ends.
    if (events & BleEventTypeFrameReceived) {
        ble_command_engine_run(&ble->engine, BleCommandEngineExtractFrameSourceIntercomBuffer);
        vorn_semaphore_release(ble->mailbox_lock);
    }
    // API commands come from the command buffer, so they need no mailbox lock.
    if (events & BleEventTypeApiCommand)
        ble_command_engine_run(&ble->engine, BleCommandEngineExtractFrameSourceCommandBuffer);
    vorn_mutex_release(ble->ble_lock);
}

// Each queue item is one service pointer. A get with no wait is enough because this handler runs
// when the queue signals input. The result of ble_service_process goes to the post-process
// callback only if one is set, and calloc leaves it null.
void ble_on_service_message(void* object, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    if (vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &service, 0) != VornStatusOk) {
        VORN_LOG_W(kTag, "Unable to get message from queue!");
        return;
    }
    const bool result = ble_service_process(service);
    if (ble->service_post_process_callback) ble->service_post_process_callback(service, result, ble);
}

// Unlike the custom events, this waits forever for ble_lock, so a reported connect or disconnect
// is never lost to contention. The one exception is after close, when the change is only logged.
void ble_on_connection_change(void* object, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleConnectionChange change;
    vorn_check(vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &change, 0) == VornStatusOk);
    vorn_check(vorn_mutex_acquire(ble->ble_lock, VornWaitForever) == VornStatusOk);
    if (ble->closed.load())
        VORN_LOG_W(kTag, "BLE service closed, connection change not reported");
    else
        ble_send_status(ble, change);
    vorn_mutex_release(ble->ble_lock);
}

void ble_on_intercom_status(const void* value, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // A synced link opens the channel, and any link error queues the Deinit command. The Unknown
    // status changes nothing.
    switch (*static_cast<const IntercomStatus*>(value)) {
        case IntercomStatusOk:
            vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomInit);
            break;
        case IntercomStatusErrorSync:
        case IntercomStatusErrorFraming:
        case IntercomStatusErrorTimeout:
            vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomDeinit);
            break;
        case IntercomStatusUnknown:
            break;
    }
}

Ble* ble_alloc(void) {
    // calloc zeroes every field, so closed and radio_lent start false, services and the
    // post-process callback start null.
    auto* ble = static_cast<Ble*>(std::calloc(1, sizeof(Ble)));
    ble->status = BleServiceStatusReset;
    ble->event_loop = vorn_event_loop_alloc();
    // The mailbox lock starts free (initial count 1). radio_done starts empty, so ble_radio_lend
    // blocks until a handler releases it.
    ble->mailbox_lock = vorn_semaphore_alloc(1, 1);
    ble->ble_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    ble->radio_call_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    ble->radio_done = vorn_semaphore_alloc(1, 0);
    ble->message_queue = vorn_message_queue_alloc(kBleMessageQueueLength, sizeof(BleServiceObject*));
    ble->connection_queue = vorn_message_queue_alloc(kBleConnectionQueueLength, sizeof(BleConnectionChange));
    ble_command_engine_init(&ble->engine, ble);
    vorn_event_loop_set_custom_event_callback(ble->event_loop, ble_on_custom_event, ble);
    vorn_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, VornEventLoopEventIn,
                                            ble_on_service_message, ble);
    vorn_event_loop_subscribe_message_queue(ble->event_loop, ble->connection_queue, VornEventLoopEventIn,
                                            ble_on_connection_change, ble);
    ble->error = vorn_string_alloc();
    ble->intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    vorn_state_subscribe(intercom_get_state(ble->intercom), ble_on_intercom_status, ble);
    // The record is created last, after every field and subscription is set up.
    vorn_record_create(kBleRecordName, ble);
    return ble;
}

}  // namespace

bool ble_is_enabled(Ble* ble) {
    vorn_check(ble != nullptr);
    // Only Advertising, Connectable and Connected count as enabled; every other status counts as
    // disabled.
    const BleServiceStatus status = ble->status.load();
    return status == BleServiceStatusAdvertising || status == BleServiceStatusConnectable ||
           status == BleServiceStatusConnected;
}

BleLendStatus ble_radio_lend(Ble* ble) {
    vorn_check(ble != nullptr);
    // radio_call_lock lets one caller at a time through. radio_status is read before the lock is
    // released, so the next caller cannot overwrite it first.
    vorn_check(vorn_mutex_acquire(ble->radio_call_lock, VornWaitForever) == VornStatusOk);
    vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeRadioLend);
    vorn_check(vorn_semaphore_acquire(ble->radio_done, VornWaitForever) == VornStatusOk);
    const BleLendStatus status = ble->radio_status;
    vorn_mutex_release(ble->radio_call_lock);
    return status;
}

void ble_radio_return(Ble* ble, bool restarted) {
    vorn_check(ble != nullptr);
    vorn_check(vorn_mutex_acquire(ble->radio_call_lock, VornWaitForever) == VornStatusOk);
    // This is written before the event is raised, so the return handler reads the value from this
    // call.
    ble->radio_restarted = restarted;
    vorn_event_loop_set_custom_event(ble->event_loop, BleEventTypeRadioReturn);
    vorn_check(vorn_semaphore_acquire(ble->radio_done, VornWaitForever) == VornStatusOk);
    vorn_mutex_release(ble->radio_call_lock);
}

std::int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    // The event loop is not expected to return; if it does, the thread crashes fatally.
    vorn_event_loop_run(ble->event_loop);
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
