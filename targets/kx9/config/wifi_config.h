// The NWP's boot configuration for this product: Wi-Fi client with BLE beside it.
#pragma once

#include "sl_wifi.h"

extern const sl_wifi_device_configuration_t wifi_config_client;
