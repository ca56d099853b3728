// The host link in operation: channels, readiness, splitting, the transmit watchdog,
// corrupt frames and heartbeats, with the host library on USART0.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "intercom_status.h"
#include "system_chip.h"

namespace {

using zoz::host::HeartbeatReceived;
using zoz::host::HostLinkDirection;
using zoz::host::HostLinkState;
using HostFrame = zoz::host::IntercomFrame;

// The firmware's own services hold channels 0 to 9; the test plays a service on the one
// nobody else opens.
constexpr IntercomChannelId kTestChannel = IntercomChannelIdDebug;

// Each byte is i * 31 plus one for every 251 bytes before it, cut to 8 bits, so the sequence does
// not simply repeat every 256 bytes. For example, byte 0 is 0 but byte 256 is 7937, which wraps to
// 1, so a chunk that is moved or repeated inside a long payload does not match.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; i++) data[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return data;
}

// Takes time stamps from a firmware thread into the test's containers.
SimTime now_from_firmware() {
    return engine_now();
}

// gtest builds a new fixture for each test, so every test starts with a fresh simulated chip and
// an empty status log.
class IntercomLink : public ::testing::Test {
   protected:
    // The chip's frames on one service channel, payloads in order.
    std::vector<std::vector<std::uint8_t>> chip_frames_on(std::uint8_t channel_id) const {
        // Keeps the order of chip.frames, so the payloads can be joined back into a split message
        // and compared.
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& [time, trace] : chip.frames(HostLinkDirection::FromChip))
            if (trace.channel_id == channel_id) out.push_back(trace.payload);
        return out;
    }

    // After the run: the chip stopped with the given message, then suspended the service.
    void expect_link_failure(const std::string& message, IntercomStatus status_after) {
        // The message must be logged before the suspend line, and the subscriber must have seen
        // exactly three statuses: Unknown, then Ok, then the given error.
        const std::string suspended = "Unrecoverable error encountered. Suspending service...";
        ASSERT_TRUE(chip.log_has(message)) << chip.log();
        EXPECT_LT(chip.log().find(message), chip.log().find(suspended));
        EXPECT_EQ(status.statuses,
                  (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk, status_after}));
    }

    void run(SimTime duration) {
        // LimitReached means the engine ran the whole duration without halting. On failure, the
        // halt message and the chip log are printed.
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }

    SystemChip chip;
    IntercomStatusLog status;
};

TEST_F(IntercomLink, ChannelOpenedBeforeSyncBlocksUntilTheLinkOperates) {
    // The host opens the channel before the chip boots, so the only thing the firmware's open
    // waits for is the link itself.
    chip.host.open_channel(kTestChannel);
    SimTime open_started = 0;
    SimTime opened = 0;
    chip.boot([&] {
        Intercom* intercom = status.subscribe();
        open_started = now_from_firmware();
        intercom_channel_open(intercom, kTestChannel, nullptr, nullptr);
        opened = now_from_firmware();
    });
    run(sim_s(1));

    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
    // Presence alone needs 10 samples 2 ms apart.
    EXPECT_GT(opened, open_started + sim_ms(18));
    const auto frames = chip.frames(HostLinkDirection::FromChip);
    ASSERT_FALSE(frames.empty());
    // The chip's first frame goes out on the meta channel, IntercomChannelIdMax. It is a two-byte
    // ChannelReady naming the test channel.
    EXPECT_EQ(frames.front().second.channel_id, IntercomChannelIdMax);
    EXPECT_EQ(frames.front().second.payload,
              (std::vector<std::uint8_t>{zoz::host::IntercomMetaFrameTypeChannelReady, kTestChannel}));
    EXPECT_TRUE(chip.host.link().channel_open_on_chip(kTestChannel));
    EXPECT_TRUE(chip.log_has("THIS side ready: Debug"));
    EXPECT_TRUE(chip.log_has("OTHER side ready: Debug"));
}

// A long message leaves in frames of 1019 bytes, whether the send waits for ever or for
// a finite time of more than 2^31 ms (still far from over after the first frame).
class IntercomLongMessage : public IntercomLink, public ::testing::WithParamInterface<std::uint32_t> {};

