// The "ble_per_test" shell command: a nested shell for BLE packet error rate tests on a
// processor taken from the services, with the Wi-Fi radio off: transmit test packets (bursts,
// a stream or a carrier) or receive them, while a printer shows the radio's counts twice a
// second.
#pragma once

struct PipeSide;
struct VornString;

void ble_per_test_command(PipeSide* pipe, VornString* args, void* context);
