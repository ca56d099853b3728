// The chip's NWP flash kept in a file (zoz-sim --flash FILE), so keys, bonds and
// settings survive a restart; and the bench console's flash faults.
#pragma once

#include <string>

#include "bench_console.h"

// Checks FILE before the board starts: creates it erased when absent. Returns an empty
// text, or what is wrong and what to do.
std::string flash_file_prepare(const std::string& path);

// Loads FILE into the chip's flash and writes every change back at once, so what
// reached flash before a crash or a power cut is in the file. Returns an error text.
std::string flash_file_attach(const std::string& path);

// "flash": inject read/program/erase faults and power cuts from the console.
void flash_file_add_commands(BenchConsole& console);

// Whether the chip stopped because the bench cut its power (zoz-sim then powers it on again).
bool flash_file_power_was_cut();
