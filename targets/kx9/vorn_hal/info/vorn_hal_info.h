// The chip information report: the firmware build, MAC addresses, the network
// processor's firmware, the boot record's security settings and the enclave check, as a
// flat list of key-value text properties.
#pragma once

#include <cstdint>

#include "core/vorn_string.h"

// (key, value, last, context); called once per property, in order.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

struct VornHalInfoNwp {
    VornString* firmware_version;
    VornString* mac_ble;
    VornString* mac_wifi;
};

// `separator` joins the parts of each key ("_" on the host link, "." in the shell's form).
void vorn_hal_info_get(PropertyValueCallback callback, char separator, void* context);
// Fills `info`, whose strings the caller allocated; "unknown" for what the NWP did not give.
void vorn_hal_info_get_nwp(VornHalInfoNwp* info);
void vorn_hal_info_get_api_version(std::uint8_t* major, std::uint8_t* minor);
const char* vorn_hal_info_get_encryption_mode(std::uint8_t mode);
