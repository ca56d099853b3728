// The LED animations: each preset makes one colour per tick of its own period.
#pragma once

#include <cstdint>

#include "toolbox/color.h"
#include "status_lights.h"

typedef void StatusLightsGenericPreset;

struct StatusLightsPresetBase {
    std::int32_t period_ms;  // > 0
    StatusLightsGenericPreset* (*alloc)(const Color* color);
    void (*free)(StatusLightsGenericPreset* instance);
    // Advances one tick and writes this tick's colour.
    void (*run)(StatusLightsGenericPreset* instance, Color* out);
};

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// Indexed by StatusLightsPreset; the Off entry is null.
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];
