// The bench console's "radio" command: what the network processor's radio is doing now
// (a transmit test and its frames, a statistics report, the calibration kept in flash).
#pragma once

#include "bench_console.h"

void board_radio_add_commands(BenchConsole& console);
