// The host link as eleven channels. A service opens the record "intercom", subscribes to
// the link status, opens its channel once the status is Ok and sends with intercom_tx.
// Receive callbacks run on the intercom's receive thread: copy the payload and return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

enum IntercomChannelId : std::uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11,  // the meta channel, the service's own
};

enum IntercomStatus : std::uint8_t {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
};

struct Intercom;
struct IntercomChannel;

// The payload is valid only during the call.
typedef void (*IntercomRxCallback)(const std::uint8_t* data, std::size_t size, void* context);

// The record under which the service publishes its Intercom.
constexpr const char* kIntercomRecordName = "intercom";
// intercom_tx's timeout without limit.
constexpr std::uint32_t kIntercomWaitForever = 0xFFFFFFFFu;

// Announces the channel to the other side; blocks until the link is operating (for ever
// if synchronisation failed). A null callback makes a send-only channel.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback rx_callback, void* context);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
// The channel's handle without announcing it: for a service that must bind its objects to the channel
// before it opens it, so that no frame arrives before there is something to take it.
IntercomChannel* intercom_channel_get(Intercom* intercom, IntercomChannelId channel_id);
// True once the other side has opened the channel; false when `timeout_ticks` passed first.
bool intercom_channel_wait_until_ready(IntercomChannel* channel, std::uint32_t timeout_ticks);
const char* intercom_channel_get_name(IntercomChannelId channel_id);

// Sends `size` bytes in frames of at most 1019 once the other side has opened the
// channel; returns the bytes accepted before `timeout_ms` ran out (copied on return).
std::size_t intercom_tx(IntercomChannel* channel, const void* data, std::size_t size,
                        std::uint32_t timeout_ms);

// The link status, one IntercomStatus; subscribers hear the current value at once.
VornState* intercom_get_state(Intercom* intercom);

// Service thread "IntercomSrv".
std::int32_t intercom_srv(void* context);