// 3000 bytes go out as 1019 + 1019 + 962. The joined payloads must equal the data exactly, in
// order.
TEST_P(IntercomLongMessage, LeavesInFramesOf1019Bytes) {
    chip.host.open_channel(kTestChannel);
    const std::vector<std::uint8_t> data = pattern(3000);
    std::size_t sent = 0;
    const std::uint32_t timeout = GetParam();
    chip.boot([&] {
        IntercomChannel* channel = intercom_channel_open(status.subscribe(), kTestChannel, nullptr, nullptr);
        sent = intercom_tx(channel, data.data(), data.size(), timeout);
    });
    run(sim_s(1));

    EXPECT_EQ(sent, 3000u);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    for (const auto& payload : chip_frames_on(kTestChannel)) {
        sizes.push_back(payload.size());
        joined.insert(joined.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1019, 1019, 962}));
    EXPECT_EQ(joined, data);
}

// The two values are the wait-forever constant and the largest finite timeout below it.
INSTANTIATE_TEST_SUITE_P(Timeouts, IntercomLongMessage,
                         ::testing::Values(kIntercomWaitForever, kIntercomWaitForever - 1),
                         [](const auto& info) {
                             return std::string(info.param == kIntercomWaitForever ? "WaitForever"
                                                                                   : "LongFiniteTimeout");
                         });

TEST_F(IntercomLink, SendWaitsForTheHostToOpenTheChannel) {
    const std::vector<std::uint8_t> data = pattern(10);
    // The starting values are the opposite of the expected results. If the firmware thread never
    // reached a send, the check on that send fails instead of passing by accident.
    std::size_t before = 1;
    std::size_t after = 0;
    std::uint32_t waited_closed = 0;
    std::uint32_t waited_open = 0;
    chip.boot([&] {
        IntercomChannel* channel = intercom_channel_open(status.subscribe(), kTestChannel, nullptr, nullptr);
        std::uint32_t start = vorn_get_tick();
        // The host has not opened the channel, so this send takes its whole 100 ticks and returns
        // 0.
        before = intercom_tx(channel, data.data(), data.size(), 100);
        waited_closed = vorn_get_tick() - start;
        {
            // The scope lets the firmware thread schedule an engine event, which runs on the host
            // side.
            EngineHostScope host;
            engine_schedule_after(sim_ms(50), [&] { chip.host.open_channel(kTestChannel); });
        }
        start = vorn_get_tick();
        // This send blocks until the host's ChannelReady arrives, which is about 50 ms later, well
        // inside the 1000 ms allowed.
        after = intercom_tx(channel, data.data(), data.size(), 1000);
        waited_open = vorn_get_tick() - start;
    });
    run(sim_s(1));

    EXPECT_EQ(before, 0u);
    EXPECT_EQ(waited_closed, 100u);
    EXPECT_EQ(after, data.size());
    // The host's ChannelReady takes one frame time on the wire.
    EXPECT_GE(waited_open, 50u);
    EXPECT_LE(waited_open, 52u);
    EXPECT_EQ(chip_frames_on(kTestChannel), (std::vector<std::vector<std::uint8_t>>{data}));
}

