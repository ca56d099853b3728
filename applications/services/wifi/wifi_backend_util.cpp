/*
 * Translates between the host's Wi-Fi types and the network processor's SDK types, one stateless
 * switch or table per direction. Status and security decoding collapse anything unknown into a
 * single fallback value. SSID encoding and credential choice prepare the inputs that a join needs.
 */
#include "wifi_backend_util.h"

#include <cstring>

#include "sl_net.h"

// Both the bad-key and the rejected-authentication codes become WifiStatusAuthenticationFailed, so
// the host cannot tell them apart. Every status not listed here becomes WifiStatusError.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_INVALID_PSK:
        case SL_STATUS_SI91X_AUTHENTICATION_REJECTED:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    switch (mode) {
        case WifiSecurityModeOpen:
            return SL_WIFI_OPEN;
        case WifiSecurityModeWpa:
            return SL_WIFI_WPA;
        case WifiSecurityModeWpa2:
            return SL_WIFI_WPA2;
        case WifiSecurityModeWep:
            return SL_WIFI_WEP;
        case WifiSecurityModeWpaWpa2Mixed:
            return SL_WIFI_WPA_WPA2_MIXED;
        case WifiSecurityModeWpa3:
            return SL_WIFI_WPA3;
        case WifiSecurityModeWpa3Transition:
            return SL_WIFI_WPA3_TRANSITION;
        // Unsupported and out-of-range modes encode as open.
        default:
            return SL_WIFI_OPEN;
    }
}

WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    // The table is indexed by the SDK's numeric security value. Indexes with no host equivalent
    // hold WifiSecurityModeUnsupported.
    constexpr WifiSecurityMode kModes[] = {
        WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
        WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
    };
    // The table has 11 entries, so a security value of 11 or more is rejected here before
    // indexing. For example, 11 returns Unsupported.
    if (security >= sizeof kModes / sizeof kModes[0]) return WifiSecurityModeUnsupported;
    return kModes[security];
}

void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char (&text)[kWifiSsidFieldSize]) {
    // strnlen stops at kWifiSsidMax, so a field with no terminator yields that maximum rather than
    // a read past the field. The copy adds no terminator, and ssid->length alone carries the size.
    const std::size_t length = strnlen(text, kWifiSsidMax);
    std::memcpy(ssid->value, text, length);
    ssid->length = static_cast<std::uint8_t>(length);
}

sl_wifi_credential_id_t wifi_get_credential_id(WifiSecurityMode mode) {
    // Every mode except open uses the default client credential, including Unsupported.
    return mode == WifiSecurityModeOpen ? SL_NET_NO_CREDENTIAL_ID : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
}
