// The SDK's flash, crypto and identity commands answer only once the network
// processor has booted; before that they fail with SL_STATUS_NWP_NOT_UP.
#pragma once

bool nwp_sdk_is_up(void);

// Up while the processor is booted (nwp_boot_is_up).
// World side: tests that drive the models without a boot force the state, or give it
// back to the boot.
void nwp_sdk_world_set_up(bool up);
void nwp_sdk_world_follow_boot(void);
