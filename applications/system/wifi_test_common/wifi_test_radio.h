// The Wi-Fi test tools take the network processor from the services for as long as they
// run: they boot it with a configuration of their own and replace the SDK's callbacks.
// Taking it is refused while the services use the radio; giving it back boots it again
// for the services with their callbacks, so they work on without a restart.
#pragma once

#include <cstdint>

#include "sl_wifi.h"

// Waits for the Wi-Fi service, then takes the processor (de-initialised). On a refusal
// prints why and how to free the radio, and returns false.
bool wifi_test_radio_acquire(void);
// Only after an acquire that returned true; whatever state the tool left the processor in.
void wifi_test_radio_release(void);

// Boot configurations of the test tools: all boot option 0x31, 2.4 GHz, coexistence and
// BLE off, default buffer pools, the processor's own MAC address.
struct WifiTestBootConfig {
    std::uint8_t region_code;
    std::uint32_t oper_mode;
    std::uint32_t feature_bit_map;
    std::uint32_t tcp_ip_feature_bit_map;
    std::uint32_t custom_feature_bit_map;
    std::uint32_t ext_custom_feature_bit_map;
    std::uint32_t bt_feature_bit_map;
    std::uint32_t ext_tcp_ip_feature_bit_map;
    std::uint32_t config_feature_bit_map;
};
constexpr std::uint8_t kWifiTestRegionUs = 1;
constexpr std::uint8_t kWifiTestRegionWorldDomain = 4;

sl_wifi_device_configuration_t wifi_test_device_configuration(const WifiTestBootConfig& config);

// Reads the next decimal number from `*cursor` (white space first, then one sign only for
// signed fields) within [min, max] and moves the cursor past it; false on a missing
// number, a sign on an unsigned field or a value out of range.
bool wifi_test_read_number(const char** cursor, std::int64_t min, std::int64_t max, std::int64_t* value);
