// The SDK's identity calls: the network processor's firmware version and the BLE
// address.
#pragma once

#include <stdint.h>

#include "nwp/nwp_status.h"

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
// Six bytes, least significant first.
int32_t rsi_bt_get_local_device_address(uint8_t* address);
