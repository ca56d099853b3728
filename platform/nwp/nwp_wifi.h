// The NWP's Wi-Fi station: scanning, the scan-result store, joining, losing and
// rejoining access points, and the module-state reports. Internal to the stand-in; the
// SDK calls (sl_wifi.cpp) check boot state and arguments before calling in here.
// Firmware thread context unless said otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "sl_wifi.h"

// At boot: a fresh station (no association, empty store, default rejoin settings) with
// the configuration's MAC address when it names one.
void nwp_wifi_boot(const sl_wifi_device_configuration_t& configuration);
// At shutdown: everything stops without a report.
void nwp_wifi_shutdown();

void nwp_wifi_set_advanced(const sl_wifi_advanced_client_configuration_t& configuration);
sl_status_t nwp_wifi_start_scan(const sl_wifi_ssid_t* ssid,
                                const sl_wifi_scan_configuration_t& configuration);
std::uint16_t nwp_wifi_stored_results(sl_wifi_extended_scan_result_t* results, std::uint16_t capacity);
void nwp_wifi_flush_stored_results();
// Blocks for the join; `passphrase` is the credential of the configuration's id.
sl_status_t nwp_wifi_join(const sl_wifi_client_configuration_t& configuration, const std::string& passphrase,
                          std::uint32_t timeout_ms);
void nwp_wifi_leave();
sl_status_t nwp_wifi_interface_info(sl_wifi_interface_info_t& info);
sl_status_t nwp_wifi_signal_strength(std::int32_t& rssi);
sl_status_t nwp_wifi_send_frame(const void* data, std::uint16_t length);
// Any simulation context.
bool nwp_wifi_associated();
sl_mac_address_t nwp_wifi_mac();
