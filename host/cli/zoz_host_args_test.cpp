/*
 * Checks the command line's channel and hex parsers and the monitor's two frame formats against
 * fixed expected strings. Each parser must throw std::invalid_argument on anything it does not
 * take, and the loops stream the offending input into the failure message.
 */
#include "zoz_host_args.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Names match in any letter case, and numbers 0 to 10 are taken as channel ids. The test expects
// "11", "-1", "4x", a trailing space, the empty string and "Meta" to be refused.
TEST(HostCliChannel, TakesNamesInAnyCaseAndNumbers) {
    EXPECT_EQ(host_cli_parse_channel("Cli"), IntercomChannelIdCli);
    EXPECT_EQ(host_cli_parse_channel("wifidata"), IntercomChannelIdWifiData);
    EXPECT_EQ(host_cli_parse_channel("WIFI"), IntercomChannelIdWifiControl);
    EXPECT_EQ(host_cli_parse_channel("0"), IntercomChannelIdInput);
    EXPECT_EQ(host_cli_parse_channel("10"), IntercomChannelIdDebug);
    for (const char* bad : {"", "11", "Meta", "-1", "4x", "Cli "}) {
        EXPECT_THROW(host_cli_parse_channel(bad), std::invalid_argument) << bad;
    }
}

// Bytes are pairs of hex digits in either case, with ':', '-' or spaces allowed between pairs and
// spaces around the whole. An odd digit count, a pair split by a space, a "0x" prefix, non-hex
// letters and blank input all throw.
TEST(HostCliHex, ReadsBytesWithOrWithoutSeparators) {
    EXPECT_EQ(host_cli_parse_hex("48656c6C6f"), (Bytes{0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    EXPECT_EQ(host_cli_parse_hex("de:ad-BE ef"), (Bytes{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(host_cli_parse_hex(" 00 "), (Bytes{0x00}));
    for (const char* bad : {"", "  ", "4", "4 8", "123", "zz", "0x12"}) {
        EXPECT_THROW(host_cli_parse_hex(bad), std::invalid_argument) << bad;
    }
}

// The time is shown in seconds with three decimals in a 10-wide column, 1234ms giving "1.234".
// Only the first 16 bytes of the 40-byte payload appear, followed by "...".
TEST(HostCliFormat, MonitorLineShowsTimeDirectionChannelSizeAndFirstBytes) {
    Bytes long_payload(40);
    for (std::size_t i = 0; i < long_payload.size(); ++i) long_payload[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(host_cli_format_frame(1234ms, HostLinkDirection::FromChip, IntercomChannelIdCli, long_payload),
              "     1.234 <- Cli            40  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ...");
    // Channel IntercomChannelIdMax is printed as "Meta", and its frames carry the parenthesised
    // note the expected strings show.
    EXPECT_EQ(host_cli_format_frame(5s, HostLinkDirection::ToChip, IntercomChannelIdMax, Bytes{1, 0}),
              "     5.000 -> Meta            2  01 00  (heartbeat)");
    EXPECT_EQ(host_cli_format_frame(0s, HostLinkDirection::FromChip, IntercomChannelIdMax, Bytes{0, 4}),
              "     0.000 <- Meta            2  00 04  (ready Cli)");
    // The JSON form gives the channel both by name and by numeric id, and the data as unseparated
    // lowercase hex.
    EXPECT_EQ(
        host_cli_format_frame_json(1500ms, HostLinkDirection::ToChip, IntercomChannelIdBle,
                                   Bytes{0xab, 0x01}),
        R"({"time":1.500,"direction":"to_chip","channel":"Ble","channel_id":5,"size":2,"data":"ab01"})");
}

}  // namespace
}  // namespace zoz::host
