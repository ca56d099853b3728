// The conversions between the host's Wi-Fi vocabulary and the NWP's, as tables.
#include "wifi_backend_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sl_net.h"

namespace {

// Each case pairs a raw status with the host status the decoder must return. The cases include
// values just beside the mapped ones and the all-ones value, which must all fall to
// WifiStatusError.
TEST(WifiBackendUtil, StatusesTheHostCanTellApart) {
    const struct {
        sl_status_t status;
        WifiStatus expected;
    } cases[] = {
        {0, WifiStatusOk},
        {0x10002, WifiStatusScanNotPossible},
        {0x10003, WifiStatusAccessPointNotFound},
        {0x10008, WifiStatusAuthenticationFailed},
        {0x10028, WifiStatusAuthenticationFailed},
        {5, WifiStatusError},
        {SL_STATUS_NOT_INITIALIZED, WifiStatusError},
        {0x10004, WifiStatusError},
        {0xFFFFFFFF, WifiStatusError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wifi_decode_sl_status(c.status), c.expected) << std::hex << c.status;
}

// Encoding must send WifiSecurityModeUnsupported to the same value as open, through the encoder's
// default branch.
TEST(WifiBackendUtil, SecurityModesBothWays) {
    const struct {
        WifiSecurityMode mode;
        std::uint16_t nwp;
    } encode[] = {{WifiSecurityModeOpen, 0},           {WifiSecurityModeWpa, 1},
                  {WifiSecurityModeWpa2, 2},           {WifiSecurityModeWep, 3},
                  {WifiSecurityModeWpaWpa2Mixed, 6},   {WifiSecurityModeWpa3, 7},
                  {WifiSecurityModeWpa3Transition, 8}, {WifiSecurityModeUnsupported, 0}};
    for (const auto& c : encode) EXPECT_EQ(wifi_encode_security_mode(c.mode), c.nwp) << int(c.mode);

    const WifiSecurityMode decode[] = {
        WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
        WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
    };
    // The decode loop runs one index past the decoder's 11-entry table. Index 11 checks the bounds
    // test, and 4, 5, 9 and 10 check the unsupported holes inside the table.
    for (std::uint16_t nwp = 0; nwp < 12; nwp++)
        EXPECT_EQ(wifi_decode_security_mode(static_cast<sl_wifi_security_t>(nwp)), decode[nwp]) << nwp;
}

// The layout keeps the guard bytes right after the field, so a read past the field would land in
// them.
TEST(WifiBackendUtil, SsidsAreCutAt32BytesWithoutReadingPastTheirField) {
    // The field sits between guard bytes that must never be read into the SSID.
    struct {
        char field[kWifiSsidFieldSize];
        char guard[4];
    } text;
    // Filling everything, guard included, with non-zero bytes leaves no terminator. The length can
    // then only come from the 32-byte cap.
    std::memset(&text, 'x', sizeof text);
    sl_wifi_ssid_t ssid{};
    wifi_encode_ssid(&ssid, text.field);
    EXPECT_EQ(ssid.length, 32);

    // The SSID struct is reused without clearing, so the memcmp checks only the four bytes that
    // were copied.
    std::memset(&text, 0, sizeof text);
    std::memcpy(text.field, "home", 4);
    wifi_encode_ssid(&ssid, text.field);
    EXPECT_EQ(ssid.length, 4);
    EXPECT_EQ(std::memcmp(ssid.value, "home", 4), 0);
}

// Every mode from WPA up to the enum's end must map to the default credential.
TEST(WifiBackendUtil, OnlyOpenNetworksGoWithoutACredential) {
    EXPECT_EQ(wifi_get_credential_id(WifiSecurityModeOpen), SL_NET_NO_CREDENTIAL_ID);
    for (int mode = WifiSecurityModeWpa; mode < WifiSecurityModeMax; mode++)
        EXPECT_EQ(wifi_get_credential_id(static_cast<WifiSecurityMode>(mode)),
                  SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID);
}

}  // namespace