TEST_F(IntercomLink, HostThatStopsReadingTripsTheTransmitWatchdog) {
    chip.host.open_channel(kTestChannel);
    const std::vector<std::uint8_t> data = pattern(100);
    std::uint32_t sent_at = 0;
    std::size_t accepted = 0;
    std::size_t after_failure = 1;
    chip.boot([&] {
        IntercomChannel* channel = intercom_channel_open(status.subscribe(), kTestChannel, nullptr, nullptr);
        // If the link is not ready within 1000 ms, the thread ends with accepted still 0, and the
        // test fails on that check.
        if (!intercom_channel_wait_until_ready(channel, 1000)) return;
        vorn_delay_ms(100);  // the link is quiet now: the last heartbeat left long ago
        {
            EngineHostScope host;
            // With reading off, the host keeps the frame from completing, but the chip still
            // accepts it into its transmit slot.
            chip.host.set_reading(false);
        }
        sent_at = vorn_get_tick();
        // The call returns the full size once the data is queued; it does not wait for the host to
        // take the frame.
        accepted = intercom_tx(channel, data.data(), data.size(), kIntercomWaitForever);
        // The slot never comes back once the frame is stuck.
        after_failure = intercom_tx(channel, data.data(), data.size(), 2000);
    });
    run(sim_s(4));

    EXPECT_EQ(accepted, data.size());
    EXPECT_EQ(after_failure, 0u);
    const auto failed = chip.log_tick("Other side is not responding");
    ASSERT_TRUE(failed) << chip.log();
    // The failure is logged between 1000 and 1002 ticks after the send, which leaves at most two
    // ticks of slack past the 1000 ms watchdog.
    EXPECT_GE(*failed, sent_at + 1000);
    EXPECT_LE(*failed, sent_at + 1002);
    expect_link_failure("Other side is not responding", IntercomStatusErrorTimeout);
    // The stuck frame never reaches the host on the test channel.
    EXPECT_TRUE(chip_frames_on(kTestChannel).empty());
}

TEST_F(IntercomLink, OneInvertedPayloadBitEndsReception) {
    chip.host.open_channel(kTestChannel);
    std::vector<std::vector<std::uint8_t>> delivered;
    chip.boot([&] {
        intercom_channel_open(
            status.subscribe(), kTestChannel,
            [](const std::uint8_t* data, std::size_t size, void* context) {
                EngineHostScope host;
                // The callback runs on the chip's receive thread, so it records each payload under
                // a host scope.
                static_cast<std::vector<std::vector<std::uint8_t>>*>(context)->emplace_back(data,
                                                                                            data + size);
            },
            &delivered);
    });
    ASSERT_EQ(chip.run_until([&] { return chip.host.link().channel_open_on_chip(kTestChannel); }, sim_s(1)),
              EngineRunResult::PredicateHeld);

    const std::vector<std::uint8_t> first = pattern(40);
    const std::vector<std::uint8_t> last = pattern(50);
    HostFrame corrupt;
    zoz::host::intercom_build_frame(corrupt, kTestChannel, pattern(30));
    // The frame is built by the host library with valid checks, and then bit 3 of payload byte 10
    // is flipped. Only the payload changes; the header stays the same.
    corrupt.bytes[zoz::host::kIntercomFrameHeaderSize + 10] ^= 0x08;
    engine_post([&] {
        chip.host.send(kTestChannel, first);
        // The corrupt bytes go straight onto USART0, because the host library's send would build a
        // fresh, valid frame. They sit between two valid frames.
        soc_uart_world_send(SocUartIdUsart0, corrupt.bytes.data(), corrupt.bytes.size());
        chip.host.send(kTestChannel, last);
    });
    run(sim_s(1));

    // Only the first frame is delivered: once the corrupt frame is seen, the frame after it is
    // never handed to the callback.
    EXPECT_EQ(delivered, (std::vector<std::vector<std::uint8_t>>{first}));
    // The chip logs the corrupt frame's channel (10) and size (30) before its data.
    EXPECT_TRUE(chip.log_has("chan : 10\r\nsize : 30\r\ndata : \r\n")) << chip.log();
    expect_link_failure("Corrupt frame received", IntercomStatusErrorFraming);
}

TEST_F(IntercomLink, FrameOnTheDebugChannelIsDroppedWithAWarning) {
    // The chip only subscribes to the status and never opens the debug channel, so no callback is
    // set for it.
    chip.boot([&] { status.subscribe(); });
    ASSERT_EQ(chip.run_until([&] { return chip.host.link().state() == HostLinkState::Up; }, sim_s(1)),
              EngineRunResult::PredicateHeld);

    HostFrame debug;
    zoz::host::intercom_build_frame(debug, IntercomChannelIdDebug, pattern(20));
    engine_post([&] { soc_uart_world_send(SocUartIdUsart0, debug.bytes.data(), debug.bytes.size()); });
    run(sim_s(1));

    // The expected line includes the ANSI reset sequence that the log prints after the tag.
    EXPECT_TRUE(
        chip.log_has("[IntercomChannel] \x1b[0mReceive callback is NOT set, but other side is sending data"))
        << chip.log();
    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
}

