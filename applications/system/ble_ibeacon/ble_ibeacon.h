// The "ble_ibeacon" shell command: while its shell is open the device, on a processor taken
// from the services, advertises as an iBeacon named "iBeaconZYK" that phones may connect to;
// connections and disconnections are reported in the shell.
#pragma once

struct PipeSide;
struct VornString;

void ble_ibeacon_command(PipeSide* pipe, VornString* args, void* context);
