/*
 * Implements the four lit presets as alloc, run and free triples over small heap blocks, and
 * gathers them into tables that also carry each preset's tick period. alloc copies the caller's
 * colour into a zeroed block, run advances the block's state by one tick and writes that tick's
 * colour, and free releases the block. The service calls alloc once per preset change, then run
 * once per period from its timer, then free when the next preset replaces it. Off has no table, so
 * its null entry in the list means "stop the output".
 */
#include "status_lights_presets.h"

#include <cstdlib>

namespace {

struct StaticColor {
    Color color;
};

// tick is a uint8_t, so it wraps from 255 back to 0 and the fade cycle is exactly 256 ticks long.
struct Fade {
    std::uint8_t tick;
    Color color;
};

struct RainbowGradient {
    ColorHsv color;
};

// is_on starts false, and run shows the colour while it is false and black while it is true, so
// the first tick always shows the colour.
struct Blink {
    Color color;
    bool is_on;
};

// Dim before the brightness curve: the rainbow is a background animation.
constexpr ColorHsv kRainbowGradientStart = {0, 255, 16, 0};
// Fade rises for the first half of its 256 ticks and falls for the second.
constexpr std::uint8_t kFadeHalfCycle = 128;

// calloc zeroes the block, which is what starts Fade at tick 0; a null return is not checked here.
template <typename T>
T* preset_new() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

StatusLightsGenericPreset* static_color_alloc(const Color* color) {
    auto* preset = preset_new<StaticColor>();
    preset->color = *color;
    return preset;
}

void static_color_run(StatusLightsGenericPreset* instance, Color* out) {
    *out = static_cast<StaticColor*>(instance)->color;
}

StatusLightsGenericPreset* fade_alloc(const Color* color) {
    auto* preset = preset_new<Fade>();
    preset->color = *color;
    return preset;
}

// Each component is reduced to its top bit and multiplied by the level: components of
// 128 and more follow the level, smaller ones stay dark.
void fade_run(StatusLightsGenericPreset* instance, Color* out) {
    auto* preset = static_cast<Fade*>(instance);
    // The tick is read before it is incremented, so the first run uses t = 0.
    const unsigned t = preset->tick;
    preset->tick = static_cast<std::uint8_t>(t + 1);
    // Traced: t = 0 gives 1, t = 127 gives 128, t = 128 gives 127, t = 255 gives 0; the next tick
    // wraps to t = 0 and the rise starts again.
    const unsigned level = t < kFadeHalfCycle ? t + 1 : 255 - t;
    // Example: r = 200 gives 200 >> 7 = 1, so the output is the level itself; r = 100 gives 0 and
    // stays dark. The product is at most 128, so it fits in a byte.
    out->r = static_cast<std::uint8_t>((preset->color.r >> 7) * level);
    out->g = static_cast<std::uint8_t>((preset->color.g >> 7) * level);
    out->b = static_cast<std::uint8_t>((preset->color.b >> 7) * level);
    out->a = preset->color.a;
}

// The caller's colour is ignored; the hue starts at 0 and the first run moves it to 1 before
// converting.
StatusLightsGenericPreset* rainbow_gradient_alloc(const Color*) {
    auto* preset = preset_new<RainbowGradient>();
    preset->color = kRainbowGradientStart;
    return preset;
}

void rainbow_gradient_run(StatusLightsGenericPreset* instance, Color* out) {
    auto* preset = static_cast<RainbowGradient*>(instance);
    // The hue wraps from 255 to 0, so the gradient repeats every 256 ticks, about 4.1 s at the 16
    // ms period.
    preset->color.h = static_cast<std::uint8_t>(preset->color.h + 1);
    *out = color_hsv_to_rgb(preset->color);
}

StatusLightsGenericPreset* blink_alloc(const Color* color) {
    auto* preset = preset_new<Blink>();
    preset->color = *color;
    preset->is_on = false;
    return preset;
}

void blink_run(StatusLightsGenericPreset* instance, Color* out) {
    auto* preset = static_cast<Blink*>(instance);
    *out = preset->is_on ? Color{0, 0, 0, 255} : preset->color;
    preset->is_on = !preset->is_on;
}

void preset_free(StatusLightsGenericPreset* instance) {
    std::free(instance);
}

}  // namespace

// The static colour is still re-run every 1000 ms, so it gets rewritten to the PWM once a second.
const StatusLightsPresetBase status_lights_preset_static_color = {1000, static_color_alloc, preset_free,
                                                                  static_color_run};
const StatusLightsPresetBase status_lights_preset_fade = {10, fade_alloc, preset_free, fade_run};
const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {16, rainbow_gradient_alloc, preset_free,
                                                                      rainbow_gradient_run};
const StatusLightsPresetBase status_lights_preset_blink = {500, blink_alloc, preset_free, blink_run};

// The order of entries must match the StatusLightsPreset values, because the service indexes this
// list with the preset number it receives.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};
