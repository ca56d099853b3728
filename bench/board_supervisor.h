// The board's power supply and its USART0 connector. The chip runs in a child
// process, so a power cycle is a fresh process: nothing of the old run survives but
// what the world keeps (the connection, the flash file).
//
// As the host microcontroller does with its reset line, the chip stays in reset until
// a host connects; a new connection after the old one went away power-cycles it.
#pragma once

#include "sim_options.h"

int board_supervise(const SimOptions& options);
