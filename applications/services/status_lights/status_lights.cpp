// The status-lights thread: every preset change, tick and PWM write happens here; the
// intercom callbacks and other services only queue commands or set events.
#include "status_lights.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/state.h"
#include "intercom.h"
#include "status_lights_brightness.h"
#include "status_lights_presets.h"
#include "vorn_hal_pwm.h"

namespace {

constexpr const char* kTag = "StatusLights";
// Both host frames and local status_lights_run_preset calls wait without limit when all 8 slots
// are full.
constexpr std::uint32_t kStatusLightsCommandQueueLength = 8;
constexpr std::uint8_t kStatusLightsBrightnessFull = 100;
// Validation rejects any percent above this, so a stored brightness never exceeds 1.0.
constexpr std::uint8_t kStatusLightsBrightnessMax = 100;

// Bit flags, so both events can arrive together in one custom-event callback and each is tested on
// its own.
enum StatusLightsEvent : std::uint32_t {
    StatusLightsEventSyncDone = 1,
    StatusLightsEventIntercomError = 2,
};

}  // namespace

// preset_instance is owned here and released only through preset_api->free; active_color keeps the
// last tick's colour so a brightness change can rewrite the PWM without advancing the animation;
// brightness is the 0.0 to 1.0 factor.
struct StatusLights {
    VornEventLoop* event_loop;
    VornMessageQueue* command_queue;
    VornEventLoopTimer* timer;
    Intercom* intercom;
    StatusLightsGenericPreset* preset_instance;
    const StatusLightsPresetBase* preset_api;
    Color active_color;
    float brightness;
};

namespace {

// Each 8-bit channel goes through the gamma curve to a 16-bit duty; the colour's alpha is not
// used.
void status_lights_set_output(Color color, float brightness) {
    vorn_hal_pwm_set_rgb(status_lights_scale_component(color.r, brightness),
                         status_lights_scale_component(color.g, brightness),
                         status_lights_scale_component(color.b, brightness));
}

// Runs both as the periodic timer callback and once directly when a preset starts, each call
// advancing the preset by one tick.
void status_lights_run_pattern(void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    Color color{};
    lights->preset_api->run(lights->preset_instance, &color);
    lights->active_color = color;
    status_lights_set_output(color, lights->brightness);
}

// Does nothing when no instance exists, so a second Off in a row only stops the PWM again.
// preset_api is left as it was, so callers that need it cleared do so themselves.
void status_lights_stop_preset(StatusLights* lights) {
    if (!lights->preset_instance) return;
    lights->preset_api->free(lights->preset_instance);
    lights->preset_instance = nullptr;
    vorn_event_loop_timer_stop(lights->timer);
}

void status_lights_do_run_preset(StatusLights* lights, const StatusLightsCommand& command) {
    // Stopping comes first because free must go through the old preset_api before it is replaced.
    status_lights_stop_preset(lights);
    lights->preset_api = status_lights_preset_list[command.run_preset.preset];
    // Only the Off entry is null; preset_api stays null afterwards, which also stops later
    // brightness changes from lighting the LED.
    if (!lights->preset_api) {
        vorn_hal_pwm_stop();
        return;
    }
    vorn_hal_pwm_start();
    lights->preset_instance = lights->preset_api->alloc(&command.run_preset.color);
    // period_ms is positive for every table, so the cast to unsigned keeps its value.
    vorn_event_loop_timer_start(lights->timer, static_cast<std::uint32_t>(lights->preset_api->period_ms));
    // The first colour shows now, not a period later.
    status_lights_run_pattern(lights);
}

// The brightness is kept even while Off, so it also applies to the next preset. Example: percent
// 50 becomes 0.5f and the current colour is written again at once, without running a tick.
void status_lights_do_set_brightness(StatusLights* lights, const StatusLightsCommand& command) {
    lights->brightness = status_lights_normalize_brightness(command.set_brightness.brightness);
    if (lights->preset_api) status_lights_set_output(lights->active_color, lights->brightness);
}

typedef void (*StatusLightsCommandHandler)(StatusLights* lights, const StatusLightsCommand& command);
// Indexed by the command id, so the entries must stay in the enum's order: RunPreset at 0,
// SetBrightness at 1.
constexpr StatusLightsCommandHandler kStatusLightsCommandHandlers[StatusLightsCommandIdMax] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

// Host frames reach the queue unchecked, so id and argument are checked here, before the table
// lookup and the preset-list index. The reserved bytes are not looked at.
bool status_lights_command_is_valid(const StatusLightsCommand& command) {
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            return command.run_preset.preset < StatusLightsPresetsCount;
        case StatusLightsCommandIdSetBrightness:
            return command.set_brightness.brightness <= kStatusLightsBrightnessMax;
        default:
            return false;
    }
}

