// The "wifi_calibration" shell command: a nested shell for production calibration on a
// processor taken from the services. It keeps the transmitter running and offers crystal
// frequency-offset correction, gain-offset and EVM-offset writes, and digital
// pre-distortion (DPD) calibration over a fixed set of channels. Its transmit settings
// outlive the tool until restart.
#pragma once

struct PipeSide;
struct VornString;

void wifi_calibration_command(PipeSide* pipe, VornString* args, void* context);
