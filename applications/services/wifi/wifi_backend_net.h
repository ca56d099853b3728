// The station's network layer: the WifiData channel's frames to the air, the station
// interface going up and down with the association, and the SDK's network-layer hooks
// (sl_net_wifi_client_*) that join and leave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sl_wifi.h"

struct Wifi;

// Once, when the NWP driver has started; a second call stops the chip.
void wifi_net_tcpip_init(Wifi* instance, const sl_mac_address_t* mac_address);
void wifi_net_tcpip_netif_up(Wifi* instance);
void wifi_net_tcpip_netif_down(Wifi* instance);
// Receive callback of the WifiData channel (intercom receive thread).
void wifi_net_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context);
