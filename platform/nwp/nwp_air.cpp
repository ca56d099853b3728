// The station's data frames: out to the air's listener, in through the driver's event
// thread to the application.
#include "nwp/nwp_air.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "nwp_air_internal.h"
#include "nwp_driver.h"
#include "nwp_wifi.h"
#include "sl_si91x_host_interface.h"

// The application's view of a received frame: `data` points just past the two-byte length prefix
// and `length` is the frame's own length, not the padded buffer's, so a 42-byte frame reads as 42
// bytes while 60 stay readable.
struct sl_wifi_buffer_s {
    std::uint8_t* data;
    std::uint16_t length;
};

namespace {

// Every receive buffer holds at least this many bytes (zeros past the frame).
constexpr std::size_t kNwpAirBufferMin = 60;

// The station's air state, shared by the transmit path on the firmware thread and the delivery
// path on the event thread.
struct NwpAir {
    std::function<void(const std::vector<std::uint8_t>&)> listener;
    bool reflect_multicast = true;
    NwpAirCounters counters{};
};

NwpAir g_air;

bool nwp_air_length_ok(std::size_t length) {
    return length >= kNwpAirFrameMin && length <= kNwpAirFrameMax;
}

// Driver context: the frame's length travels beside the padded bytes.
void nwp_air_deliver(std::vector<std::uint8_t>& buffer) {
    // Association is checked again at delivery, because it can end between posting and the event
    // thread's turn; such frames count as dropped.
    if (!nwp_wifi_associated()) {
        EngineHostScope host;
        g_air.counters.dropped++;
        return;
    }
    // The prefix is copied out rather than read through a cast, since the vector's bytes carry no
    // alignment promise.
    std::uint16_t length = 0;
    std::memcpy(&length, buffer.data(), sizeof length);
    sl_wifi_buffer_s frame{buffer.data() + sizeof length, length};
    {
        EngineHostScope host;
        g_air.counters.received++;
    }
    // The application sees the frame only during this call; the buffer is the queued event's
    // vector, which the event thread releases afterwards.
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &frame);
}

void nwp_air_post(const std::uint8_t* frame, std::size_t length) {
    nwp_driver_set_frame_handler(nwp_air_deliver);
    // Padding example: a 42-byte frame gives 2 + max(42, 60) = 62 bytes, prefix 42, then 18 zeros
    // after the frame.
    std::vector<std::uint8_t> buffer(sizeof(std::uint16_t) + std::max(length, kNwpAirBufferMin));
    const auto length16 = static_cast<std::uint16_t>(length);
    std::memcpy(buffer.data(), &length16, sizeof length16);
    std::memcpy(buffer.data() + sizeof length16, frame, length);
    nwp_driver_post_frame(std::move(buffer));
}

}  // namespace

void nwp_air_set_listener(std::function<void(const std::vector<std::uint8_t>&)> listener) {
    g_air.listener = std::move(listener);
}

// Only length 0 and oversize frames are refused here; short frames pass and are padded. True means
// queued, not delivered.
bool nwp_air_receive(const std::uint8_t* frame, std::size_t length) {
    if (!nwp_wifi_associated() || length == 0 || length > kNwpAirFrameMax) {
        g_air.counters.dropped++;
        return false;
    }
    nwp_air_post(frame, length);
    return true;
}

void nwp_air_set_reflect_multicast(bool reflect) {
    g_air.reflect_multicast = reflect;
}

NwpAirCounters nwp_air_counters() {
    return g_air.counters;
}

sl_status_t nwp_air_transmit(const void* data, std::uint16_t length) {
    if (!nwp_air_length_ok(length)) return SL_STATUS_INVALID_PARAMETER;
    EngineHostScope host;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::vector<std::uint8_t> frame(bytes, bytes + length);
    g_air.counters.sent++;
    if (g_air.listener) g_air.listener(frame);
    // The group bit of the destination address marks multicast; such frames come back through the
    // receive path unless reflection is off.
    const bool multicast = (bytes[0] & 0x01) != 0;
    if (multicast && g_air.reflect_multicast) nwp_air_post(frame.data(), frame.size());
    return SL_STATUS_OK;
}

// The SDK's default: an application without a network layer drops what it receives.
extern "C" __attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t,
                                                                              sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}

extern "C" void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                               uint16_t* data_length) {
    // An offset equal to the length returns a valid end pointer with length 0; a larger offset
    // returns null.
    if (!buffer || offset > buffer->length) {
        if (data_length) *data_length = 0;
        return nullptr;
    }
    if (data_length) *data_length = static_cast<std::uint16_t>(buffer->length - offset);
    return buffer->data + offset;
}
