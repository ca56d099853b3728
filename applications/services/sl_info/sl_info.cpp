/*
 * Streams every property from vorn_hal_info_get to the host over the SlInfo intercom channel at
 * start-up. Each key and value pair goes out as one fixed-size frame, the last one marked, and
 * each send waits until it is done.
 */
#include "sl_info.h"

#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "intercom.h"
#include "vorn_hal_info.h"

namespace {

constexpr const char* kTag = "SlInfo";

void sl_info_copy_text(char* out, const char* text) {
    // Longer text is cut to 128 characters; the explicit NUL keeps the field terminated even then.
    std::strncpy(out, text, kSlInfoTextCapacity - 1);
    out[kSlInfoTextCapacity - 1] = '\0';
}

void sl_info_send_property(const char* key, const char* value, bool last, void* context) {
    auto* channel = static_cast<IntercomChannel*>(context);
    // Zero-initialised, so the unused bytes after each string are zero.
    SlInfoIntercomFrame frame{};
    sl_info_copy_text(frame.key, key);
    sl_info_copy_text(frame.value, value);
    frame.is_last = last ? 1 : 0;
    // A send that does not take the whole frame stops the chip.
    vorn_check(intercom_tx(channel, &frame, sizeof(frame), kIntercomWaitForever) == sizeof(frame));
}

}  // namespace

void sl_info_on_system_start(void) {
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
    VORN_LOG_D(kTag, "Sending info ...");
    vorn_hal_info_get(sl_info_send_property, '_', channel);
    VORN_LOG_D(kTag, "Info sent");
    vorn_record_close(kIntercomRecordName);
}
