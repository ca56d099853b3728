// The "wifi_cli_test" shell command: "wifi_init [mode]" boots the network processor in a
// test operating mode (taking it from the services), "wifi_deinit" shuts it down and
// gives it back, "wifi_scan" lists the access points it hears.
#pragma once

struct PipeSide;
struct VornString;

void wifi_cli_test_command(PipeSide* pipe, VornString* args, void* context);
