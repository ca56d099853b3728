// The access points around the board on the bench console: list, add, remove, and change
// their signal, passphrase and power while the chip runs.
#pragma once

#include "bench_console.h"

// Adds "ap" with its sub-commands to the console.
void board_wifi_add_commands(BenchConsole& console);
