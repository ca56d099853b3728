// The phones near the board: made from the scenario, added on the bench console, driven by
// its "phone" command (and through it by zoz-phone on the control socket). Phones belong
// to the world: what they keep (their bonds, phones added later) is written to a state
// file after every change and read back at the next power-on, so a power cycle of the
// chip leaves them as they were.
#pragma once

#include <string>
#include <vector>

#include "bench_console.h"
#include "ble_phone.h"
#include "scenario.h"

// Before power-on (host context): the scenario's phones, then what `state_file` kept of an
// earlier power-on (empty: nothing kept). Returns what went wrong reading it, empty if fine.
std::string board_phones_start(const std::vector<ScenarioPhone>& phones, const std::string& state_file);
// Adds "phone" to the console.
void board_phones_add_commands(BenchConsole& console);
// Prints each phone's events as they happen ("phone alice: connected ..."); on by default.
void board_phones_set_echo(bool echo);

BlePhoneConfig board_phones_config(const ScenarioPhone& phone);
const char* board_phones_kind_name(BlePhoneEventKind kind);
