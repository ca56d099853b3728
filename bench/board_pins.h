// The board's named pads as the bench sees them: levels, and the world driving inputs.
#pragma once

#include <string>
#include <vector>

#include "bench_console.h"

// Adds "pins" and "pin NAME high|low|open" to the console.
void board_pins_add_commands(BenchConsole& console);
