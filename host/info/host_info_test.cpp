/*
 * Checks HostInfoCollector and host_info_format on hand-built 259-byte frames, including a wrong
 * size, a field without its NUL and a second report.
 */
#include "host_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zoz::host {
namespace {

// Key at bytes 0–128, value at 129–257, the last-property flag at 258; longer text is cut at 129
// bytes.
std::vector<std::uint8_t> frame(const std::string& key, const std::string& value, bool last) {
    std::vector<std::uint8_t> out(kHostInfoFrameSize, 0);
    std::memcpy(out.data(), key.data(), std::min<std::size_t>(key.size(), 129));
    std::memcpy(out.data() + 129, value.data(), std::min<std::size_t>(value.size(), 129));
    out[258] = last ? 1 : 0;
    return out;
}

TEST(HostInfo, CollectsUntilTheLastPropertyAndAlignsValues) {
    HostInfoCollector info;
    info.feed(frame("sl_wifi_mac", "02:11:22:33:44:55", false));
    EXPECT_FALSE(info.complete());
    info.feed(std::vector<std::uint8_t>(10));
    info.feed(frame("sl_mbr_variant", "01", true));
    EXPECT_TRUE(info.complete());
    EXPECT_EQ(info.malformed(), 1u);
    // The longest key, sl_mbr_variant, has 14 characters, so values start at column 16:
    // sl_wifi_mac gets 14 − 11 + 2 = 5 spaces.
    EXPECT_EQ(host_info_format(info.properties()),
              "sl_wifi_mac     02:11:22:33:44:55\n"
              "sl_mbr_variant  01\n");
}

TEST(HostInfo, AFieldWithoutItsEndStopsAtTheFieldAndANewReportReplacesTheOld) {
    HostInfoCollector info;
    info.feed(frame("a", "x", true));
    // A 129-byte key has no NUL, so all 129 bytes are kept; this complete report replaces the
    // first one.
    info.feed(frame(std::string(129, 'k'), std::string(200, 'v'), true));
    ASSERT_EQ(info.properties().size(), 1u);
    EXPECT_EQ(info.properties()[0].first.size(), 129u);
    EXPECT_EQ(info.properties()[0].second.size(), 129u);
}

}  // namespace
}  // namespace zoz::host
