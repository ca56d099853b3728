// What the chip's retained memory says about this boot.
#pragma once

#include <cstdint>

enum VornHalNvmBootMode : std::uint8_t {
    VornHalRtcBootModeDummy = 0,  // this target knows a single boot mode
};

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void);
