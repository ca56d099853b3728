// One host session's plumbing: keystrokes from the link into the pipe, shell output from
// the pipe to the link on the transmit worker, and the tear-down.
#include <algorithm>

#include "cli/shell/cli_shell.h"
#include "cli_intercom_i.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"
#include "intercom.h"

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr const char* kCliIntercomTxThreadName = "CliIntercomTx";
constexpr std::uint32_t kCliIntercomTxStackSize = 1024;
// The worker looks at tx_shutdown at least this often.
constexpr std::uint32_t kCliIntercomTxPollTicks = 100;
constexpr std::uint32_t kCliIntercomTxDataTimeoutMs = 2000;
constexpr std::uint32_t kCliIntercomTxDisconnectTimeoutMs = 100;
// Each drain pass copies through a stack buffer of this size, moving min(held, room, 126) bytes.
constexpr std::size_t kCliIntercomDrainChunk = 126;

// Sends the pipe's output in Data messages of at most 63 bytes: 150 bytes go out as 63, 63 and 24.
// On shutdown the worker sends one Disconnect message with a short timeout. If a send fails during
// shutdown it exits quietly. Any other failed send posts a Disconnect event and exits without
// sending the Disconnect message.
std::int32_t cli_intercom_tx_thread(void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    while (!instance->tx_shutdown) {
        // The timeout bounds how long a shutdown request can go unseen when no release arrives.
        vorn_semaphore_acquire(instance->tx_data_available, kCliIntercomTxPollTicks);
        if (instance->tx_shutdown) break;
        while (!instance->tx_shutdown) {
            const std::size_t n =
                std::min(pipe_bytes_available(instance->own_pipe), kCliIntercomMessagePayloadMax);
            if (n == 0) break;
            std::uint8_t message[1 + kCliIntercomMessagePayloadMax];
            message[0] = cli_intercom_message_status(CliIntercomMessageTypeData, n);
            vorn_check(pipe_receive(instance->own_pipe, message + 1, n) == n);
            if (intercom_tx(instance->intercom_ch, message, 1 + n, kCliIntercomTxDataTimeoutMs) != 1 + n) {
                if (instance->tx_shutdown) return 0;
                VORN_LOG_E(kTag, "TX failed, disconnecting");
                cli_intercom_post_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
                return 0;
            }
        }
    }
    const std::uint8_t disconnect = cli_intercom_message_status(CliIntercomMessageTypeDisconnect, 0);
    intercom_tx(instance->intercom_ch, &disconnect, sizeof disconnect, kCliIntercomTxDisconnectTimeoutMs);
    return 0;
}

// Runs on the service loop: each edge of new shell output wakes the worker for one or more full
// drain passes.
void cli_intercom_pipe_data_arrived(PipeSide* pipe, void* context) {
    vorn_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

// Freed pipe room lets held keystrokes move on. With the receive thread waiting in
// cli_intercom_rx_append, this forms flow control back to the host.
void cli_intercom_pipe_space_freed(PipeSide* pipe, void* context) {
    cli_intercom_drain_rx_stream(static_cast<CliIntercom*>(context));
}

// A broken pipe ends the session with the same tear-down as a host Disconnect.
void cli_intercom_pipe_broken(PipeSide* pipe, void* context) {
    cli_intercom_handle_disconnect(static_cast<CliIntercom*>(context));
}

}  // namespace

void cli_intercom_attach_own_pipe(CliIntercom* instance, PipeSide* pipe) {
    instance->own_pipe = pipe;
    // Set before the worker starts, so from now on the receive thread waits for room instead of
    // dropping keystrokes.
    instance->session_attached.store(true);
    pipe_attach_to_event_loop(pipe, instance->event_loop);
    pipe_set_callback_context(pipe, instance);
    pipe_set_data_arrived_callback(pipe, cli_intercom_pipe_data_arrived, VornEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, cli_intercom_pipe_space_freed, VornEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, cli_intercom_pipe_broken, VornEventLoopEventFlagEdge);

    // Cleared before the thread starts, because the worker tests it before its first wait.
    instance->tx_shutdown = false;
    instance->tx_thread = vorn_thread_alloc_ex(kCliIntercomTxThreadName, kCliIntercomTxStackSize,
                                               cli_intercom_tx_thread, instance);
    vorn_thread_start(instance->tx_thread);
    // Moves keystrokes that arrived without a session into the new pipe, then wakes the worker for
    // a first pass over anything already queued for output.
    cli_intercom_drain_rx_stream(instance);
    vorn_semaphore_release(instance->tx_data_available);
}

// Keystrokes that arrive without a session wait in the stream for the next one.
void cli_intercom_drain_rx_stream(CliIntercom* instance) {
    // Without a session the bytes stay in the stream for the next one.
    if (!instance->own_pipe) return;
    for (;;) {
        const std::size_t held = vorn_stream_buffer_bytes_available(instance->intercom_rx_stream);
        const std::size_t room = pipe_spaces_available(instance->own_pipe);
        const std::size_t n = std::min({held, room, kCliIntercomDrainChunk});
        if (n == 0) return;
        std::uint8_t chunk[kCliIntercomDrainChunk];
        vorn_check(vorn_stream_buffer_receive(instance->intercom_rx_stream, chunk, n, 0) == n);
        pipe_send(instance->own_pipe, chunk, n);
    }
}

// The order matters. The flag is cleared first so the receive thread stops waiting. The worker is
// joined before the pipe is freed, because it reads own_pipe. Held keystrokes are discarded, and
// the shell is joined last. With no session, every step but the discard is skipped.
void cli_intercom_handle_disconnect(CliIntercom* instance) {
    // From here keystrokes no longer wait for room: nobody is going to make it.
    instance->session_attached.store(false);
    if (instance->tx_thread) {
        instance->tx_shutdown = true;
        vorn_semaphore_release(instance->tx_data_available);
        // The join returns once the worker sees tx_shutdown, woken by the release above, and has
        // sent its Disconnect message.
        vorn_thread_join(instance->tx_thread);
        vorn_thread_free(instance->tx_thread);
        instance->tx_thread = nullptr;
    }
    if (instance->own_pipe) {
        pipe_detach_from_event_loop(instance->own_pipe);
        pipe_free(instance->own_pipe);
        instance->own_pipe = nullptr;
    }
    std::uint8_t discard[64];
    while (vorn_stream_buffer_receive(instance->intercom_rx_stream, discard, sizeof discard, 0) > 0) {
    }
    if (instance->cli_shell) {
        cli_shell_join(instance->cli_shell);
        cli_shell_free(instance->cli_shell);
        instance->cli_shell = nullptr;
    }
}
