// What a debugger attached to the halted chip would show first: the call stack of the
// firmware thread that halted, with function names and source lines read from this
// program's own debug information.
#pragma once

#include <cstdio>

// Starts watching for the halt; the stack is captured on the halting thread itself,
// before the engine abandons it. Call once per power-on, before the chip runs.
void halt_backtrace_install();

// Prints the captured stack, innermost frame first, on `out`; nothing when the chip
// has not halted.
void halt_backtrace_print(std::FILE* out);
