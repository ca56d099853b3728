/*
 * Runs the service thread that turns messages on the Cli intercom channel into shell sessions. The
 * intercom's receive thread parses each message. Spawn and Disconnect become internal events in a
 * small message queue, Data payloads go into a stream buffer, and link-status errors post a Desync
 * event. The service thread's event loop takes the queued events, starts a shell on a fresh pipe
 * or tears the session down, and drains the stream into the session's pipe. When the queue is
 * full, events coalesce in two atomic overflow fields, and a custom loop event has the service
 * thread handle them after everything queued.
 */
#include <cstdlib>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_commands_common/cli_commands_common.h"
#include "cli_intercom_i.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/state.h"
#include "core/stream_buffer.h"
#include "intercom.h"

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr const char* kCliRecordName = "cli";
// Four events fit in the queue; a fifth posted before the service thread takes any goes to the
// overflow fields in cli_intercom_post_event.
constexpr std::uint32_t kCliIntercomMsgQueueLength = 4;
constexpr std::size_t kCliIntercomRxStreamSize = 4096;
constexpr std::size_t kCliIntercomRxStreamTriggerLevel = 1;
// With a session, cli_intercom_rx_append waits this many ticks per slice for stream room before
// checking the session again.
constexpr std::uint32_t kCliIntercomRxWaitSliceTicks = 100;
constexpr std::size_t kCliIntercomPipeBufferSize = 1024;
constexpr std::size_t kCliIntercomPipeTriggerLevel = 1;
constexpr const char* kCliIntercomPrompt = "917";
// Custom event bit: events wait beside the full queue.
constexpr std::uint32_t kCliIntercomCustomEventOverflow = 1;

// Gives an event's name for log lines. Every type not listed, including the two reserved Api
// types, logs as "Api".
const char* cli_intercom_event_name(std::uint8_t type) {
    switch (type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            return "ProtocolSpawn";
        case CliIntercomInternalEventTypeProtocolDisconnect:
            return "ProtocolDisconnect";
        case CliIntercomInternalEventTypeIntercomDesync:
            return "IntercomDesync";
        default:
            return "Api";
    }
}

void cli_intercom_handle_spawn(CliIntercom* instance) {
    VORN_LOG_D(kTag, "ProtocolSpawn");
    // One shell per pipe: a Spawn during a session (a host that restarted, or events
    // coalesced while the queue was full) replaces the session with a fresh one.
    if (instance->own_pipe || instance->cli_shell) {
        VORN_LOG_W(kTag, "Spawn during a session, starting a fresh one");
        cli_intercom_handle_disconnect(instance);
    }
    // Alice's side stays with the service, where the rx drain writes keystrokes and the transmit
    // worker reads output. Bob's side becomes the shell's input and output.
    const PipeSideBundle pipe = pipe_alloc(kCliIntercomPipeBufferSize, kCliIntercomPipeTriggerLevel);
    // Attaching before the shell starts means the transmit worker runs and keystrokes held in the
    // stream reach the pipe before the shell reads.
    cli_intercom_attach_own_pipe(instance, pipe.alices_side);
    instance->cli_shell =
        cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, instance->registry, nullptr);
    // The shell is told to free Bob's side on exit, so cli_intercom_handle_disconnect frees only
    // Alice's side.
    cli_shell_free_pipe_on_exit(instance->cli_shell);
    cli_shell_set_prompt(instance->cli_shell, kCliIntercomPrompt);
    cli_shell_start(instance->cli_shell);
}

// Desync tears the session down exactly like Disconnect, without the debug log. The reserved Api
// types reach default and are ignored.
void cli_intercom_handle_event(CliIntercom* instance, std::uint8_t type) {
    switch (type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            cli_intercom_handle_spawn(instance);
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            VORN_LOG_D(kTag, "ProtocolDisconnect");
            cli_intercom_handle_disconnect(instance);
            break;
        case CliIntercomInternalEventTypeIntercomDesync:
            cli_intercom_handle_disconnect(instance);
            break;
        default:
            break;
    }
}

