// The status LED on the bench: the colour a person sees and how the chip's PWM drives
// it, now (the console's "led") and over simulated time (the LED trace). A PWM that
// flickers or runs off the board's 3 kHz says so.
#pragma once

#include <string>

#include "soc/soc_pwm.h"

// The board's LED driver is laid out for a 3 kHz PWM.
constexpr double kBoardLedPwmHz = 3000;
// Chosen: within 1 % of it counts as right.
constexpr double kBoardLedPwmTolerance = 0.01;

// How the PWM drives the three colours, without commas (it is also a CSV field):
// "3000 Hz" when all agree, else "red ...; green ...; blue ...".
std::string board_led_pwm_text(const SocPwmLed& led);

// The console's "led": "LED rgb(R, G, B) #RRGGBB, PWM ...", with a swatch of the colour
// in front when `swatch` (a terminal).
std::string board_led_show(bool swatch);

// Before power-on: writes "time_s,red,green,blue,pwm" to `path` at start and whenever the
// colour seen (8 bits per component) or the PWM text changes, sampled each simulated
// millisecond. Returns an error message, empty on success.
std::string board_led_start_trace(const std::string& path);
