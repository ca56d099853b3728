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

// Diagnostic tools borrow the network processor: they boot it with a configuration of
// their own and replace the SDK's callbacks. While it is lent the service answers the
// host's requests with an error; when it comes back the service boots the processor with
// its own configuration and registers its callbacks again.
enum WifiLendStatus : std::uint8_t {
    WifiLendStatusOk = 0,      // de-initialised, the caller's until wifi_radio_return
    WifiLendStatusLinkUp = 1,  // connected or rejoining: the host disconnects first
    WifiLendStatusBusy = 2,    // a scan runs, or a tool holds the processor already
};
// Any thread but the service's, once the record "wifi" exists; waits for the service.
WifiLendStatus wifi_radio_lend(void);
// Only after a lend that answered Ok, whatever state the tool left the processor in.
void wifi_radio_return(void);

// Service thread "WifiSrv".
std::int32_t wifi_srv(void* context);