void status_lights_on_command(void* object, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // The queue subscription fires only for incoming data, so a message is expected here and a
    // failed get stops the chip.
    vorn_check(vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &command, 0) == VornStatusOk);
    if (!status_lights_command_is_valid(command)) {
        // Because the struct is packed, byte 1 is the first argument byte, which is the preset for
        // RunPreset and the percent for SetBrightness.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&command);
        VORN_LOG_W(kTag, "Invalid command dropped: id %u, argument %u", bytes[0], bytes[1]);
        return;
    }
    // Validation has already limited id to values below StatusLightsCommandIdMax.
    kStatusLightsCommandHandlers[command.id](lights, command);
}

// Intercom receive thread: copy only, the service thread validates.
void status_lights_on_frame(const std::uint8_t* data, std::size_t size, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    // Only a frame of exactly 6 bytes is queued; shorter or longer ones are logged and dropped.
    if (size != sizeof(StatusLightsCommand)) {
        VORN_LOG_W(kTag, "Frame of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    // Runs on the intercom receive thread and blocks it while all 8 queue slots are full.
    vorn_check(vorn_message_queue_put(lights->command_queue, data, VornWaitForever) == VornStatusOk);
}

void status_lights_on_custom_event(std::uint32_t events, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    // Frames can arrive only once the channel is open, and it opens only after the intercom
    // reports Ok.
    if (events & StatusLightsEventSyncDone) {
        intercom_channel_open(lights->intercom, IntercomChannelIdStatusLights, status_lights_on_frame,
                              lights);
    }
    if (events & StatusLightsEventIntercomError) {
        // The link never recovers; only a local caller can light the LED again.
        status_lights_stop_preset(lights);
        // Clearing preset_api means a later SetBrightness does not rewrite the PWM with the old
        // colour.
        lights->preset_api = nullptr;
        vorn_hal_pwm_stop();
    }
}

// Runs on whichever thread publishes the intercom state; it only raises events, so every preset
// and PWM change stays on the service thread. Unknown changes nothing.
void status_lights_on_intercom_status(const void* value, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    switch (*static_cast<const IntercomStatus*>(value)) {
        case IntercomStatusOk:
            vorn_event_loop_set_custom_event(lights->event_loop, StatusLightsEventSyncDone);
            break;
        case IntercomStatusErrorSync:
        case IntercomStatusErrorFraming:
        case IntercomStatusErrorTimeout:
            vorn_event_loop_set_custom_event(lights->event_loop, StatusLightsEventIntercomError);
            break;
        case IntercomStatusUnknown:
            break;
    }
}

// calloc leaves preset_api and preset_instance null, so the LED stays dark until the first
// RunPreset; brightness starts at full, 1.0.
StatusLights* status_lights_alloc(void) {
    auto* lights = static_cast<StatusLights*>(std::calloc(1, sizeof(StatusLights)));
    lights->brightness = status_lights_normalize_brightness(kStatusLightsBrightnessFull);

    lights->event_loop = vorn_event_loop_alloc();
    vorn_event_loop_set_custom_event_callback(lights->event_loop, status_lights_on_custom_event, lights);
    lights->command_queue =
        vorn_message_queue_alloc(kStatusLightsCommandQueueLength, sizeof(StatusLightsCommand));
    vorn_event_loop_subscribe_message_queue(lights->event_loop, lights->command_queue, VornEventLoopEventIn,
                                            status_lights_on_command, lights);
    lights->timer = vorn_event_loop_timer_alloc(lights->event_loop, status_lights_run_pattern,
                                                VornEventLoopTimerTypePeriodic, lights);

    lights->intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    vorn_state_subscribe(intercom_get_state(lights->intercom), status_lights_on_intercom_status, lights);
    // The record is created last, so anyone who reaches the service by its name finds the queue
    // already in place.
    vorn_record_create(kStatusLightsRecordName, lights);
    return lights;
}

}  // namespace

void status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color) {
    vorn_check(status_lights);
    vorn_check(preset < StatusLightsPresetsCount);
    // Zero-initialised, so the union bytes beyond the preset and colour are 0.
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.run_preset.preset = preset;
    command.run_preset.color = color;
    // Waits without limit for room in the queue, behind any host commands already there.
    vorn_check(vorn_message_queue_put(status_lights->command_queue, &command, VornWaitForever) ==
               VornStatusOk);
}

std::int32_t status_lights_srv(void*) {
    StatusLights* lights = status_lights_alloc();
    vorn_event_loop_run(lights->event_loop);
    // The event loop is not expected to return; if it does, the chip stops.
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
