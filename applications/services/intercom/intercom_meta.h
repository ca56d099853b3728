// Meta frames on channel 11: channel readiness and heartbeats, the link's own traffic.
#pragma once

#include <cstdint>

#include "intercom_i.h"

enum IntercomMetaFrameType : std::uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
};

// The second payload byte of a ChannelReady frame; a heartbeat carries 0 there.
struct IntercomMetaFrameChannelReady {
    std::uint8_t channel_id;
};

struct IntercomMetaFrame {
    IntercomMetaFrameType type;
    IntercomMetaFrameChannelReady channel_ready;
};

static_assert(sizeof(IntercomMetaFrame) == 2, "a meta frame's payload is two bytes");

// Both wait without limit for the transmit slot and ignore channel readiness.
void intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta);
void intercom_meta_activate_channel(Intercom* intercom, IntercomChannelId channel_id);
void intercom_meta_send_heartbeat(Intercom* intercom);
// On the receive thread, for a valid frame whose channel_id is above 10.
void intercom_meta_process_frame(Intercom* intercom, const IntercomFrame* frame);
void intercom_meta_handle_channel_ready(Intercom* intercom, const IntercomMetaFrameChannelReady* ready);
