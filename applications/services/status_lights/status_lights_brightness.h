// Brightness: the host's percent as a 0.0-1.0 factor, and the perceptual curve that
// turns an 8-bit colour component into a 16-bit PWM duty.
#pragma once

#include <cstdint>

float status_lights_normalize_brightness(std::uint8_t percent);
// A non-zero component never reaches duty 0, so a lit channel stays faintly lit at
// brightness 0.
std::uint16_t status_lights_scale_component(std::uint8_t component, float brightness);
