/*
 * Drives HostLink against a ScriptedChip that plays the chip's side, with both advanced on a
 * simulated clock. The HostLinkTest fixture moves bytes both ways with exchange(), fires both
 * sides' timers in time order with run_until(), and keeps every event the core emits. connect()
 * counts presence, completes the handshake and asserts that the link is up. Frames from the chip
 * are built by hand in chip_frame(), and the chip parses the host's frames with its own check, so
 * both directions are tested against an encoding separate from the core's. Parameterised suites
 * cover presence sampling, silence timing, corrupt frames and frames the protocol does not allow.
 */
#include "host_link.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The control string of both sides in most tests; HostLinkMismatchTest gives the chip one that
// matches only in its first three bytes.
constexpr std::string_view kRevision = "abc1234";

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A frame as the chip puts it on the wire, laid out here byte by byte rather than with the code under test.
// The padding holds leftovers, as on the chip, which reuses one transmit buffer.
Bytes chip_frame(std::uint8_t channel_id, const Bytes& payload) {
    // A frame is always 1024 bytes: 3 header bytes, up to 1019 payload bytes (1024 - 3 - 2) and 2
    // check bytes at the very end.
    Bytes frame(1024, 0xA5);
    frame[0] = channel_id;
    // The size is little-endian in bytes 1 and 2; for example, 700 (0x2BC) gives 0xBC and then
    // 0x02.
    frame[1] = static_cast<std::uint8_t>(payload.size());
    frame[2] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 3);
    // The check covers only the channel, the size and the used payload, so padding never changes
    // it; it is stored little-endian in the last two bytes.
    const std::uint16_t check = intercom_crc16(std::span(frame).first(3 + payload.size()));
    frame[1022] = static_cast<std::uint8_t>(check);
    frame[1023] = static_cast<std::uint8_t>(check >> 8);
    return frame;
}

Bytes chip_meta(IntercomMetaFrameType type, std::uint8_t channel_id) {
    // Meta frames use channel 11 with a two-byte payload of type then channel; the expectations
    // below treat {0, id} as channel-ready and {1, 0} as a heartbeat.
    return chip_frame(11, {type, channel_id});
}

// One frame the chip decoded, stamped with the simulated time it arrived, so that heartbeat
// spacing can be measured.
struct ChipSeen {
    std::uint8_t channel_id;
    Bytes payload;
    HostLinkTime at;
};

// The chip's end: echoes its control string one byte at a time, then exchanges frames and sends a heartbeat
// 5001 ms apart, as the firmware's heartbeat thread does.
class ScriptedChip {
   public:
    explicit ScriptedChip(std::string_view control) : control_(control) {}

    // The chip opens the handshake by sending its first control byte; control_ must not be empty.
    void start() { out_.push_back(static_cast<std::uint8_t>(control_[0])); }

    void receive(const Bytes& bytes, HostLinkTime now) {
        for (std::uint8_t byte : bytes) {
            received_.push_back(byte);
            // Before sync, a byte that is not the expected control byte is skipped as noise; a
            // match advances index_ and is answered with the next control byte.
            if (!synced_) {
                if (byte != static_cast<std::uint8_t>(control_[index_])) continue;
                // Once the last control byte matches, the chip is synced, sends its first
                // heartbeat at once and schedules the next one 5001 ms later.
                if (++index_ == control_.size()) {
                    synced_ = true;
                    if (heartbeats) {
                        send(chip_meta(IntercomMetaFrameTypeHeartbeat, 0));
                        next_heartbeat_ = now + 5001ms;
                    }
                } else {
                    out_.push_back(static_cast<std::uint8_t>(control_[index_]));
                }
                continue;
            }
            // After sync, bytes collect into 1024-byte frames; a partial frame stays in rx_ until
            // later calls complete it.
            rx_.push_back(byte);
            if (rx_.size() == 1024) {
                const std::size_t size = rx_[1] | rx_[2] << 8;
                // A failing ASSERT here only returns from receive(), dropping the rest of the
                // bytes, and marks the test as failed.
                ASSERT_LE(size, 1019u);
                const std::uint16_t check = intercom_crc16(std::span(rx_).first(3 + size));
                ASSERT_EQ(rx_[1022] | rx_[1023] << 8, check);
                frames.push_back({rx_[0], Bytes(rx_.begin() + 3, rx_.begin() + 3 + size), now});
                rx_.clear();
            }
        }
    }

