/*
 * Builds and parses the two-byte meta frames, which travel on the channel id one past the last
 * user channel. Senders value-initialise an IntercomMetaFrame, so unused bytes go out as zero, and
 * push it through the shared transmit slot. The receive thread hands each meta frame to
 * intercom_meta_process_frame, which marks a channel ready on ChannelReady and does nothing for a
 * heartbeat, whose only job is to produce traffic.
 */
#include "intercom_meta.h"

#include "core/check.h"
#include "core/log.h"

namespace {

constexpr const char* kIntercomMetaTag = "IntercomMeta";

}  // namespace

void intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta) {
    // Blocks until the slot is free, so a meta frame is never dropped; taking fewer than both
    // bytes stops the firmware through vorn_check.
    std::size_t taken =
        intercom_tx_internal(intercom, IntercomChannelIdMax, meta, sizeof(*meta), VornWaitForever);
    vorn_check(taken == sizeof(*meta));
}

void intercom_meta_activate_channel(Intercom* intercom, IntercomChannelId channel_id) {
    IntercomMetaFrame meta = {};
    meta.type = IntercomMetaFrameTypeChannelReady;
    meta.channel_ready.channel_id = channel_id;
    intercom_meta_send_frame(intercom, &meta);
    vorn_log_print_format(VornLogLevelDebug, kIntercomMetaTag, "THIS side ready: %s",
                          intercom_channel_get_name(channel_id));
}

void intercom_meta_send_heartbeat(Intercom* intercom) {
    IntercomMetaFrame meta = {};
    meta.type = IntercomMetaFrameTypeHeartbeat;
    intercom_meta_send_frame(intercom, &meta);
}

void intercom_meta_handle_channel_ready(Intercom* intercom, const IntercomMetaFrameChannelReady* ready) {
    vorn_check(ready->channel_id < kIntercomChannelCount);
    intercom_channel_mark_as_ready(&intercom->channels[ready->channel_id]);
    vorn_log_print_format(VornLogLevelDebug, kIntercomMetaTag, "OTHER side ready: %s",
                          intercom_channel_get_name(static_cast<IntercomChannelId>(ready->channel_id)));
}

void intercom_meta_process_frame(Intercom* intercom, const IntercomFrame* frame) {
    vorn_assert(frame->channel_id == IntercomChannelIdMax);
    vorn_assert(frame->data_size == sizeof(IntercomMetaFrame));
    IntercomMetaFrame meta;
    // The struct is rebuilt byte by byte from the payload: byte 0 is the type, byte 1 the channel
    // id.
    meta.type = static_cast<IntercomMetaFrameType>(frame->data[0]);
    meta.channel_ready.channel_id = frame->data[1];
    switch (meta.type) {
        case IntercomMetaFrameTypeChannelReady:
            intercom_meta_handle_channel_ready(intercom, &meta.channel_ready);
            break;
        case IntercomMetaFrameTypeHeartbeat:
            break;
        default:
            // Any type byte other than 0 or 1 has no handler and stops the firmware.
            vorn_crash("Invalid IntercomMetaFrameType");
    }
}
