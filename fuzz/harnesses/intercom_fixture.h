// An intercom instance for harnesses of the receive path: the status, the eleven
// channels with their readiness flags, and sinks on channels 0-9 that read every
// payload byte (channel 10 keeps no callback, as in the firmware).
#pragma once

#include "intercom_i.h"

Intercom* intercom_fixture_alloc();
// Before each input: the link is up again, as when a fresh chip starts receiving.
void intercom_fixture_reset(Intercom* intercom);
