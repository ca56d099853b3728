// The network processor's power state, for every model of the NWP (Wi-Fi, flash, crypto,
// BLE): nothing on the NWP answers before it has booted.
#pragma once

// True between a successful boot (sl_net_init, or sl_wifi_init directly) and the
// matching deinit. Any simulation context.
bool nwp_boot_is_up(void);

// World side, before or during a run (host context on the CPU): the next boot fails
// with SL_STATUS_SI91X_BOOT_FAILED after the usual boot time.
void nwp_boot_world_set_failure(bool fail);

// The operating mode of the running boot (its configuration's oper_mode) and a count of
// boots, so the models beside the station (radio tests) see a fresh processor.
unsigned nwp_boot_oper_mode(void);
unsigned nwp_boot_generation(void);