// Takes one event without waiting. An empty queue, for example one already drained by the overflow
// callback, simply returns.
void cli_intercom_handle_queued_event(CliIntercom* instance) {
    CliIntercomInternalEvent event;
    if (vorn_message_queue_get(instance->msg_queue, &event, 0) != VornStatusOk) return;
    cli_intercom_handle_event(instance, event.type);
}

void cli_intercom_msg_queue_callback(void* object, void* context) {
    cli_intercom_handle_queued_event(static_cast<CliIntercom*>(context));
}

// The overflow holds what arrived after everything queued, so the queue goes first.
void cli_intercom_custom_event_callback(std::uint32_t events, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    if (!(events & kCliIntercomCustomEventOverflow)) return;
    while (vorn_message_queue_get_count(instance->msg_queue) > 0) cli_intercom_handle_queued_event(instance);
    // The exchange empties the slot in one step, so a protocol event posted while this one is
    // handled stays for the next custom event.
    const std::uint8_t protocol = instance->overflow_protocol.exchange(kCliIntercomNoEvent);
    if (protocol != kCliIntercomNoEvent) cli_intercom_handle_event(instance, protocol);
    if (instance->overflow_desync.exchange(false)) {
        cli_intercom_handle_event(instance, CliIntercomInternalEventTypeIntercomDesync);
    }
}

// With a session, keystrokes wait for the shell to take them (flow control towards the
// host). Without one nothing will: what does not fit is dropped, never stalling the
// link's receive thread, which serves every channel. The wait is taken in slices so a
// session that ends meanwhile does not leave the thread waiting.
void cli_intercom_rx_append(CliIntercom* instance, const std::uint8_t* data, std::size_t length) {
    // Example: a 63-byte Data payload with a session and 20 free bytes. The first send returns 20,
    // possibly after waiting a slice, and the loop sends again. If the session ends meanwhile, the
    // next pass waits 0 ticks, breaks, and the rest is dropped.
    std::size_t appended = 0;
    while (appended < length) {
        // The flag is read again each slice, because the service thread clears it at tear-down
        // while this thread may be waiting.
        const bool session = instance->session_attached.load();
        appended += vorn_stream_buffer_send(instance->intercom_rx_stream, data + appended, length - appended,
                                            session ? kCliIntercomRxWaitSliceTicks : 0);
        if (!session) break;
    }
    if (appended < length) {
        VORN_LOG_W(kTag, "No session and no room: dropped %u bytes of shell input",
                   static_cast<unsigned>(length - appended));
    }
}

void cli_intercom_rx_stream_callback(void* object, void* context) {
    cli_intercom_drain_rx_stream(static_cast<CliIntercom*>(context));
}

}  // namespace

// Decodes the status byte: 0x85 gives type 2 (Data) and length 5, so size must be 6. Type 3
// reaches default and stops the chip.
void cli_intercom_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    vorn_check(size >= 1);
    const auto type = static_cast<CliIntercomMessageType>(data[0] >> 6);
    const std::size_t length = data[0] & kCliIntercomMessagePayloadMax;
    // Exact size: a transfer with trailing or missing bytes stops the chip.
    vorn_check(size == 1 + length);
    switch (type) {
        case CliIntercomMessageTypeSpawn:
            vorn_check(length == 0);
            cli_intercom_post_event(instance, CliIntercomInternalEventTypeProtocolSpawn);
            break;
        case CliIntercomMessageTypeDisconnect:
            vorn_check(length == 0);
            cli_intercom_post_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
            break;
        case CliIntercomMessageTypeData:
            // An empty Data message is accepted and does nothing.
            if (length) cli_intercom_rx_append(instance, data + 1, length);
            break;
        default:
            vorn_check(false);
    }
}

namespace {

// Only the three error statuses post Desync; any other status is ignored here.
void cli_intercom_status_callback(const void* value, void* context) {
    const auto status = *static_cast<const IntercomStatus*>(value);
    if (status == IntercomStatusErrorSync || status == IntercomStatusErrorFraming ||
        status == IntercomStatusErrorTimeout) {
        VORN_LOG_W(kTag, "Intercom lost sync, signaling death");
        cli_intercom_post_event(static_cast<CliIntercom*>(context),
                                CliIntercomInternalEventTypeIntercomDesync);
    }
}

}  // namespace

