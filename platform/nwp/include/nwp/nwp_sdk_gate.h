// The SDK's flash, crypto and identity commands answer only once the network
// processor has booted; before that they fail with SL_STATUS_NWP_NOT_UP.
#pragma once

bool nwp_sdk_is_up(void);

// World side: the processor's boot state as the storage and crypto models see it.
void nwp_sdk_world_set_up(bool up);
