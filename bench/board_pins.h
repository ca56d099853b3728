// The board's named pads as the bench sees them: levels, and the world driving inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_console.h"
#include "soc/soc_gpio.h"

struct BoardPin {
    const char* name;
    SocGpioDomain domain;
    std::uint8_t pin;
    const char* use;
};

// The pad named `name`, with or without its "gpio_" prefix; null if the board has none.
const BoardPin* board_pin_find(const std::string& name);

// Adds "pins" and "pin NAME high|low|open" to the console.
void board_pins_add_commands(BenchConsole& console);
