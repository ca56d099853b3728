// The bridge's core: what may cross the link, and how fast frames go to the chip.
#include "host_net.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

TEST(HostNetBridge, FramesTheLinkCannotCarryWholeAreDroppedAndCounted) {
    HostNetBridge bridge;
    const HostLinkTime now = 1s;
    struct Case {
        std::size_t length;
        bool sent;
    };
    // Lengths on both sides of both limits: under the 14-byte Ethernet header, exactly at it, at
    // the 1019-byte link maximum, one over it, and a full-size 1514-byte Ethernet frame.
    for (const Case c : {Case{0, false}, Case{13, false}, Case{14, true}, Case{1019, true}, Case{1020, false},
                         Case{1514, false}}) {
        // Only two of the six frames take a token, so the 16-token starting burst never runs out
        // and can_send holds at one fixed time.
        ASSERT_TRUE(bridge.can_send(now));
        EXPECT_EQ(bridge.to_chip(std::vector<std::uint8_t>(c.length), now), c.sent) << c.length;
    }
    EXPECT_EQ(bridge.stats().to_chip, 2u);
    EXPECT_EQ(bridge.stats().to_chip_bytes, 14u + 1019u);
    EXPECT_EQ(bridge.stats().to_chip_too_short, 2u);
    EXPECT_EQ(bridge.stats().to_chip_too_long, 2u);
}

TEST(HostNetBridge, SendsABurstThenKeepsToThePaceOfTheLink) {
    HostNetBridge bridge(1000.0);
    const std::vector<std::uint8_t> frame(100);
    HostLinkTime now = 5s;
    int sent = 0;
    while (bridge.can_send(now)) sent += bridge.to_chip(frame, now);
    EXPECT_EQ(sent, static_cast<int>(kHostNetBurst));
    const HostLinkTime next = bridge.next_send(now);
    EXPECT_GT(next, now);
    // At 1000 frames a second one frame is 1 ms; next_send adds one nanosecond to the truncated
    // wait, hence the bound of 1ms + 1ns.
    EXPECT_LE(next - now, 1ms + 1ns);
    // One simulated second later, about a thousand more, never more than the burst at once.
    for (int i = 0; i < 1000; i++) {
        now += 1ms;
        while (bridge.can_send(now)) sent += bridge.to_chip(frame, now);
    }
    // A thousand 1 ms steps refill about one token each, on top of the first 16; the tolerance of
    // 2 absorbs the fractional token left at each step.
    EXPECT_NEAR(sent, 1000 + kHostNetBurst, 2);
}

TEST(HostNetBridge, FramesFromTheChipAndThoseTheInterfaceRefusedAreCounted) {
    HostNetBridge bridge;
    bridge.from_chip(std::vector<std::uint8_t>(60));
    bridge.from_chip(std::vector<std::uint8_t>(1019));
    bridge.from_chip_refused();
    EXPECT_EQ(bridge.stats().from_chip, 2u);
    EXPECT_EQ(bridge.stats().from_chip_bytes, 1079u);
    EXPECT_EQ(bridge.stats().from_chip_refused, 1u);
    const std::string text = host_net_format_stats(bridge.stats());
    EXPECT_NE(text.find("from the chip: 2 frames, 1079 bytes; dropped 1"), std::string::npos) << text;
}

}  // namespace
}  // namespace zoz::host