    std::optional<HostLinkTime> next_timer() const {
        // The chip has a timer only after sync and only while heartbeats are enabled.
        if (synced_ && heartbeats) return next_heartbeat_;
        return std::nullopt;
    }
    void on_timer(HostLinkTime now) {
        send(chip_meta(IntercomMetaFrameTypeHeartbeat, 0));
        next_heartbeat_ = now + 5001ms;
    }

    void send(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // Hands over everything queued and leaves out_ empty, so exchange() can tell when the chip has
    // nothing more to say.
    Bytes take_output() { return std::exchange(out_, {}); }

    bool synced() const { return synced_; }
    const Bytes& received() const { return received_; }

    // Data frames (not meta frames) the chip got from the host.
    std::vector<ChipSeen> data_frames() const {
        std::vector<ChipSeen> data;
        for (const auto& f : frames) {
            // Channel 11 carries meta frames, so it is left out here.
            if (f.channel_id != 11) data.push_back(f);
        }
        return data;
    }
    std::vector<HostLinkTime> heartbeat_times() const {
        std::vector<HostLinkTime> times;
        for (const auto& f : frames) {
            // Only the host's heartbeats are counted; channel-ready announcements carry type 0.
            if (f.channel_id == 11 && f.payload == Bytes{1, 0}) times.push_back(f.at);
        }
        return times;
    }

    // The silence tests turn this off, so that only frames the test sends itself reach the host.
    bool heartbeats = true;
    std::vector<ChipSeen> frames;

   private:
    std::string control_;
    std::size_t index_ = 0;
    bool synced_ = false;
    HostLinkTime next_heartbeat_{};
    Bytes out_;
    Bytes rx_;
    Bytes received_;
};

class HostLinkTest : public ::testing::Test {
   protected:
    // By default the chip is built from the host's revision.
    explicit HostLinkTest(std::string_view chip_revision = kRevision) : chip(chip_revision) {}

    // Moves bytes both ways at the current time until neither side has anything more to say.
    void exchange() {
        // In each round the host's output reaches the chip before the chip's reply is fed back,
        // and events are drained every round; the loop ends after a round in which neither side
        // wrote.
        for (;;) {
            Bytes to_chip = link.poll_output();
            if (!to_chip.empty()) chip.receive(to_chip, now);
            Bytes to_host = chip.take_output();
            if (!to_host.empty()) link.feed(to_host, now);
            while (auto event = link.poll_event()) events.push_back(std::move(*event));
            if (to_chip.empty() && to_host.empty()) return;
        }
    }

    // Fires the timers of both sides in time order up to `until`.
    void run_until(HostLinkTime until) {
        // Delivers bytes queued before the call at the current time, before any timer fires.
        exchange();
        for (;;) {
            auto host_next = link.next_timer();
            auto chip_next = chip.next_timer();
            // The sentinel just past `until` ends the loop when neither side has a timer due by
            // then.
            HostLinkTime next = until + 1ns;
            if (host_next) next = std::min(next, *host_next);
            if (chip_next) next = std::min(next, *chip_next);
            if (next > until) break;
            now = next;
            // When both timers fall on the same instant, both fire before the bytes they produce
            // are exchanged.
            if (chip_next && *chip_next == now) chip.on_timer(now);
            if (host_next && *host_next == now) link.on_timer(now);
            exchange();
        }
        // Leaves the clock at `until` even when the last timer fired earlier, so consecutive
        // run_for() calls add up exactly.
        now = until;
        exchange();
    }
    void run_for(std::chrono::nanoseconds duration) { run_until(now + duration); }

