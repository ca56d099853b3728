// The chip's identity as the network processor holds it: firmware version, Wi-Fi MAC
// and BLE address, all fixed per simulated chip by the simulation's seed.
#pragma once

#include <cstdint>

// Wi-Fi MAC in address order (a locally administered unicast address).
void nwp_identity_mac_address(std::uint8_t mac[6]);
// BLE public address in address order.
void nwp_identity_ble_address(std::uint8_t address[6]);

// World side: a processor that does not answer identity requests.
void nwp_identity_world_set_answering(bool answering);
