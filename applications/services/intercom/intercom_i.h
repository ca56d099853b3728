// The intercom instance as its own modules see it (service, channels, meta frames,
// receive thread, synchronisation, heartbeat).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/semaphore.h"
#include "core/state.h"
#include "intercom.h"
#include "intercom_frame.h"
#include "vorn_hal_serial.h"

constexpr std::size_t kIntercomChannelCount = IntercomChannelIdMax;

// Bit 0 of a channel's flags: the other side has opened the channel.
constexpr std::uint32_t kIntercomChannelFlagReady = 1;

// Custom event bits of the service's loop.
enum IntercomEvent : std::uint32_t {
    IntercomEventStatusChanged = 1,
    IntercomEventTxComplete = 2,
    IntercomEventFrameReady = 4,
};

struct IntercomChannel {
    Intercom* owner;
    VornEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
};

struct Intercom {
    VornEventLoop* event_loop;
    VornSemaphore* tx_semaphore;  // the single transmit slot; owns tx_frame until DMA completion
    VornEventLoopTimer* tx_timer;
    VornHalSerialHandle* serial;
    VornState* state;
    IntercomChannel channels[kIntercomChannelCount];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

void intercom_set_status(Intercom* intercom, IntercomStatus status);
// Takes the transmit slot within `timeout` ticks and frames at most 1019 bytes of `data`
// for the service thread to send; returns the bytes taken, 0 without a slot.
std::size_t intercom_tx_internal(Intercom* intercom, std::uint8_t channel_id, const void* data,
                                 std::size_t size, std::uint32_t timeout);

void intercom_channel_init(IntercomChannel* channel, Intercom* owner);
void intercom_channel_call_callback(IntercomChannel* channel, const std::uint8_t* data, std::size_t size);
void intercom_channel_mark_as_ready(IntercomChannel* channel);

void intercom_start_rx_thread(Intercom* intercom);
// The receive thread's work on one frame in rx_frame: a valid frame goes to its channel's
// owner or the meta handler; an invalid one sets IntercomStatusErrorFraming and is dumped,
// and false says reception must stop.
bool intercom_rx_handle_frame(Intercom* intercom, const IntercomFrame* frame);
void intercom_start_heartbeat_thread(Intercom* intercom);