void cli_intercom_post_event(CliIntercom* instance, CliIntercomInternalEventType type) {
    // Desync never uses the protocol slot; when the queue is full it only sets overflow_desync, so
    // repeated Desyncs collapse into one.
    const bool protocol = type == CliIntercomInternalEventTypeProtocolSpawn ||
                          type == CliIntercomInternalEventTypeProtocolDisconnect;
    // Once a protocol event waits beside the queue, later ones join it to keep their order.
    if (protocol && instance->overflow_protocol.load() != kCliIntercomNoEvent) {
        // Taken meanwhile or not, the slot now holds the newest event, handled after the queue.
        const std::uint8_t replaced = instance->overflow_protocol.exchange(type);
        // The slot is empty here when the service thread took it between the load and the
        // exchange; nothing was replaced, so there is no warning.
        if (replaced != kCliIntercomNoEvent) {
            VORN_LOG_W(kTag, "Event queue full, %s replaces %s", cli_intercom_event_name(type),
                       cli_intercom_event_name(replaced));
        }
        vorn_event_loop_set_custom_event(instance->event_loop, kCliIntercomCustomEventOverflow);
        return;
    }
    CliIntercomInternalEvent event{};
    event.type = type;
    // The put never waits, so a full queue never stalls the intercom receive thread or the status
    // callback.
    if (vorn_message_queue_put(instance->msg_queue, &event, 0) == VornStatusOk) return;
    VORN_LOG_W(kTag, "Event queue full, %s waits beside it", cli_intercom_event_name(type));
    if (protocol) {
        instance->overflow_protocol.store(type);
    } else {
        instance->overflow_desync.store(true);
    }
    vorn_event_loop_set_custom_event(instance->event_loop, kCliIntercomCustomEventOverflow);
}

std::int32_t cli_intercom_srv(void* context) {
    // Zeroed memory leaves own_pipe, cli_shell and tx_thread null, which spawn and disconnect test
    // before acting.
    auto* instance = static_cast<CliIntercom*>(calloc(1, sizeof(CliIntercom)));
    instance->overflow_protocol.store(kCliIntercomNoEvent);
    instance->overflow_desync.store(false);
    instance->session_attached.store(false);
    instance->registry = static_cast<CliRegistry*>(vorn_record_open(kCliRecordName));
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));

    // The loop and the queue exist before the channel can deliver the first message.
    instance->event_loop = vorn_event_loop_alloc();
    instance->msg_queue =
        vorn_message_queue_alloc(kCliIntercomMsgQueueLength, sizeof(CliIntercomInternalEvent));
    instance->intercom_rx_stream =
        vorn_stream_buffer_alloc(kCliIntercomRxStreamSize, kCliIntercomRxStreamTriggerLevel);
    instance->tx_data_available = vorn_semaphore_alloc(1, 0);

    instance->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_intercom_rx_callback, instance);
    vorn_state_subscribe(intercom_get_state(intercom), cli_intercom_status_callback, instance);

    vorn_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue, VornEventLoopEventIn,
                                            cli_intercom_msg_queue_callback, instance);
    vorn_event_loop_set_custom_event_callback(instance->event_loop, cli_intercom_custom_event_callback,
                                              instance);
    // The stream subscription is edge-triggered, so the callback fires when data arrives. What the
    // pipe has no room for stays in the stream until the pipe's space-freed callback drains again.
    vorn_event_loop_subscribe_stream_buffer(instance->event_loop, instance->intercom_rx_stream,
                                            VornEventLoopEventIn | VornEventLoopEventFlagEdge,
                                            cli_intercom_rx_stream_callback, instance);
    // The record is published only after every loop subscription is in place.
    vorn_record_create(kCliIntercomRecordName, instance);
    vorn_event_loop_run(instance->event_loop);
    return 0;
}