    void connect() {
        // Presence is set before start(), so every 1 ms sample counts: the tenth sample, at 9 ms,
        // starts the handshake, which finishes in the same exchange, well inside the 100 ms.
        link.set_peer_present(true);
        link.start(now);
        chip.start();
        run_for(100ms);
        ASSERT_EQ(link.state(), HostLinkState::Up);
        ASSERT_TRUE(chip.synced());
    }

    template <typename Event>
    std::vector<Event> events_of() const {
        std::vector<Event> found;
        for (const auto& e : events) {
            // get_if picks out the events of one alternative and keeps their order.
            if (auto* p = std::get_if<Event>(&e)) found.push_back(*p);
        }
        return found;
    }

    HostLinkTime now{1'000'000'000};  // any epoch will do
    // Tracing is off, so `events` holds only protocol events; the tracing test replaces the link.
    HostLink link{HostLinkConfig{.control_string = std::string(kRevision), .trace_frames = false}};
    ScriptedChip chip;
    std::vector<HostLinkEvent> events;
};

// --- Synchronisation
// -----------------------------------------------------------------------------------------

TEST_F(HostLinkTest, HoldsItsReceiverOpenOnlyFromStartUntilFailure) {
    EXPECT_FALSE(link.receiver_open());
    link.start(now);
    EXPECT_TRUE(link.receiver_open());
    // Two seconds reach the sync budget with peer_present_ still false, so the link fails as
    // NoPresence and closes its receiver.
    run_for(2s);  // the chip never shows up
    EXPECT_FALSE(link.receiver_open());
}

struct PresenceCase {
    const char* name;
    std::vector<bool> samples;  // the chip's presence at each 1 ms sample; the last value holds afterwards
    // Milliseconds from start at which the host first has output, meaning the handshake has begun;
    // nullopt when presence never reaches the threshold.
    std::optional<int> first_byte_at_ms;
};
// Makes gtest print a parameter by its name instead of a dump of its bytes.
void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

class HostLinkPresence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(HostLinkPresence, CountsSamplesLikeTheChip) {
    // No chip here: the test only watches whether output appears, so a one-byte control string is
    // enough.
    HostLink link{HostLinkConfig{.control_string = "x"}};
    const HostLinkTime start{0};
    link.start(start);
    std::optional<int> first_byte_at_ms;
    // One sample per millisecond; the loop stops once the state leaves WaitingForPresence, either
    // for the handshake or for failure at 2000 ms.
    for (int ms = 0; ms <= 2000 && link.state() == HostLinkState::WaitingForPresence; ++ms) {
        const auto& samples = GetParam().samples;
        // Samples beyond the end of the list repeat its last value.
        link.set_peer_present(samples[std::min<std::size_t>(ms, samples.size() - 1)]);
        link.on_timer(start + std::chrono::milliseconds(ms));
        if (!first_byte_at_ms && link.has_output()) first_byte_at_ms = ms;
    }
    EXPECT_EQ(first_byte_at_ms, GetParam().first_byte_at_ms);
    if (!GetParam().first_byte_at_ms) {
        EXPECT_EQ(link.failure(), HostLinkFailure::NoPresence);
        // A NoPresence failure comes out as a SyncFailed event, and it is the first event queued.
        EXPECT_EQ(link.poll_event().value().index(), HostLinkEvent(SyncFailed{}).index());
    }
}

// Worked values: AlwaysPresent counts samples 0 to 9 and starts at 9 ms. ArrivesLate expects 1509,
// which holds only if the 1500 absent samples leave the counter at zero rather than below it, so
// the samples from 1500 to 1509 reach 10.
INSTANTIATE_TEST_SUITE_P(Samples, HostLinkPresence,
                         ::testing::Values(PresenceCase{"AlwaysPresent", {true}, 9},
                                           // 9 present, 1 absent, then present: the counter goes 9, 8, 9, 10.
                                           PresenceCase{"OneDropout",
                                                        {true, true, true, true, true, true, true, true, true,
                                                         false, true},
                                                        11},
                                           PresenceCase{"ArrivesLate",
                                                        [] {
                                                            // The chip is absent for the first 1500 samples and
                                                            // present from then on.
                                                            std::vector<bool> v(1500, false);
                                                            v.push_back(true);
                                                            return v;
                                                        }(),
                                                        1509},
                                           PresenceCase{"NeverPresent", {false}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostLinkTest, NoPresenceFailsAtTheEndOfTheBudgetAndNotBefore) {
    // The chip never becomes present, so only the sync deadline can end this wait.
    link.start(now);
    run_for(1999ms);
    EXPECT_TRUE(events.empty());
    run_for(1ms);
    ASSERT_EQ(events_of<SyncFailed>().size(), 1u);
    EXPECT_EQ(events_of<SyncFailed>()[0].reason, HostLinkFailure::NoPresence);
    EXPECT_EQ(host_link_failure_text(HostLinkFailure::NoPresence), "no presence from the chip");
}

TEST_F(HostLinkTest, SynchronisesWithAChipOfTheSameRevision) {
    connect();
    ASSERT_EQ(events_of<LinkUp>().size(), 1u);
    // The host sends its control string once, byte by byte, and nothing else before the frames begin.
    EXPECT_EQ(Bytes(chip.received().begin(), chip.received().begin() + kRevision.size()),
              bytes_of(kRevision));
    // Everything the chip got after the control bytes is whole 1024-byte frames, so the host sent
    // nothing else during the handshake.
    EXPECT_EQ(chip.received().size() % 1024, kRevision.size());
}

TEST_F(HostLinkTest, SkipsNoiseBeforeEachExpectedByte) {
    // Noise queued ahead of the chip's first control byte reaches the host before presence is
    // counted; the handshake must skip it and still match.
    chip.send(bytes_of("\x00zz\xff"));
    connect();
    EXPECT_EQ(events_of<LinkUp>().size(), 1u);
}

TEST_F(HostLinkTest, TakesBytesAfterTheLastControlByteAsFrames) {
    link.set_peer_present(true);
    link.start(now);
    // The whole control string and a channel-ready frame arrive in one burst, before presence has
    // been counted.
    Bytes burst = bytes_of(kRevision);
    const Bytes ready = chip_meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli);
    burst.insert(burst.end(), ready.begin(), ready.end());
    link.feed(burst, now);
    // The tenth presence sample falls at 9 ms after start.
    link.on_timer(now + 9ms);  // presence is counted; the buffered bytes answer every control byte at once
    ASSERT_EQ(link.state(), HostLinkState::Up);
    EXPECT_TRUE(link.channel_open_on_chip(IntercomChannelIdCli));
}

class HostLinkMismatchTest : public HostLinkTest {
   protected:
    // Shares "abc" with kRevision and differs from the fourth byte on.
    HostLinkMismatchTest() : HostLinkTest("abc5678") {}
};

TEST_F(HostLinkMismatchTest, FailsAsVersionMismatchWithinTheBudget) {
    const HostLinkTime start = now;
    link.set_peer_present(true);
    link.start(now);
    chip.start();
    run_for(1999ms);
    // The handshake has no timeout of its own short of the sync budget.
    EXPECT_EQ(link.state(), HostLinkState::Handshaking);
    run_for(1ms);
    ASSERT_EQ(events_of<SyncFailed>().size(), 1u);
    EXPECT_EQ(events_of<SyncFailed>()[0].reason, HostLinkFailure::VersionMismatch);
    EXPECT_EQ(now - start, 2000ms);
    // The host sent the common prefix and its first differing byte, and then waited for an echo in vain.
    EXPECT_EQ(chip.received(), bytes_of("abc1"));
    EXPECT_FALSE(link.receiver_open());
    EXPECT_EQ(host_link_failure_text(HostLinkFailure::VersionMismatch), "handshake failed: version mismatch");
}

// --- Heartbeats and silence
// ----------------------------------------------------------------------------------

TEST_F(HostLinkTest, SendsAHeartbeatAtOnceAndThenEvery5000Ms) {
    connect();
    // The first host heartbeat, sent at link-up, is the base for counting the rest.
    const HostLinkTime up = chip.heartbeat_times().at(0);
    run_for(21s);
    const auto times = chip.heartbeat_times();
    ASSERT_GE(times.size(), 5u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 5000ms) << "heartbeat " << i;
    // Here now - up is 21 s + 91 ms, so 21091 / 5000 = 4 periods, plus the heartbeat at link-up,
    // makes 5.
    EXPECT_EQ(times.size(), static_cast<std::size_t>((now - up) / 5000ms) + 1);
    EXPECT_EQ(link.state(), HostLinkState::Up);
    // The chip sends at sync and then every 5001 ms, which fits five heartbeats into this window;
    // only four are required.
    EXPECT_GE(events_of<HeartbeatReceived>().size(), 4u);
}

struct SilenceCase {
    const char* name;
    std::optional<std::chrono::milliseconds> chip_frame_at;  // after link-up; then the chip goes silent
    // Time after link-up at which LinkLost must first appear.
    std::chrono::milliseconds lost_at;
};
void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class HostLinkSilence : public HostLinkTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(HostLinkSilence, ReportsLinkLostTwelveSecondsAfterTheLastFrame) {
    chip.heartbeats = false;
    connect();
    // connect() ran 100 ms from start, and link-up came at the 9 ms presence sample.
    const HostLinkTime up = now - 100ms + 9ms;  // presence took 10 samples; the echo no time at all
    if (GetParam().chip_frame_at) {
        run_until(up + *GetParam().chip_frame_at);
        chip.send(chip_meta(IntercomMetaFrameTypeHeartbeat, 0));
        exchange();
    }
    // One millisecond before the expected deadline.
    run_until(up + GetParam().lost_at - 1ms);
    EXPECT_TRUE(events_of<LinkLost>().empty());
    run_for(1ms);
    ASSERT_EQ(events_of<LinkLost>().size(), 1u);
    EXPECT_EQ(events_of<LinkLost>()[0].reason, HostLinkFailure::Silence);
    EXPECT_EQ(host_link_failure_text(HostLinkFailure::Silence), "link lost: no frame for 12 s");
    // Nothing more goes out once the link is lost.
    const std::size_t heartbeats = chip.heartbeat_times().size();
    // Twenty more seconds would hold several heartbeat periods if the host were still sending.
    run_for(20s);
    EXPECT_EQ(chip.heartbeat_times().size(), heartbeats);
    EXPECT_FALSE(link.next_timer());
}

// With no frame, the deadline is 12000 ms after link-up; a frame at 6000 ms pushes it to 6000 +
// 12000 = 18000 ms.
INSTANTIATE_TEST_SUITE_P(Silence, HostLinkSilence,
                         ::testing::Values(SilenceCase{"NothingAfterSync", std::nullopt, 12000ms},
                                           SilenceCase{"OneFrameThenNothing", 6000ms, 18000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Frames from the chip
// ------------------------------------------------------------------------------------

struct CorruptionCase {
    const char* name;
    // Byte offset within the 1024-byte frame to damage.
    std::size_t offset;
    // Bits to flip at that offset.
    std::uint8_t mask;
};
void PrintTo(const CorruptionCase& c, std::ostream* os) {
    *os << c.name;
}

class HostLinkCorruption : public HostLinkTest, public ::testing::WithParamInterface<CorruptionCase> {};

TEST_P(HostLinkCorruption, EndsAllReceptionAtTheFirstBadFrame) {
    connect();
    std::vector<Bytes> delivered;
    link.open_channel(IntercomChannelIdCli,
                      [&](auto payload) { delivered.emplace_back(payload.begin(), payload.end()); });
    chip.send(chip_frame(IntercomChannelIdCli, bytes_of("before")));
    exchange();
    // A good frame is delivered first, so that the later checks show reception stopped at the bad
    // frame.
    ASSERT_EQ(delivered.size(), 1u);

    Bytes bad = chip_frame(IntercomChannelIdCli, bytes_of("hello chip"));
    bad[GetParam().offset] ^= GetParam().mask;
    chip.send(bad);
    // A good data frame and a channel-ready frame follow the bad one; neither may take effect once
    // the link is lost.
    chip.send(chip_frame(IntercomChannelIdCli, bytes_of("after")));
    chip.send(chip_meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdBle));
    exchange();

    ASSERT_EQ(events_of<LinkLost>().size(), 1u);
    EXPECT_EQ(events_of<LinkLost>()[0].reason, HostLinkFailure::CorruptFrame);
    EXPECT_EQ(host_link_failure_text(HostLinkFailure::CorruptFrame), "corrupt frame from the chip");
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(events_of<ChannelOpened>().empty());
    EXPECT_FALSE(link.receiver_open());
}

// Offset 3 + 4 is the fifth payload byte; offset 0 is the channel; offset 1023 is the high check
// byte; offset 2 is the high size byte, where 0x04 adds 1024.
INSTANTIATE_TEST_SUITE_P(Corruptions, HostLinkCorruption,
                         ::testing::Values(CorruptionCase{"PayloadBit", 3 + 4, 0x10},
                                           CorruptionCase{"ChannelBit", 0, 0x01},
                                           CorruptionCase{"CheckBit", 1023, 0x80},
                                           CorruptionCase{"SizeAbove1019", 2, 0x04}),  // 10 + 1024
                         [](const auto& info) { return std::string(info.param.name); });

struct UnexpectedCase {
    const char* name;
    Bytes frame;
};
void PrintTo(const UnexpectedCase& c, std::ostream* os) {
    *os << c.name;
}

class HostLinkUnexpected : public HostLinkTest, public ::testing::WithParamInterface<UnexpectedCase> {};

TEST_P(HostLinkUnexpected, FailsTheLinkOnAWellFormedFrameTheProtocolDoesNotAllow) {
    connect();
    chip.send(GetParam().frame);
    exchange();
    ASSERT_EQ(events_of<LinkLost>().size(), 1u);
    EXPECT_EQ(events_of<LinkLost>()[0].reason, HostLinkFailure::UnexpectedFrame);
}

// Each frame carries a correct check, so only its content can be refused: channel 12 lies past the
// meta channel 11, a meta payload of three bytes, meta type 2, and a channel-ready for channel 11
// itself.
INSTANTIATE_TEST_SUITE_P(Frames, HostLinkUnexpected,
                         ::testing::Values(UnexpectedCase{"ChannelAbove11", chip_frame(12, {1, 2})},
                                           UnexpectedCase{"MetaOfThreeBytes", chip_frame(11, {1, 0, 0})},
                                           UnexpectedCase{"MetaOfUnknownType", chip_frame(11, {2, 0})},
                                           UnexpectedCase{"ReadyForTheMetaChannel", chip_frame(11, {0, 11})}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostLinkTest, DeliversToTheChannelCallbackOrElseAsAnEvent) {
    connect();
    std::vector<Bytes> cli;
    link.open_channel(IntercomChannelIdCli,
                      [&](auto payload) { cli.emplace_back(payload.begin(), payload.end()); });
    // A full 1019-byte payload, the largest a frame holds; iota wraps at 256.
    const Bytes full = [] {
        Bytes b(1019);
        std::iota(b.begin(), b.end(), std::uint8_t{0});
        return b;
    }();
    chip.send(chip_frame(IntercomChannelIdCli, bytes_of("hi")));
    chip.send(chip_frame(IntercomChannelIdCli, full));
    // SlInfo has no callback, so its frame must come out as a FrameReceived event.
    chip.send(chip_frame(IntercomChannelIdSlInfo, bytes_of("info")));
    exchange();
    EXPECT_EQ(cli, (std::vector<Bytes>{bytes_of("hi"), full}));
    const auto others = events_of<FrameReceived>();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].channel_id, IntercomChannelIdSlInfo);
    EXPECT_EQ(others[0].payload, bytes_of("info"));
}

TEST_F(HostLinkTest, ReassemblesFramesFedInArbitraryPieces) {
    connect();
    chip.heartbeats = false;
    Bytes stream = chip_frame(IntercomChannelIdWifiData, Bytes(700, 0x42));
    const Bytes second = chip_frame(IntercomChannelIdWifiData, bytes_of("tail"));
    stream.insert(stream.end(), second.begin(), second.end());
    // Piece sizes run 1, 4, 13, 40, 121, 364, 96 and so on, each between 1 and 997 and clipped at
    // the end, so frame boundaries fall inside pieces at uneven places.
    for (std::size_t at = 0, step = 1; at < stream.size(); at += step, step = step * 3 % 997 + 1) {
        link.feed(std::span(stream).subspan(at, std::min(step, stream.size() - at)), now);
    }
    while (auto event = link.poll_event()) events.push_back(std::move(*event));
    const auto frames = events_of<FrameReceived>();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, Bytes(700, 0x42));
    EXPECT_EQ(frames[1].payload, bytes_of("tail"));
}

// --- Channels and sending
// ------------------------------------------------------------------------------------

TEST_F(HostLinkTest, AnnouncesChannelsOpenedBeforeAndAfterSync) {
    // Both channels are opened before start() and must be announced in this order once the link is
    // up.
    link.open_channel(IntercomChannelIdWifiControl);
    link.open_channel(IntercomChannelIdCli);
    connect();
    link.open_channel(IntercomChannelIdBle);
    exchange();
    std::vector<Bytes> meta;
    for (const auto& f : chip.frames) {
        if (f.channel_id == 11) meta.push_back(f.payload);
    }
    // Channels opened early are announced first thing after sync; later ones at once.
    ASSERT_GE(meta.size(), 4u);
    EXPECT_EQ(meta[0], (Bytes{0, IntercomChannelIdWifiControl}));
    EXPECT_EQ(meta[1], (Bytes{0, IntercomChannelIdCli}));
    // The first heartbeat follows the early announcements; the later channel is announced on its
    // own afterwards.
    EXPECT_EQ(meta[2], (Bytes{1, 0}));
    EXPECT_EQ(meta[3], (Bytes{0, IntercomChannelIdBle}));
    EXPECT_TRUE(link.channel_open_here(IntercomChannelIdBle));
    EXPECT_FALSE(link.channel_open_here(IntercomChannelIdMatter));
}

TEST_F(HostLinkTest, HoldsDataUntilTheChipOpensTheChannelThenSendsItInOrder) {
    link.open_channel(IntercomChannelIdTlsCrypto);
    // Queued before the link even exists; it has to survive synchronisation.
    link.send(IntercomChannelIdTlsCrypto, bytes_of("early"));
    connect();
    link.send(IntercomChannelIdTlsCrypto, bytes_of("later"));
    exchange();
    // The chip has not opened the channel, so neither "early" nor "later" may have been sent.
    EXPECT_TRUE(chip.data_frames().empty());
    EXPECT_FALSE(link.channel_open_on_chip(IntercomChannelIdTlsCrypto));

    chip.send(chip_meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdTlsCrypto));
    exchange();
    ASSERT_EQ(events_of<ChannelOpened>().size(), 1u);
    EXPECT_EQ(events_of<ChannelOpened>()[0].channel_id, IntercomChannelIdTlsCrypto);
    EXPECT_TRUE(link.channel_open_on_chip(IntercomChannelIdTlsCrypto));
    // The channel is open on the chip now, so this data leaves at once, behind the queued
    // payloads.
    link.send(IntercomChannelIdTlsCrypto, bytes_of("now"));
    exchange();
    const auto data = chip.data_frames();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].payload, bytes_of("early"));
    EXPECT_EQ(data[1].payload, bytes_of("later"));
    EXPECT_EQ(data[2].payload, bytes_of("now"));
    for (const auto& f : data) EXPECT_EQ(f.channel_id, IntercomChannelIdTlsCrypto);
}