TEST_F(IntercomLink, HeartbeatsLeave5001MsApart) {
    chip.boot();
    // 21 s at 5001 to 5002 ms per beat gives at least four heartbeats.
    run(sim_s(21));

    const std::vector<SimTime> beats = chip.event_times<HeartbeatReceived>();
    ASSERT_GE(beats.size(), 4u);
    // The first sleep starts mid-tick; from then on each one is 5000 ms rounded up by a tick.
    for (std::size_t i = 2; i < beats.size(); i++) {
        EXPECT_GE(beats[i] - beats[i - 1], sim_ms(5001)) << i;
        EXPECT_LE(beats[i] - beats[i - 1], sim_ms(5002)) << i;
    }
    EXPECT_EQ(chip.host.link().state(), HostLinkState::Up);
}

// Frames and calls the peer never makes with a matching revision stop the chip.
// Valid frames (their checks match) that no host of this revision sends.
struct MalformedFrame {
    // One case: the channel and payload to send, and the halt message the engine must report.
    const char* name;
    std::uint8_t channel_id;
    std::vector<std::uint8_t> payload;
    const char* halt_message;
};

void PrintTo(const MalformedFrame& frame, std::ostream* out) {
    *out << frame.name;
}

class IntercomMalformedFrame : public IntercomLink, public ::testing::WithParamInterface<MalformedFrame> {};

TEST_P(IntercomMalformedFrame, StopsTheChip) {
    chip.boot([&] { status.subscribe(); });
    ASSERT_EQ(chip.run_until([&] { return chip.host.link().state() == HostLinkState::Up; }, sim_s(1)),
              EngineRunResult::PredicateHeld);

    HostFrame frame;
    // The host library builds the frame, so its checks match. Only its channel or meta payload is
    // out of range.
    zoz::host::intercom_build_frame(frame, GetParam().channel_id, GetParam().payload);
    engine_post([&] { soc_uart_world_send(SocUartIdUsart0, frame.bytes.data(), frame.bytes.size()); });

    // Halted, not LimitReached: the chip stops within the second.
    EXPECT_EQ(chip.run_for(sim_s(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), GetParam().halt_message);
}

// Channel 12 is above the meta channel. The meta payloads of one and three bytes fail on an
// assert. The last case has the same two-byte length as the ChannelReady frame seen earlier, so it
// gets past those checks and halts on its type instead.
const MalformedFrame kMalformedFrames[] = {
    {"ChannelAboveTheMetaChannel", 12, {1, 2, 3}, "vorn_assert failed"},
    {"MetaFrameOfOneByte",
     zoz::host::IntercomChannelIdMax,
     {zoz::host::IntercomMetaFrameTypeHeartbeat},
     "vorn_assert failed"},
    {"MetaFrameOfThreeBytes",
     zoz::host::IntercomChannelIdMax,
     {zoz::host::IntercomMetaFrameTypeHeartbeat, 0, 0},
     "vorn_assert failed"},
    {"MetaFrameOfUnknownType",
     zoz::host::IntercomChannelIdMax,
     {zoz::host::IntercomMetaFrameTypeMax, 0},
     "Invalid IntercomMetaFrameType"},
};

INSTANTIATE_TEST_SUITE_P(Frames, IntercomMalformedFrame, ::testing::ValuesIn(kMalformedFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntercomLink, OpeningTheMetaChannelStopsTheChip) {
    // Opening the meta channel from firmware halts the engine with a check failure instead of
    // returning.
    chip.boot([&] { intercom_channel_open(status.subscribe(), IntercomChannelIdMax, nullptr, nullptr); });

    EXPECT_EQ(chip.run_for(sim_s(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
}

}  // namespace
