// The device's controls and status LED on the bench: buttons by their label, the slide
// switch, the encoder, and the console's look at the LED (board_led.h).
#pragma once

#include <string>

#include "bench_console.h"

// Adds "press", "release", "switch", "turn" and "led" to the console.
void board_controls_add_commands(BenchConsole& console);

// What is wrong with a button label, empty when a button has it.
std::string board_controls_check_button(const std::string& label);

// Before power-on: holds the button with this label ("Ok", "Back", "Start/Pause" or
// "start"; any case). Returns an error message, empty on success.
std::string board_controls_hold(const std::string& label);