TEST_F(HostLinkTest, Splits3000BytesInto1019And1019And962) {
    connect();
    link.open_channel(IntercomChannelIdWifiData);
    chip.send(chip_meta(IntercomMetaFrameTypeChannelReady, IntercomChannelIdWifiData));
    exchange();
    Bytes message(3000);
    // Bytes vary with position and with i / 256, so a misplaced or shifted chunk would show up in
    // the joined result.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    link.send(IntercomChannelIdWifiData, message);
    exchange();
    const auto data = chip.data_frames();
    ASSERT_EQ(data.size(), 3u);
    // 3000 = 1019 + 1019 + 962.
    EXPECT_EQ(data[0].payload.size(), 1019u);
    EXPECT_EQ(data[1].payload.size(), 1019u);
    EXPECT_EQ(data[2].payload.size(), 962u);
    Bytes joined;
    for (const auto& f : data) joined.insert(joined.end(), f.payload.begin(), f.payload.end());
    EXPECT_EQ(joined, message);
}

TEST_F(HostLinkTest, RefusesMisuse) {
    // The channel was never opened on this side.
    EXPECT_THROW(link.send(IntercomChannelIdCli, bytes_of("x")), std::logic_error);  // not opened here
    link.open_channel(IntercomChannelIdCli);
    // Sending no data at all is refused.
    EXPECT_THROW(link.send(IntercomChannelIdCli, {}), std::invalid_argument);
    // IntercomChannelIdMax lies outside the valid channel ids.
    EXPECT_THROW(link.open_channel(IntercomChannelIdMax), std::out_of_range);
    // The handshake needs at least one control byte, so an empty control string is refused.
    EXPECT_THROW(HostLink(HostLinkConfig{.control_string = ""}), std::invalid_argument);
}

TEST_F(HostLinkTest, TracesEveryFrameBothWaysWhenAsked) {
    // The link is replaced before anything starts, so tracing covers the whole run.
    link = HostLink(HostLinkConfig{.control_string = std::string(kRevision), .trace_frames = true});
    link.open_channel(IntercomChannelIdCli);
    connect();
    chip.send(chip_frame(IntercomChannelIdCli, bytes_of("ok")));
    exchange();
    std::vector<std::tuple<HostLinkDirection, std::uint8_t, Bytes>> traced;
    for (const auto& t : events_of<FrameTrace>()) traced.emplace_back(t.direction, t.channel_id, t.payload);
    using D = HostLinkDirection;
    // Handshake bytes are not traced, only frames: the two host announcements, the host heartbeat,
    // the chip's heartbeat and then the data frame.
    EXPECT_EQ(traced, (std::vector<std::tuple<D, std::uint8_t, Bytes>>{
                          {D::ToChip, 11, {0, IntercomChannelIdCli}},
                          {D::ToChip, 11, {1, 0}},
                          {D::FromChip, 11, {1, 0}},
                          {D::FromChip, IntercomChannelIdCli, bytes_of("ok")},
                      }));
}

}  // namespace
}  // namespace zoz::host
