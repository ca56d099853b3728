// The Wi-Fi control backend: the host scans, connects and disconnects the chip's station
// over the WifiControl channel; local services follow the connection state through the
// record "wifi", whose existence also says that the NWP has been brought up.
#pragma once

#include <cstdint>

enum WifiBackendState : std::uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
};

// Holds the service's VornPubSub; every state change publishes a pointer to the
// one-byte WifiBackendState.
constexpr const char* kWifiRecordName = "wifi";

// Service thread "WifiSrv".
std::int32_t wifi_srv(void* context);
