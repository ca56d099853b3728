// The station's frame path, whole firmware: frames from the air split by EtherType between
// the host and the chip's IPv6 stack, host frames to the air, and the IPv6 bring-up on the
// air (duplicate address detection, MLD).
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "nwp/nwp_air.h"
#include "nwp/nwp_wifi_world.h"
#include "system_chip.h"

namespace {

using Frame = std::vector<std::uint8_t>;

// Host channel numbers opened in boot: control requests and responses on one, Ethernet frames on
// the other.
constexpr std::uint8_t kWifiControl = 1;
constexpr std::uint8_t kWifiData = 2;
// connect() takes a response as its answer only when it has this length and a first byte of 2.
constexpr std::size_t kResponseSize = 1016;
// The station's address is set on the Wi-Fi world in boot. Flipping 0x02 in its first byte and
// inserting FF FE gives the link-local FE80::11:22FF:FE33:4455 that a test looks for.
const NwpMacAddress kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const NwpMacAddress kPeerMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// The whole frame is first filled with 0x40 + 7i (wrapping at 256), so a copied payload can be
// told from zeros. Then the first min(length, 14) header bytes are laid over it. A 13-byte frame
// thus keeps only the high byte of the EtherType.
Frame ethernet(const NwpMacAddress& destination, const NwpMacAddress& source, std::uint16_t ether_type,
               std::size_t length) {
    Frame frame(length, 0);
    for (std::size_t i = 0; i < length; i++) frame[i] = static_cast<std::uint8_t>(0x40 + i * 7);
    const std::size_t header = std::min<std::size_t>(length, 14);
    Frame head(14);
    std::copy(destination.begin(), destination.end(), head.begin());
    std::copy(source.begin(), source.end(), head.begin() + 6);
    head[12] = static_cast<std::uint8_t>(ether_type >> 8);
    head[13] = static_cast<std::uint8_t>(ether_type);
    std::copy_n(head.begin(), header, frame.begin());
    return frame;
}

// Reads the IPv6 next header at byte 20 and follows at most one hop-by-hop header, skipping 8 ×
// (length field + 1) bytes. An MLD report whose router-alert header has length 0 therefore has its
// ICMPv6 type at byte 62.
bool is_icmp6(const Frame& f, std::uint8_t type) {
    if (f.size() < 14 + 40 + 1 || f[12] != 0x86 || f[13] != 0xDD) return false;
    std::size_t at = 14 + 40;
    std::uint8_t next = f[14 + 6];
    if (next == 0 && f.size() >= at + 8 + 1) {  // hop-by-hop options (MLD's router alert)
        next = f[at];
        at += 8 * (f[at + 1] + 1);
    }
    return next == 58 && f.size() > at && f[at] == type;
}

// The sum starts with the IPv6 pseudo-header: both addresses, the upper-layer length and next
// header 58. Then the message follows as big-endian 16-bit words, with an odd last byte padded by
// zero. Carries are folded back in and the result is inverted. The message's own checksum bytes
// must still be zero when this is called.
std::uint16_t icmp6_checksum(const std::uint8_t* source, const std::uint8_t* destination,
                             const Frame& message) {
    std::uint32_t sum = 0;
    auto add = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 2) sum += (p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
    };
    add(source, 16);
    add(destination, 16);
    sum += static_cast<std::uint32_t>(message.size());
    sum += 58;
    add(message.data(), message.size());
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Another node's neighbour advertisement for `target`, to all nodes.
Frame neighbour_advertisement(const std::uint8_t* target) {
    // Link-local sender FE80::99, and the all-nodes group FF02::1 as destination.
    const std::uint8_t source[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
    const std::uint8_t all_nodes[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // 24 bytes: type, code, checksum, flags, reserved, then the 16-byte target, with no options.
    Frame icmp(24, 0);
    icmp[0] = 136;
    icmp[4] = 0x20;  // override
    std::memcpy(&icmp[8], target, 16);
    const std::uint16_t checksum = icmp6_checksum(source, all_nodes, icmp);
    icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
    icmp[3] = static_cast<std::uint8_t>(checksum);
    // Only the 14-byte Ethernet header, to 33:33:00:00:00:01, the MAC group of FF02::1; the IPv6
    // header is appended after it.
    Frame frame = ethernet({0x33, 0x33, 0, 0, 0, 1}, kPeerMac, 0x86DD, 14);
    // Version 6, payload length 24 and next header 58. The hop limit is 255, which receivers of
    // neighbour discovery require.
    const std::uint8_t ip[8] = {0x60, 0, 0, 0, 0, 24, 58, 255};
    frame.insert(frame.end(), ip, ip + 8);
    frame.insert(frame.end(), source, source + 16);
    frame.insert(frame.end(), all_nodes, all_nodes + 16);
    frame.insert(frame.end(), icmp.begin(), icmp.end());
    return frame;
}

// air, responses and to_host are filled by callbacks in host context, so the test thread reads
// them under EngineHostScope.
class NetworkDataPath : public ::testing::Test {
   public:
    // Boots the chip with an open access point; `body` runs in the test thread.
    void boot(std::function<void(NetworkDataPath&)> body, SimTime limit = sim_s(120)) {
        // Setup runs in host context before `body`. `done` is set only if `body` returns, so an
        // ASSERT failure inside it leaves `done` false and fails the check below.
        chip.boot([this, body] {
            {
                EngineHostScope host;
                nwp_wifi_world_set_mac(kStationMac);
                NwpAccessPoint ap;
                ap.ssid = "Lab";
                ap.bssid = {0x02, 0, 0, 0, 0, 1};
                ap.channel = 6;
                nwp_wifi_world_add(ap);
                // Records every frame the station sends. When answer_dad is set, the first
                // neighbour solicitation (type 135) is answered once, with an advertisement
                // claiming its target.
                nwp_air_set_listener([this](const Frame& frame) {
                    air.push_back(frame);
                    if (answer_dad && is_icmp6(frame, 135)) {
                        answer_dad = false;
                        // The target sits at byte 62: 14 of Ethernet, 40 of IPv6, then 8 of ICMPv6
                        // type, code, checksum and reserved field. No extension header is expected
                        // before it.
                        const Frame na = neighbour_advertisement(&frame[14 + 40 + 8]);
                        nwp_air_receive(na.data(), na.size());
                    }
                });
                chip.host.open_channel(kWifiControl, [this](std::span<const std::uint8_t> m) {
                    responses.emplace_back(m.begin(), m.end());
                });
                chip.host.open_channel(kWifiData, [this](std::span<const std::uint8_t> m) {
                    to_host.emplace_back(m.begin(), m.end());
                });
            }
            body(*this);
            done = true;
        });
        // A Halted run reports the engine's halt message. Reaching `limit` without `done` fails
        // the second check.
        const EngineRunResult result = chip.run_until([this] { return done; }, limit);
        ASSERT_NE(result, EngineRunResult::Halted) << engine_halt_message() << chip.log();
        ASSERT_TRUE(done) << chip.log();
    }

    // Test thread: waits in simulated time until `condition` holds or `ms` passed.
    bool wait_for(const std::function<bool()>& condition, std::uint32_t ms) {
        return system_wait_for(condition, ms);
    }

    void send(std::uint8_t channel, const Frame& data) {
        EngineHostScope host;
        chip.host.send(channel, data);
    }

    // Test thread: a Connect to the open network "Lab"; returns the response's status.
    int connect() {
        // Type 2 goes in byte 0 and the SSID in bytes 1-3; the rest stays zero. `before` keeps
        // responses from earlier requests out of the scan.
        Frame request(100, 0);
        request[0] = 2;
        std::memcpy(&request[1], "Lab", 3);
        const std::size_t before = responses.size();
        send(kWifiControl, request);
        // Link reports (type 4) come and go meanwhile.
        int status = -1;
        EXPECT_TRUE(wait_for(
            [&] {
                // Each poll rescans every new response, and the last matching one sets the status
                // byte. Any match ends the wait, since a byte is never below 0.
                for (std::size_t i = before; i < responses.size(); i++)
                    if (responses[i].size() == kResponseSize && responses[i][0] == 2)
                        status = responses[i][1];
                return status >= 0;
            },
            30000))
            << chip.log();
        return status;
    }

    // Type 3 request. Any later response starting with 3 ends the wait, whatever its size.
    void disconnect() {
        Frame request(100, 0);
        request[0] = 3;
        const std::size_t before = responses.size();
        send(kWifiControl, request);
        EXPECT_TRUE(wait_for(
            [&] {
                for (std::size_t i = before; i < responses.size(); i++)
                    if (responses[i][0] == 3) return true;
                return false;
            },
            5000));
    }

    // Host context: a frame heard by the station.
    bool hear(const Frame& frame) {
        EngineHostScope host;
        // Returns whether the Wi-Fi world accepted the frame onto the air. Whether it reaches the
        // host is checked separately.
        return nwp_air_receive(frame.data(), frame.size());
    }

    SystemChip chip;
    bool done = false;
    // One-shot: cleared by the listener after it answers a single solicitation.
    bool answer_dad = false;
    std::vector<Frame> air;
    std::vector<Frame> responses;
    std::vector<Frame> to_host;
};

TEST_F(NetworkDataPath, AirFramesAreSplitByEtherType) {
    struct Case {
        const char* name;
        std::uint16_t ether_type;
        std::size_t length;
        bool reaches_host;
    };
    // ARP, IPv4 and VLAN go to the host and IPv6 to the chip's stack. 13 bytes is shorter than a
    // header. 1019 is the longest frame the host gets, and 1020 is dropped with a log line.
    const Case cases[] = {
        {"ARP", 0x0806, 42, true},           {"IPv4", 0x0800, 300, true},
        {"VLAN-tagged", 0x8100, 64, true},   {"IPv6", 0x86DD, 90, false},
        {"13 bytes", 0x0800, 13, false},     {"1019 bytes", 0x0800, 1019, true},
        {"1020 bytes", 0x0800, 1020, false},
    };
    boot([&](NetworkDataPath& t) {
        ASSERT_EQ(t.connect(), 0);
        for (const Case& c : cases) {
            const Frame frame = ethernet(kPeerMac, kStationMac, c.ether_type, c.length);
            std::size_t before;
            {
                EngineHostScope host;
                // Read in host context, where the channel callback appends.
                before = t.to_host.size();
            }
            ASSERT_TRUE(t.hear(frame)) << c.name;
            // 50 ms of simulated time: no arrival by then counts as not delivered.
            const bool arrived = t.wait_for([&] { return t.to_host.size() > before; }, 50);
            EXPECT_EQ(arrived, c.reaches_host) << c.name;
            if (!arrived || !c.reaches_host) continue;
            EngineHostScope host;
            const Frame& got = t.to_host.back();
            // Short frames arrive zero-padded to 60 bytes. For example, ARP's 42 bytes come with
            // 18 zeros; longer frames arrive at their own size.
            ASSERT_EQ(got.size(), std::max<std::size_t>(c.length, 60)) << c.name;
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin())) << c.name;
            EXPECT_TRUE(std::all_of(got.begin() + c.length, got.end(), [](auto b) { return b == 0; }))
                << c.name;
        }
    });
    EXPECT_TRUE(chip.log_has("Frame of 1020 bytes too long for the host, dropped")) << chip.log();
}

TEST_F(NetworkDataPath, AHostThatStopsReadingLosesFramesButNeverHoldsUpTheDriver) {
    constexpr int kFrames = 50;
    boot([](NetworkDataPath& t) {
        ASSERT_EQ(t.connect(), 0);
        std::uint64_t before;
        {
            EngineHostScope host;
            t.chip.host.set_reading(false);
            // Counted from here, so frames heard during the connect are left out.
            before = nwp_air_counters().received;
        }
        // Each hear() must succeed even though the host takes nothing.
        for (int i = 0; i < kFrames; i++) ASSERT_TRUE(t.hear(ethernet(kPeerMac, kStationMac, 0x0800, 1000)));
        // Every frame reached the firmware: the driver context went on after each drop.
        EXPECT_TRUE(t.wait_for([&] { return nwp_air_counters().received - before == kFrames; }, 1000));
        EngineHostScope host;
        t.chip.host.set_reading(true);
    });
    EXPECT_TRUE(chip.log_has("Host did not take a frame, dropped")) << chip.log();
}

TEST_F(NetworkDataPath, DuplicateAddressDetectionPassesDespiteTheStationsOwnReflectedProbes) {
    boot([](NetworkDataPath& t) {
        // The 5 s bound shows duplicate address detection did not run into a timeout.
        const std::uint32_t start = vorn_get_tick();
        ASSERT_EQ(t.connect(), 0);
        EXPECT_LT(vorn_get_tick() - start, 5000u);
    });
    EXPECT_TRUE(chip.log_has("IPv6 address is valid")) << chip.log();
    EXPECT_TRUE(chip.log_has("Dropping packet")) << chip.log();  // its own probe, repeated by the AP
    EXPECT_TRUE(chip.log_has("IPv6 link-local addr: FE80::11:22FF:FE33:4455")) << chip.log();
    EXPECT_FALSE(chip.log_has("Duplicate IPv6 address")) << chip.log();
    EXPECT_FALSE(chip.log_has("IPv6 configuration failed")) << chip.log();
}

TEST_F(NetworkDataPath, ADuplicateAddressEndsTheWaitAtOnceWithAWarning) {
    boot([](NetworkDataPath& t) {
        {
            EngineHostScope host;
            // Set before connecting, so the station's first probe is answered.
            t.answer_dad = true;
        }
        const std::uint32_t start = vorn_get_tick();
        ASSERT_EQ(t.connect(), 0);
        EXPECT_LT(vorn_get_tick() - start, 5000u);
    });
    EXPECT_TRUE(chip.log_has("Duplicate IPv6 address detected (possible false positive)")) << chip.log();
    EXPECT_FALSE(chip.log_has("IPv6 configuration failed")) << chip.log();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Steps one character past each hit, so overlapping matches are counted too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

// A lost access point takes the interface down; the rejoin brings it up through a fresh
// duplicate address detection, which is waited for again.
TEST_F(NetworkDataPath, ARejoinRunsAddressDetectionAgain) {
    boot([](NetworkDataPath& t) {
        ASSERT_EQ(t.connect(), 0);
        {
            EngineHostScope host;
            // Down for 6 s, long enough for the station to report the lost access point.
            nwp_wifi_world_set_up("Lab", false);
        }
        kernel_task_delay(6000);
        {
            EngineHostScope host;
            nwp_wifi_world_set_up("Lab", true);
        }
        ASSERT_TRUE(
            t.wait_for([&] { return occurrences(t.chip.log(), "IPv6 link-local addr:") == 2; }, 20000))
            << t.chip.log();
    });
    EXPECT_EQ(occurrences(chip.log(), "IPv6 address is valid"), 2u) << chip.log();
    EXPECT_FALSE(chip.log_has("IPv6 configuration failed")) << chip.log();
    // The address went back to tentative after the loss: the second wait was for a fresh
    // detection, not an old signal.
    const std::string& log = chip.log();
    // Searches for the status change only after the loss message. If either line is missing, the
    // result is npos.
    const std::size_t second =
        log.find("Netif ipv6 addr status changed: 0x08", log.find("No response from AP"));
    ASSERT_NE(second, std::string::npos) << log;
}

TEST_F(NetworkDataPath, JoiningTheSolicitedNodeGroupSendsAnMldReport) {
    boot([](NetworkDataPath& t) { ASSERT_EQ(t.connect(), 0); });
    // Type 131 or 143, the version 1 and version 2 MLD reports.
    const auto report = std::find_if(air.begin(), air.end(),
                                     [](const Frame& f) { return is_icmp6(f, 131) || is_icmp6(f, 143); });
    ASSERT_NE(report, air.end());
    // To the solicited-node group of the station's address: 33:33:ff + its last 3 bytes.
    const Frame expected_destination{0x33, 0x33, 0xFF, 0x33, 0x44, 0x55};
    // The group MAC is 33:33 followed by the last four bytes of the solicited-node group, FF + the
    // station's last three bytes.
    EXPECT_TRUE(std::equal(expected_destination.begin(), expected_destination.end(), report->begin()));
    EXPECT_TRUE(std::equal(kStationMac.begin(), kStationMac.end(), report->begin() + 6));
}

TEST_F(NetworkDataPath, HostFramesAreDroppedAndCountedWhileNotAssociatedThenReachTheAir) {
    const Frame frame = ethernet(kPeerMac, kStationMac, 0x0800, 200);
    // Two drops before associating, one after disconnecting; only the frame sent in between
    // reaches the air.
    boot([&](NetworkDataPath& t) {
        kernel_task_delay(1000);  // the NWP has booted: it refuses for want of an association
        t.send(kWifiData, frame);
        t.send(kWifiData, frame);
        ASSERT_TRUE(t.wait_for([&] { return t.chip.log_has("Dropped packet (2 total)"); }, 1000))
            << t.chip.log();
        ASSERT_EQ(t.connect(), 0);
        t.send(kWifiData, frame);
        ASSERT_TRUE(
            t.wait_for([&] { return std::find(t.air.begin(), t.air.end(), frame) != t.air.end(); }, 1000));
        t.disconnect();
        t.send(kWifiData, frame);
        ASSERT_TRUE(t.wait_for([&] { return t.chip.log_has("Dropped packet (3 total)"); }, 1000))
            << t.chip.log();
    });
    // The first drop logs its reason; the count rises by one per refused frame.
    EXPECT_TRUE(chip.log_has("Dropped packet (1 total), reason: 0x10021")) << chip.log();
    EXPECT_EQ(std::count(air.begin(), air.end(), frame), 1);
}

// The host library sends no empty message, so the lengths start at 1.
TEST_F(NetworkDataPath, HostFramesOfEveryLengthFrom1To1024) {
    boot([](NetworkDataPath& t) {
        ASSERT_EQ(t.connect(), 0);
        std::size_t air_before;
        {
            EngineHostScope host;
            air_before = t.air.size();
        }
        // A 2 ms gap per frame lets each send leave before the next.
        for (std::size_t length = 1; length <= 1024; length++) {
            t.send(kWifiData, ethernet(kPeerMac, kStationMac, 0x0800, length));
            kernel_task_delay(2);
        }
        kernel_task_delay(100);
        EngineHostScope host;
        std::size_t unicast = 0;
        // Counts frames addressed to the peer (first byte 0x02) or shorter than 60. Other traffic
        // from the station, such as 33:33 multicast of 60 bytes or more, is left out.
        for (std::size_t i = air_before; i < t.air.size(); i++)
            if (t.air[i][0] == kPeerMac[0] || t.air[i].size() < 60) unicast++;
        // 14-1019 bytes go whole; the link splits 1020-1024 into 1019 and 1-5 bytes, which
        // are too short for the air like 0-13.
        EXPECT_EQ(unicast, (1019 - 14 + 1) + 5u);
    });
    // 1-13 bytes and the five short remainders.
    EXPECT_TRUE(chip.log_has("Dropped packet (18 total)")) << chip.log();
    // Exactly 18 drops, not more.
    EXPECT_FALSE(chip.log_has("Dropped packet (19 total)"));
}

// An hour of random IPv6 frames (half with a plausible header, so they reach past the IP
// layer's first checks) leaves the chip running with its heap back where it was.
TEST_F(NetworkDataPath, AnHourOfRandomFramesForTheIpStack) {
    constexpr std::uint32_t kGapMs = 100;
    // 36000 frames, one every 100 ms over a simulated hour.
    constexpr std::uint32_t kFrames = 3600 * 1000 / kGapMs;
    std::size_t heap_before = 0;
    std::size_t heap_after = 0;
    boot(
        [&](NetworkDataPath& t) {
            ASSERT_EQ(t.connect(), 0);
            kernel_task_delay(200);
            heap_before = memmgr_get_free_heap();
            // A fixed seed, so each run sends the same frames.
            std::mt19937 random(12);
            std::uniform_int_distribution<int> byte(0, 255);
            // Never below 14, so each frame keeps its full Ethernet header.
            std::uniform_int_distribution<std::size_t> length(14, 600);
            for (std::uint32_t i = 0; i < kFrames; i++) {
                const NwpMacAddress destination =
                    random() % 2 ? NwpMacAddress{0x33, 0x33, 0, 0, 0, 1} : kStationMac;
                Frame frame = ethernet(destination, kPeerMac, 0x86DD, length(random));
                for (std::size_t j = 14; j < frame.size(); j++)
                    frame[j] = static_cast<std::uint8_t>(byte(random));
                // Even frames of at least 54 bytes get version 6 and a payload length matching the
                // frame. For example, 300 bytes gives 246 = 0x00F6. They also get hop limit 255
                // and a source starting FE80.
                if (i % 2 == 0 && frame.size() >= 54) {
                    frame[14] = 0x60;
                    const std::size_t payload = frame.size() - 54;
                    frame[18] = static_cast<std::uint8_t>(payload >> 8);
                    frame[19] = static_cast<std::uint8_t>(payload);
                    frame[21] = 255;
                    frame[22] = 0xFE;
                    frame[23] = 0x80;
                }
                // The result is ignored; a random frame may be refused.
                t.hear(frame);
                kernel_task_delay(kGapMs);
            }
            // Reassembly and neighbour entries time out within a few minutes.
            kernel_task_delay(5 * 60 * 1000);
            heap_after = memmgr_get_free_heap();
        },
        sim_s(2 * 3600));
    // An exact match: any block not given back shows here.
    EXPECT_EQ(heap_after, heap_before);
}

}  // namespace
