// The WifiControl channel's messages, built and read byte by byte as the chip lays them out.
#include "host_wifi.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zoz::host {
namespace {

// Sets only the type and status bytes of a 1016-byte message, so a scan answer built this way has
// count 0 and an Init answer has an all-zero MAC.
std::vector<std::uint8_t> answer(std::uint8_t type, std::uint8_t status) {
    std::vector<std::uint8_t> message(1016, 0);
    message[0] = type;
    message[1] = status;
    return message;
}

// The request type is Connect (2) at byte 0, "home" at bytes 1-4 followed by a zero, the
// passphrase at 35-98 and Wpa2 (2) at 99. A simple Scan request is the type byte 1 followed by 99
// zeros.
TEST(HostWifiRequest, ConnectLaysOutSsidPassphraseAndSecurity) {
    const std::string passphrase(64, 'p');  // fills its field: no terminator
    const auto message = host_wifi_connect_request("home", passphrase, HostWifiSecurity::Wpa2);
    ASSERT_EQ(message.size(), 100u);
    EXPECT_EQ(message[0], 2);
    EXPECT_EQ(std::string(message.begin() + 1, message.begin() + 5), "home");
    EXPECT_EQ(message[5], 0);
    EXPECT_EQ(std::string(message.begin() + 35, message.begin() + 99), passphrase);
    EXPECT_EQ(message[99], 2);
    EXPECT_EQ(host_wifi_simple_request(HostWifiRequestType::Scan), std::vector<std::uint8_t>([] {
                  std::vector<std::uint8_t> m(100, 0);
                  m[0] = 1;
                  return m;
              }()));
}

// These probe the edges of each field: an empty SSID, a 33-byte SSID and a 65-byte passphrase are
// refused, while a 32-byte SSID is accepted. The name "unsupported" is refused even though it has
// a display name.
TEST(HostWifiRequest, RefusesWhatDoesNotFitItsField) {
    EXPECT_THROW(host_wifi_connect_request("", "", HostWifiSecurity::Open), std::invalid_argument);
    EXPECT_THROW(host_wifi_connect_request(std::string(33, 's'), "", HostWifiSecurity::Open),
                 std::invalid_argument);
    EXPECT_THROW(host_wifi_connect_request("home", std::string(65, 'p'), HostWifiSecurity::Wpa2),
                 std::invalid_argument);
    EXPECT_NO_THROW(host_wifi_connect_request(std::string(32, 's'), "", HostWifiSecurity::Open));
    EXPECT_THROW(host_wifi_parse_security("wpa4"), std::invalid_argument);
    EXPECT_THROW(host_wifi_parse_security("unsupported"), std::invalid_argument);
    EXPECT_EQ(host_wifi_parse_security("wpa3-transition"), HostWifiSecurity::Wpa3Transition);
}

// The entries start at payload bytes 4 and 40 (4 + 36). Each has its security byte at offset 34
// and its RSSI magnitude at 35 within the entry.
TEST(HostWifiMessage, ScanAnswerEntriesWithNegativeDbmAnd32ByteSsids) {
    auto message = answer(1, 0);
    // Entry 0: "cafe", open, 40; entry 1: 32 bytes with no terminator before the 34-byte field ends.
    std::copy_n("cafe", 4, message.begin() + 4);
    message[4 + 34] = 0;
    message[4 + 35] = 40;
    std::fill_n(message.begin() + 4 + 36, 32, 'z');
    message[4 + 36 + 34] = 2;
    message[4 + 36 + 35] = 71;
    // The scan count of 2 sits at absolute offset 1012.
    message[1012] = 2;
    const auto event = host_wifi_parse_message(message);
    const auto* scan = std::get_if<HostWifiAnswer>(&event);
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(scan->networks.size(), 2u);
    EXPECT_EQ(scan->networks[0].ssid, "cafe");
    EXPECT_EQ(scan->networks[0].rssi_dbm, -40);
    EXPECT_EQ(scan->networks[1].ssid, std::string(32, 'z'));
    EXPECT_EQ(host_wifi_security_name(scan->networks[1].security), "wpa2");
    EXPECT_EQ(scan->networks[1].rssi_dbm, -71);

    // 29 is one more than the 28 entries the body holds.
    message[1012] = 29;
    EXPECT_TRUE(std::holds_alternative<HostWifiMalformed>(host_wifi_parse_message(message)));
}

// The link report body starts at payload byte 4, so the state is at 4, the BSSID at 5-10, the RSSI
// at 12-15 and the channel at 16-17.
TEST(HostWifiMessage, LinkReportFields) {
    auto message = answer(4, 0);
    message[4] = 1;
    const std::uint8_t bssid[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::copy_n(bssid, 6, message.begin() + 5);
    message[12] = 0xC5;  // -59, little-endian
    // With the three high bytes set to 0xFF, the 32-bit value reads as 0xFFFFFFC5.
    message[13] = message[14] = message[15] = 0xFF;
    message[16] = 11;
    const auto event = host_wifi_parse_message(message);
    const auto* report = std::get_if<HostWifiLinkReport>(&event);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(host_wifi_state_name(report->state), "connected");
    EXPECT_EQ(host_wifi_format_mac(report->bssid), "10:20:30:40:50:60");
    EXPECT_EQ(report->rssi_dbm, -59);
    EXPECT_EQ(report->channel, 11);
}

// A message one byte short of 1016, and type 9, which has no case in the switch.
TEST(HostWifiMessage, WrongSizeOrUnknownTypeIsMalformed) {
    EXPECT_TRUE(
        std::holds_alternative<HostWifiMalformed>(host_wifi_parse_message(std::vector<std::uint8_t>(1015))));
    EXPECT_TRUE(std::holds_alternative<HostWifiMalformed>(host_wifi_parse_message(answer(9, 0))));
}

// The scan is requested before the MAC, yet the Init answer arrives first and still matches by
// type. Status 5 in the Scan answer reads "scan not possible". The Disconnect answer has no
// pending request, so it turns malformed. Once both real answers have matched, nothing is left
// pending.
TEST(HostWifiClient, AnswersAreMatchedByTypeSoAnInitMayOvertakeAScan) {
    HostWifiClient client;
    client.request_scan();
    client.request_mac();
    EXPECT_EQ(client.pending(), 2u);
    auto init = answer(0, 0);
    // The first MAC byte, at body offset 0.
    init[4] = 0x02;
    client.feed(init);
    client.feed(answer(4, 0));  // a link report answers nothing
    client.feed(answer(1, 5));
    client.feed(answer(3, 0));  // nobody asked for a disconnect

    auto first = client.poll_event();
    ASSERT_TRUE(first && std::holds_alternative<HostWifiAnswer>(*first));
    EXPECT_EQ(std::get<HostWifiAnswer>(*first).type, HostWifiRequestType::Init);
    EXPECT_EQ(std::get<HostWifiAnswer>(*first).mac[0], 0x02);
    auto second = client.poll_event();
    EXPECT_TRUE(second && std::holds_alternative<HostWifiLinkReport>(*second));
    auto third = client.poll_event();
    ASSERT_TRUE(third && std::holds_alternative<HostWifiAnswer>(*third));
    EXPECT_EQ(host_wifi_status_name(std::get<HostWifiAnswer>(*third).status), "scan not possible");
    auto fourth = client.poll_event();
    EXPECT_TRUE(fourth && std::holds_alternative<HostWifiMalformed>(*fourth));
    EXPECT_FALSE(client.poll_event());
    EXPECT_EQ(client.pending(), 0u);
}

}  // namespace
}  // namespace zoz::host
