#include "status_lights_brightness.h"

#include <cmath>

namespace {

constexpr float kStatusLightsPercent = 0.01f;
// The eye's response: duty grows with brightness to this power.
constexpr float kStatusLightsGamma = 1.85f;
// 8-bit component to 16-bit duty.
constexpr float kStatusLightsComponentToDuty = 257.0f;
// Keeps a non-zero component off duty 0.
constexpr float kStatusLightsDutyFloor = 4.0f;
constexpr float kStatusLightsDutyMax = 65535.0f;

}  // namespace

float status_lights_normalize_brightness(std::uint8_t percent) {
    return static_cast<float>(percent) * kStatusLightsPercent;
}

std::uint16_t status_lights_scale_component(std::uint8_t component, float brightness) {
    if (component == 0) return 0;
    if (brightness < 0.0f) brightness = 0.0f;
    if (brightness > 1.0f) brightness = 1.0f;
    // Two separate additions, in this order: the rounding of the float sum depends on it.
    float value = static_cast<float>(component) *
                  (std::pow(brightness, kStatusLightsGamma) * kStatusLightsComponentToDuty);
    value = value + kStatusLightsDutyFloor;
    value = value + 0.5f;
    if (value <= 0.0f) return 0;
    if (value > kStatusLightsDutyMax) return 65535;
    return static_cast<std::uint16_t>(value);
}
