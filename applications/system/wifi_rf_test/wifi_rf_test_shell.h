// The "wifi_rf_test" shell command: a nested shell for radio tests on a processor taken
// from the services: continuous or burst transmission at a chosen rate, power and
// channel, and reception with packet statistics (CRC pass and fail counts, signal
// strength, averages).
#pragma once

struct PipeSide;
struct VornString;

void wifi_rf_test_command(PipeSide* pipe, VornString* args, void* context);
