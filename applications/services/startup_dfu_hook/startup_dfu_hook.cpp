// Runs on its own short-lived hook thread; the input and intercom callbacks only set
// thread flags on it.
#include "startup_dfu_hook.h"

#include <cstdint>

#include "core/base.h"
#include "core/check.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "input/input.h"
#include "intercom.h"
#include "status_lights/status_lights.h"

namespace {

// Warn goes to Enter if 3 s pass with no flag, and to Abort if Start is released or the link comes
// up; Enter goes to Abort once the link is up; Abort turns the lights off and goes to Exit.
enum StartupDfuHookState : std::uint8_t {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
};

// Flag bits set by the callbacks on the hook thread, then waited on by startup_dfu_hook_run.
constexpr std::uint32_t kStartupDfuHookFlagStartReleased = 1;
constexpr std::uint32_t kStartupDfuHookFlagLinkUp = 2;
constexpr std::uint32_t kStartupDfuHookWarnMs = 3000;
constexpr Color kStartupDfuHookWarnColor = {0, 165, 255, 255};  // orange
constexpr Color kStartupDfuHookEnterColor = {0, 0, 255, 255};   // red
constexpr Color kStartupDfuHookOffColor = {0, 0, 0, 255};

struct StartupDfuHook {
    Input* input;
    Intercom* intercom;
    StatusLights* status_lights;
    VornPubSub* input_events;
    VornPubSubSubscription* input_events_subscription;
    VornStateSub* intercom_state_subscription;
};

void startup_dfu_hook_on_input_event(const void* message, void* context) {
    const auto* event = static_cast<const InputCommonEvent*>(message);
    // Only a release of the Start button counts; presses and other devices are ignored.
    if (event->device == InputDeviceButton && event->button_event.button == InputButtonStart &&
        event->button_event.action == InputActionRelease)
        vorn_thread_flags_set(context, kStartupDfuHookFlagStartReleased);
}

void startup_dfu_hook_on_intercom_status(const void* value, void* context) {
    // Only the Ok status sets the flag; any other status is ignored.
    if (*static_cast<const IntercomStatus*>(value) == IntercomStatusOk)
        vorn_thread_flags_set(context, kStartupDfuHookFlagLinkUp);
}

// True when the wait ended by a flag, false by its timeout.
bool startup_dfu_hook_wait(std::uint32_t flags, std::uint32_t timeout) {
    const std::uint32_t result = vorn_thread_flags_wait(flags, VornFlagWaitAny, timeout);
    // A timeout is tested first; any other error result stops the chip.
    if (result == VornFlagErrorTimeout) return false;
    vorn_check(!(result & VornFlagError));
    return true;
}

void startup_dfu_hook_run(StartupDfuHook* hook) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    for (;;) {
        switch (state) {
            case StartupDfuHookStateDfuWarn:
                status_lights_run_preset(hook->status_lights, StatusLightsPresetBlink,
                                         kStartupDfuHookWarnColor);
                // Example: Start held at boot and released after 1 s goes to Abort with the lights
                // off. If it is still held after 3000 ms with no link, the state becomes Enter,
                // shown as static red.
                state = startup_dfu_hook_wait(kStartupDfuHookFlagStartReleased | kStartupDfuHookFlagLinkUp,
                                              kStartupDfuHookWarnMs)
                            ? StartupDfuHookStateAbort
                            : StartupDfuHookStateDfuEnter;
                break;
            case StartupDfuHookStateDfuEnter:
                status_lights_run_preset(hook->status_lights, StatusLightsPresetStaticColor,
                                         kStartupDfuHookEnterColor);
                // The result is ignored: with no timeout only the link flag can end this wait, and
                // a later Start release no longer matters.
                startup_dfu_hook_wait(kStartupDfuHookFlagLinkUp, VornWaitForever);
                state = StartupDfuHookStateAbort;
                break;
            case StartupDfuHookStateAbort:
                status_lights_run_preset(hook->status_lights, StatusLightsPresetOff, kStartupDfuHookOffColor);
                state = StartupDfuHookStateExit;
                break;
            case StartupDfuHookStateExit:
                return;
            default:
                vorn_crash("Invalid StartupDfuHookState value");
        }
    }
}

}  // namespace

void startup_dfu_hook_on_system_start(void) {
    StartupDfuHook hook{};
    hook.input = static_cast<Input*>(vorn_record_open(kInputRecordName));
    hook.intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    hook.status_lights = static_cast<StatusLights*>(vorn_record_open(kStatusLightsRecordName));
    hook.input_events = static_cast<VornPubSub*>(vorn_record_open(kInputEventsRecordName));
    // The callbacks receive this thread's id, so their flags reach this hook thread.
    VornThreadId self = vorn_thread_get_current_id();
    hook.input_events_subscription =
        vorn_pubsub_subscribe(hook.input_events, startup_dfu_hook_on_input_event, self);
    // Both subscriptions are made before the button state is read below.
    hook.intercom_state_subscription =
        vorn_state_subscribe(intercom_get_state(hook.intercom), startup_dfu_hook_on_intercom_status, self);

    // The state machine runs only when Start is held at the moment of this read; otherwise the
    // hook just cleans up.
    if (input_get_absolute_state(hook.input).buttons & InputButtonMaskStart) startup_dfu_hook_run(&hook);

    // Unsubscribed before the records are closed, so no callback targets this thread after it
    // returns.
    vorn_pubsub_unsubscribe(hook.input_events, hook.input_events_subscription);
    vorn_state_unsubscribe(hook.intercom_state_subscription);
    vorn_record_close(kInputRecordName);
    vorn_record_close(kInputEventsRecordName);
    vorn_record_close(kIntercomRecordName);
    vorn_record_close(kStatusLightsRecordName);
}
