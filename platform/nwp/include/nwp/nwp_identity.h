// The chip's identity as the network processor holds it: firmware version and BLE
// address, fixed per simulated chip by the simulation's seed. The Wi-Fi MAC is the Wi-Fi
// model's (sl_wifi_get_mac_address), so the chip has one.
#pragma once

#include <cstdint>

// BLE public address in address order.
void nwp_identity_ble_address(std::uint8_t address[6]);

// World side: a processor that does not answer identity requests.
void nwp_identity_world_set_answering(bool answering);
