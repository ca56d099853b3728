/*
 * Reports the boot mode, which on this target is always the single dummy mode.
 */
#include "vorn_hal_nvm.h"

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    return VornHalRtcBootModeDummy;
}
