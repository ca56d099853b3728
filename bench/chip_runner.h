// One power-on of the chip in this process: the firmware on the simulated board,
// its connectors and the bench console, until --for, quit, reset or a halt.
#pragma once

#include "sim_options.h"

// `uart0_fd`: the host's connection, or -1 when none. Returns the exit status.
int chip_run(const SimOptions& options, int uart0_fd);
