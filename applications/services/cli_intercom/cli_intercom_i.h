// The service's instance and the pieces shared by its two halves: event handling
// (cli_intercom.cpp) and the session plumbing (cli_intercom_session.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cli_intercom.h"

struct CliRegistry;
struct CliShell;
struct IntercomChannel;
struct PipeSide;
struct VornEventLoop;
struct VornMessageQueue;
struct VornSemaphore;
struct VornStreamBuffer;
struct VornThread;

enum CliIntercomInternalEventType : std::uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    // Reserved for local requests to open or join a session; nothing produces them.
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
};

struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    std::uint8_t reserved[19];
};
static_assert(sizeof(CliIntercomInternalEvent) == 20);

// No event waiting beside the queue.
constexpr std::uint8_t kCliIntercomNoEvent = 0xFF;

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    VornMessageQueue* msg_queue;
    VornStreamBuffer* intercom_rx_stream;
    VornEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    VornThread* tx_thread;
    VornSemaphore* tx_data_available;
    volatile bool tx_shutdown;
    // Whether a session's pipe is attached (written by the service thread, read by the
    // intercom receive thread to decide whether keystrokes may wait for room).
    std::atomic<bool> session_attached;
    // Events that found the queue full: the latest protocol event and whether the link
    // died. A tear-down can take seconds while the host keeps sending, so these coalesce
    // instead of stopping the chip; the service thread takes them after the queue.
    std::atomic<std::uint8_t> overflow_protocol;
    std::atomic<bool> overflow_desync;
};

// The Cli channel's receive callback, on the intercom's receive thread: one message per
// transfer; malformed ones stop the chip.
void cli_intercom_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context);

// Any thread: queues the event for the service thread.
void cli_intercom_post_event(CliIntercom* instance, CliIntercomInternalEventType type);

// Service thread only.
void cli_intercom_attach_own_pipe(CliIntercom* instance, PipeSide* pipe);
void cli_intercom_drain_rx_stream(CliIntercom* instance);
void cli_intercom_handle_disconnect(CliIntercom* instance);
