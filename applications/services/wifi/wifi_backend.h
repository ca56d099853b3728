// The WifiControl channel's messages: 100-byte requests from the host, 1016-byte
// responses and link reports from this chip. Little-endian, byte-exact.
#pragma once

#include <cstdint>

// Sent back in WifiResponse.status, after the service decodes the SDK's status into one of these
// values.
enum WifiStatus : std::uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
};

// The Connect handler refuses 7 and above, so a mode added later has to go before Unsupported to
// be accepted.
enum WifiSecurityMode : std::uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
};

// Types index the service's handler table, but the service accepts only Init through Disconnect
// from the host.
enum WifiRequestType : std::uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // only the type of an unasked link report
    WifiRequestTypeForget = 5,
    WifiRequestTypeDeinit = 6,
    WifiRequestTypeMax = 7,
};

// The SSID field holds up to 32 bytes, a terminator and one spare byte: 34.
constexpr std::size_t kWifiSsidFieldSize = 34;
constexpr std::size_t kWifiSsidMax = 32;
constexpr std::size_t kWifiPassphraseFieldSize = 64;
constexpr std::size_t kWifiScanResultsMax = 28;

struct __attribute__((packed)) WifiCredentials {
    char ssid[kWifiSsidFieldSize];              // NUL-terminated; at most 32 bytes used
    char passphrase[kWifiPassphraseFieldSize];  // NUL-terminated or filling the field
    WifiSecurityMode security_mode;
};

struct __attribute__((packed)) WifiConnectRequest {
    WifiCredentials credentials;
};

// 1 type byte + 34 + 64 + 1 = 100: every request carries a full credentials block, whatever its
// type.
struct __attribute__((packed)) WifiRequest {
    WifiRequestType type;
    WifiConnectRequest connect_request;
};
static_assert(sizeof(WifiRequest) == 100);

// 34 + 1 + 1 = 36 bytes; 28 results take 1008 bytes, so the count byte lands at 4 + 1008 = 1012,
// the last byte of the response.
struct __attribute__((packed)) WifiScanResult {
    char ssid[kWifiSsidFieldSize];
    WifiSecurityMode security_mode;
    std::uint8_t rssi;  // the NWP's byte, unchanged
};
static_assert(sizeof(WifiScanResult) == 36);

struct __attribute__((packed)) WifiScanResults {
    WifiScanResult data[kWifiScanResultsMax];
    std::uint8_t count;
};

struct __attribute__((packed)) WifiBackendInfo {
    std::uint8_t state;  // WifiBackendState
    std::uint8_t bssid[6];
    std::uint8_t reserved;
    std::int32_t rssi;
    std::uint16_t channel;
};

// Four header bytes and a 1012-byte union sized by raw, so every response is 1016 bytes whatever
// it carries.
struct __attribute__((packed)) WifiResponse {
    WifiRequestType type;
    WifiStatus status;
    std::uint8_t reserved[2];
    union __attribute__((packed)) {
        std::uint8_t hw_address[6];
        WifiScanResults scan_results;
        WifiBackendInfo backend_info;
        std::uint8_t raw[1012];
    };
};
static_assert(sizeof(WifiResponse) == 1016);
static_assert(__builtin_offsetof(WifiResponse, scan_results) + __builtin_offsetof(WifiScanResults, count) ==
              1012);
