/*
 * Tests the frame layer against fixed CRC values and fixed meta frames byte by byte, and exercises
 * splitting of long data, padding the check ignores, the 1019-byte size limit, single-bit
 * corruption and channel names.
 */
#include "host_frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

namespace zoz::host {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    // Views the characters as bytes without copying; the string must outlive the span.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Bytes run 1, 2, …, 255, 0, 1, … so each offset within 256 bytes holds a distinct value.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

TEST(HostFrameCrc, MatchesKnownCheckValues) {
    EXPECT_EQ(intercom_crc16(as_bytes("123456789")), 0xEF6F);
    EXPECT_EQ(intercom_crc16(as_bytes("abc")), 0x28DB);
    // Empty input returns the initial value unchanged.
    EXPECT_EQ(intercom_crc16({}), 0x0000);
}

TEST(HostFrameCrc, ChainsAcrossPieces) {
    // Passing the first piece's CRC as the initial value continues the computation, so the result
    // equals the CRC of the whole.
    EXPECT_EQ(intercom_crc16(as_bytes("6789"), intercom_crc16(as_bytes("12345"))), 0xEF6F);
}

struct MetaCheck {
    std::uint8_t type;
    std::uint8_t channel_id;
    std::uint16_t check;
};
void PrintTo(const MetaCheck& c, std::ostream* os) {
    *os << "type " << int(c.type) << " channel " << int(c.channel_id);
}

class HostFrameMeta : public ::testing::TestWithParam<MetaCheck> {};

// Each parameter is a two-byte meta payload and the check it must produce on meta channel 11.
TEST_P(HostFrameMeta, CarriesTheKnownCheckLittleEndianAtTheEnd) {
    IntercomFrame frame;
    const std::uint8_t payload[] = {GetParam().type, GetParam().channel_id};
    ASSERT_EQ(intercom_build_frame(frame, IntercomChannelIdMax, payload), 2u);
    EXPECT_EQ(frame.bytes[0], 11);
    EXPECT_EQ(frame.bytes[1], 2);
    EXPECT_EQ(frame.bytes[2], 0);
    EXPECT_EQ(frame.bytes[3], GetParam().type);
    EXPECT_EQ(frame.bytes[4], GetParam().channel_id);
    // The check sits in the last two bytes, low byte first.
    EXPECT_EQ(frame.bytes[1022], GetParam().check & 0xFF);
    EXPECT_EQ(frame.bytes[1023], GetParam().check >> 8);
    EXPECT_TRUE(intercom_frame_is_valid(frame));
}

INSTANTIATE_TEST_SUITE_P(KnownFrames, HostFrameMeta,
                         ::testing::Values(MetaCheck{IntercomMetaFrameTypeHeartbeat, 0, 0x2EE5},
                                           MetaCheck{IntercomMetaFrameTypeChannelReady, 4, 0x29F9}));

TEST(HostFrameBuild, TakesAtMost1019BytesAndSizesLittleEndian) {
    const auto data = counting_bytes(1500);
    IntercomFrame frame;
    // 1500 bytes give a full first frame of 1019, size bytes 0xFB and 0x03.
    EXPECT_EQ(intercom_build_frame(frame, IntercomChannelIdWifiData, data), 1019u);
    EXPECT_EQ(frame.channel_id(), IntercomChannelIdWifiData);
    EXPECT_EQ(frame.bytes[1], 1019 & 0xFF);
    EXPECT_EQ(frame.bytes[2], 1019 >> 8);
    EXPECT_TRUE(std::equal(frame.payload().begin(), frame.payload().end(), data.begin()));
    EXPECT_EQ(frame.payload().size(), 1019u);
    EXPECT_TRUE(intercom_frame_is_valid(frame));

    // The rest goes in a second frame, which must not carry anything of the first beyond its own size.
    EXPECT_EQ(intercom_build_frame(frame, IntercomChannelIdWifiData, std::span(data).subspan(1019)), 481u);
    EXPECT_EQ(frame.data_size(), 481);
    EXPECT_TRUE(std::equal(frame.payload().begin(), frame.payload().end(), data.begin() + 1019));
    EXPECT_TRUE(intercom_frame_is_valid(frame));
}

TEST(HostFrameValidity, IgnoresThePadding) {
    IntercomFrame frame;
    intercom_build_frame(frame, IntercomChannelIdCli, as_bytes("ls\r"));
    // Overwrites everything after the 3-byte header and 3-byte payload up to the check; validity
    // must not change.
    for (std::size_t i = 6; i < 1022; ++i) frame.bytes[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_TRUE(intercom_frame_is_valid(frame));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(frame.payload().data()), frame.payload().size()),
              "ls\r");
}

TEST(HostFrameValidity, FullPayloadIsValidButASizeOf1020NeverIs) {
    IntercomFrame frame;
    // 3 + 1019 = 1022, so a full payload ends exactly where the check starts and leaves no
    // padding.
    intercom_build_frame(frame, IntercomChannelIdBle, counting_bytes(1019));
    EXPECT_TRUE(intercom_frame_is_valid(frame));

    // Even with a check computed over 1020 bytes, the size alone makes it invalid.
    frame.bytes[1] = 1020 & 0xFF;
    frame.bytes[2] = 1020 >> 8;
    const std::uint16_t check = intercom_crc16(std::span(frame.bytes).first(3 + 1020));
    frame.bytes[1022] = static_cast<std::uint8_t>(check);
    frame.bytes[1023] = static_cast<std::uint8_t>(check >> 8);
    EXPECT_FALSE(intercom_frame_is_valid(frame));
}

TEST(HostFrameValidity, AnySingleBitFlipInTheCoveredBytesOrCheckIsCaught) {
    IntercomFrame good;
    intercom_build_frame(good, IntercomChannelIdTlsCrypto, counting_bytes(40));
    // Offsets 0–2 are the header, 3, 20 and 42 lie in the 40-byte payload (3–42), and 1022 and
    // 1023 hold the check.
    for (std::size_t offset : {0u, 1u, 2u, 3u, 20u, 42u, 1022u, 1023u}) {
        for (int bit = 0; bit < 8; ++bit) {
            IntercomFrame bad = good;
            bad.bytes[offset] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_FALSE(intercom_frame_is_valid(bad)) << "offset " << offset << " bit " << bit;
        }
    }
}

TEST(HostFrameNames, NamesEveryChannelAsTheChipLogsIt) {
    const char* expected[] = {"Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
                              "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta"};
    // Ids 0 through 11 inclusive, the meta channel included; 12 is the first unnamed id.
    for (std::uint8_t id = 0; id <= IntercomChannelIdMax; ++id)
        EXPECT_EQ(intercom_channel_get_name(id), expected[id]);
    EXPECT_EQ(intercom_channel_get_name(12), "?");
}

}  // namespace
}  // namespace zoz::host
