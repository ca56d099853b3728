// Pure conversions between the host's Wi-Fi vocabulary and the NWP's.
#pragma once

#include "sl_wifi.h"
#include "wifi_backend.h"

WifiStatus wifi_decode_sl_status(sl_status_t status);
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
// Copies at most 32 bytes of `text`, reading no further than its 34-byte field.
void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char (&text)[kWifiSsidFieldSize]);
sl_wifi_credential_id_t wifi_get_credential_id(WifiSecurityMode mode);
