// The status LED service: the host (channel StatusLights) and other services on this chip
// choose a preset animation and a brightness; the service thread drives the PWM.
#pragma once

#include <cstdint>

#include "toolbox/color.h"

enum StatusLightsPreset : std::uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
};

enum StatusLightsCommandId : std::uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
};

struct __attribute__((packed)) StatusLightsCommandRunPreset {
    StatusLightsPreset preset;
    Color color;
};

struct __attribute__((packed)) StatusLightsCommandSetBrightness {
    std::uint8_t brightness;  // percent, 0-100
    std::uint8_t reserved[4];
};

// One command; also the exact 6-byte payload of a frame on the StatusLights channel.
struct __attribute__((packed)) StatusLightsCommand {
    StatusLightsCommandId id;
    union {
        StatusLightsCommandRunPreset run_preset;
        StatusLightsCommandSetBrightness set_brightness;
    };
};
static_assert(sizeof(StatusLightsCommand) == 6);

struct StatusLights;

constexpr const char* kStatusLightsRecordName = "status_lights";

// From any thread: queued behind the host's commands, waiting for room; takes effect
// later on the service thread. `preset` must be at most StatusLightsPresetBlink.
void status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color);

// Service thread "StatusLightsSrv".
std::int32_t status_lights_srv(void* context);
