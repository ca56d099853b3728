/*
 * Per-channel bookkeeping for the intercom. Each channel holds an owner pointer, an event-flag
 * object whose ready bit shows the other side has opened it, and an optional receive callback with
 * its context. intercom_channel_open sets the callback before announcing the channel, so frames
 * that come back find it in place. The ready bit is waited on without clearing, so once it is set
 * every later wait returns at once.
 */
#include "core/check.h"
#include "core/log.h"
#include "intercom_i.h"
#include "intercom_meta.h"

namespace {

constexpr const char* kIntercomChannelTag = "IntercomChannel";

// One entry per IntercomChannelId from Input to Debug, indexed by channel id, so the order must
// follow the enum.
constexpr const char* intercom_channel_names[kIntercomChannelCount] = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug",
};

}  // namespace

void intercom_channel_init(IntercomChannel* channel, Intercom* owner) {
    channel->owner = owner;
    channel->flags = vorn_event_flag_alloc();
}

const char* intercom_channel_get_name(IntercomChannelId channel_id) {
    vorn_assert(channel_id < kIntercomChannelCount);
    return intercom_channel_names[channel_id];
}

IntercomChannel* intercom_channel_get(Intercom* intercom, IntercomChannelId channel_id) {
    vorn_check(intercom);
    vorn_check(channel_id < kIntercomChannelCount);
    return &intercom->channels[channel_id];
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback rx_callback, void* context) {
    IntercomChannel* channel = intercom_channel_get(intercom, channel_id);
    intercom_channel_set_callback(channel, rx_callback, context);
    intercom_meta_activate_channel(intercom, channel_id);
    return channel;
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
    vorn_check(channel);
    channel->rx_callback = callback;
    channel->rx_callback_context = context;
}

bool intercom_channel_wait_until_ready(IntercomChannel* channel, std::uint32_t timeout_ticks) {
    vorn_check(channel);
    std::uint32_t flags =
        vorn_event_flag_wait(channel->flags, kIntercomChannelFlagReady, VornFlagNoClear, timeout_ticks);
    if (!(flags & VornFlagError) && (flags & kIntercomChannelFlagReady)) return true;
    // A timeout is an accepted failure, and so is a resource error when the timeout is zero and
    // the bit is not yet set; any other outcome crashes.
    vorn_check(flags == VornFlagErrorTimeout || (timeout_ticks == 0 && flags == VornFlagErrorResource));
    return false;
}

void intercom_channel_mark_as_ready(IntercomChannel* channel) {
    std::uint32_t flags = vorn_event_flag_set(channel->flags, kIntercomChannelFlagReady);
    // The returned flags must be exactly the ready bit; any other bit set on this object fails the
    // check.
    vorn_check(flags == kIntercomChannelFlagReady);
}

void intercom_channel_call_callback(IntercomChannel* channel, const std::uint8_t* data, std::size_t size) {
    // Frames for a channel with no callback, such as a send-only one, are logged and dropped.
    if (!channel->rx_callback) {
        vorn_log_print_format(VornLogLevelWarn, kIntercomChannelTag,
                              "Receive callback is NOT set, but other side is sending data");
        return;
    }
    channel->rx_callback(data, size, channel->rx_callback_context);
}
