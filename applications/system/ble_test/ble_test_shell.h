// The "ble_test" shell command: a nested shell for the BLE direct test mode on a processor
// taken from the services: transmit test packets of a chosen channel, rate, length and
// pattern, or count the packets heard on a channel.
#pragma once

struct PipeSide;
struct VornString;

void ble_test_command(PipeSide* pipe, VornString* args, void* context);
