// The motor-control PWM block driving the RGB status LED at 3 kHz: red on channel 0,
// green on 2, blue on 3, each with a 16-bit duty (0 off, 65535 fully on).
#pragma once

#include <cstdint>

// Once, from the hardware set-up: outputs stopped, pins untouched.
void vorn_hal_pwm_init(void);
// Channel 0-3; used by the set-up.
void vorn_hal_pwm_channel_config(std::uint8_t channel);
// Runs the LED channels and connects their pins (again, if already running).
void vorn_hal_pwm_start(void);
// Disconnects the pins (the LED goes dark) and stops and resets the channels.
void vorn_hal_pwm_stop(void);
// Takes effect on running channels; kept in the duty registers while stopped.
void vorn_hal_pwm_set_rgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue);
