// The receive thread: one DMA reception of a whole frame at a time into rx_frame, checked
// and handed to the channel's owner without copying.
#include "core/check.h"
#include "core/thread.h"
#include "intercom_i.h"
#include "intercom_meta.h"

namespace {

constexpr const char* kIntercomRxThreadName = "IntercomRxSrv";
constexpr std::uint32_t kIntercomRxStackSize = 2048;

// Thread-flag bits. The serial receive callback sets Frame and the state subscription sets
// LinkFailed; the thread wakes on either one.
enum IntercomRxFlag : std::uint32_t {
    IntercomRxFlagFrame = 1,
    IntercomRxFlagLinkFailed = 2,
};

// Every status other than IntercomStatusOk wakes the receive thread with LinkFailed; context is
// the VornThread passed at subscription, turned into its thread id here.
void intercom_rx_state_callback(const void* value, void* context) {
    if (*static_cast<const IntercomStatus*>(value) != IntercomStatusOk) {
        vorn_thread_flags_set(vorn_thread_get_id(static_cast<VornThread*>(context)),
                              IntercomRxFlagLinkFailed);
    }
}

void intercom_serial_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent event, void* context) {
    if (event & VornHalSerialRxEventData)
        vorn_thread_flags_set(static_cast<VornThreadId>(context), IntercomRxFlagFrame);
}

// Loops so that resuming the thread only suspends it again: once stopped, reception never
// restarts.
[[noreturn]] void intercom_rx_suspend(void) {
    for (;;) vorn_thread_suspend(vorn_thread_get_current());
}

std::int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    IntercomFrame* frame = &intercom->rx_frame;
    vorn_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback,
                                    vorn_thread_get_current_id());

    for (;;) {
        // DMA is re-armed only after the previous frame's handler has returned, so callbacks read
        // rx_frame in place and it is not overwritten while they run.
        vorn_hal_serial_dma_rx_start(intercom->serial, frame, sizeof(*frame));
        std::uint32_t flags = vorn_thread_flags_wait(IntercomRxFlagFrame | IntercomRxFlagLinkFailed,
                                                     VornFlagWaitAny, VornWaitForever);
        vorn_check(!(flags & VornFlagError));
        // A link failure wins over a frame that arrived at the same moment: that frame is not
        // parsed.
        if (flags & IntercomRxFlagLinkFailed) intercom_rx_suspend();

        if (!intercom_rx_handle_frame(intercom, frame)) intercom_rx_suspend();
    }
}

}  // namespace

bool intercom_rx_handle_frame(Intercom* intercom, const IntercomFrame* frame) {
    if (!intercom_frame_is_valid(frame)) {
        intercom_set_status(intercom, IntercomStatusErrorFraming);
        intercom_dump_frame(frame);
        return false;
    }
    // Ids below kIntercomChannelCount go synchronously to that channel's callback on this thread;
    // the one remaining valid id is meta traffic.
    if (frame->channel_id < kIntercomChannelCount) {
        intercom_channel_call_callback(&intercom->channels[frame->channel_id], frame->data, frame->data_size);
    } else {
        intercom_meta_process_frame(intercom, frame);
    }
    return true;
}

void intercom_start_rx_thread(Intercom* intercom) {
    VornThread* thread =
        vorn_thread_alloc_service(kIntercomRxThreadName, kIntercomRxStackSize, intercom_rx_thread, intercom);
    // Subscribed before the thread starts, with the VornThread itself as the callback's context.
    vorn_state_subscribe(intercom->state, intercom_rx_state_callback, thread);
    vorn_thread_start(thread);
}
