// The host link in real-time pacing through a pause of this machine: the simulation stalls for
// 0.6 s, and just as it resumes the host stops reading for 0.5 s (a busy machine pauses both). The
// chip sends a frame every 10 ms meanwhile, so one waits on the held CTS for as long as the host is
// away. Caught up at the bounded rate, the chip's simulated time runs about 0.63 s of that and its
// 1000 ms transmit watchdog stays quiet; caught up in one jump, it runs 1.1 s and the link fails.
// Not timed: late wake-ups on a busy host only lengthen the stalls' overlap in the jump case.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/kernel.h"
#include "core/record.h"
#include "intercom.h"
#include "system_chip.h"

namespace {

constexpr auto kPacerStall = std::chrono::milliseconds(600);
constexpr auto kHostAway = std::chrono::milliseconds(500);
constexpr std::uint8_t kStreamChannel = IntercomChannelIdDebug;
constexpr const char* kLinkLostText = "Other side is not responding";

std::atomic<bool> g_host_back{false};

void stream_to_host() {
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    IntercomChannel* channel =
        intercom_channel_open(intercom, static_cast<IntercomChannelId>(kStreamChannel), nullptr, nullptr);
    static std::uint8_t frame[1019];
    for (;;) {
        intercom_tx(channel, frame, sizeof frame, kIntercomWaitForever);
        vorn_delay_ms(10);
    }
}

// Boots with the link up, pauses as described, runs 2 s more; whether the chip lost the host.
bool link_lost_through_a_pause(double catch_up_rate) {
    SystemChip chip;
    EngineConfig config;
    config.pacing = EnginePacing::Realtime;
    config.watchdog_seconds = 0;
    config.catch_up_rate = catch_up_rate;
    engine_configure(config);
    std::size_t frames = 0;
    chip.host.open_channel(kStreamChannel, [&](std::span<const std::uint8_t>) { frames++; });
    chip.boot(stream_to_host);
    EXPECT_EQ(
        chip.run_until([&] { return chip.host.link().channel_open_on_chip(kStreamChannel); }, sim_s(10)),
        EngineRunResult::PredicateHeld);
    EXPECT_EQ(chip.run_for(sim_ms(200)), EngineRunResult::LimitReached);
    const std::size_t frames_before = frames;
    engine_schedule_after(0, [&chip] {
        std::this_thread::sleep_for(kPacerStall);
        chip.host.set_reading(false);
        // The host comes back after its own wall time, as a process of its own would.
        std::thread([&chip] {
            std::this_thread::sleep_for(kHostAway);
            engine_post([&chip] {
                chip.host.set_reading(true);
                g_host_back = true;
            });
        }).detach();
    });
    EXPECT_EQ(chip.run_until([] { return g_host_back.load(); }, sim_s(10)), EngineRunResult::PredicateHeld);
    EXPECT_EQ(chip.run_for(sim_s(2)), EngineRunResult::LimitReached);
    const bool lost = chip.log_has(kLinkLostText);
    if (!lost) {
        // Still carrying frames: the host read what waited and the stream went on.
        EXPECT_GT(frames, frames_before + 100);
    }
    return lost;
}

TEST(RealtimePacing, TheLinkSurvivesAPauseOfTheMachineCaughtUpAtTheBoundedRate) {
    EXPECT_FALSE(link_lost_through_a_pause(EngineConfig{}.catch_up_rate));
}

TEST(RealtimePacing, CaughtUpInOneJumpThePausedMachineTripsTheTransmitWatchdog) {
    EXPECT_TRUE(link_lost_through_a_pause(0));
}

}  // namespace
