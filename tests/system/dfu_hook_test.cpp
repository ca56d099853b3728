// The start-up update entry: Start/Pause held at power-on blinks orange as a warning,
// turns steady red if the host stays silent for three seconds, and goes dark once the
// link is up.
#include <gtest/gtest.h>

#include <string>

#include "lights_led_trace.h"
#include "soc/soc_gpio.h"
#include "system_chip.h"

namespace {

constexpr LedColor kOrange = {255, 165, 0};
constexpr LedColor kRed = {255, 0, 0};
constexpr LedColor kDark = {0, 0, 0};
// The board's Start/Pause button.
constexpr std::uint8_t kUulpStart = 2;

class DfuHook : public ::testing::Test {
   protected:
    void SetUp() override { trace.start(); }
    void boot(bool start_held, SimTime host_start) {
        if (start_held) soc_gpio_world_drive(SocGpioDomainUulp, kUulpStart, SocGpioDriveLow);
        chip.host.attach(host_start);
        chip.boot({}, false);
    }
    void run(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }
    SimTime link_up() const {
        const auto times = chip.event_times<zoz::host::LinkUp>();
        return times.empty() ? kSimTimeNever : times.front();
    }

    SystemChip chip;
    LedTrace trace;
};

TEST_F(DfuHook, StartNotHeldLeavesTheLedAlone) {
    boot(false, 0);
    run(sim_s(5));
    ASSERT_NE(link_up(), kSimTimeNever);
    ASSERT_FALSE(trace.changes().empty());
    for (const LedChange& change : trace.changes()) EXPECT_EQ(change.color, kDark) << "at " << change.time;
}

TEST_F(DfuHook, HeldWithTheHostUpWithinASecondBlinksOrangeThenGoesDark) {
    boot(true, sim_ms(300));
    run(sim_s(5));
    const SimTime up = link_up();
    ASSERT_LT(up, sim_s(1));
    const SimTime orange = trace.first(kOrange);
    EXPECT_LT(orange, sim_ms(50));
    EXPECT_EQ(trace.at(up - sim_ms(1)), kOrange);
    // Dark once the link is up (a tick or two for the status to reach the hook and the LED).
    EXPECT_EQ(trace.changes().back().color, kDark);
    EXPECT_LE(trace.changes().back().time, up + sim_ms(3));
    EXPECT_EQ(trace.first(kRed), kSimTimeNever);
}

// The intercom gives up on a host that stays silent for its 2 s sync budget, which
// darkens the LED mid-warning; the update mode's red comes on at 3 s all the same and
// stays, since a failed link never comes up.
TEST_F(DfuHook, HeldWithASilentHostWarnsThenShowsRedForGood) {
    soc_gpio_world_drive(SocGpioDomainUulp, kUulpStart, SocGpioDriveLow);
    chip.boot({}, false);  // no host on USART0 at all
    run(sim_s(8));
    const std::string sync_failed = "No presence signal from the other side";
    ASSERT_TRUE(chip.log_has(sync_failed)) << chip.log();
    const SimTime failed = sim_ms(*chip.log_tick(sync_failed));
    const SimTime orange = trace.first(kOrange);
    ASSERT_LT(orange, sim_ms(50));
    // The warning blinks: dark half a second in, orange again a second in.
    EXPECT_EQ(trace.at(orange + sim_ms(750)), kDark);
    EXPECT_EQ(trace.at(orange + sim_ms(1250)), kOrange);
    EXPECT_EQ(trace.first(kOrange, failed), kSimTimeNever);
    EXPECT_EQ(trace.at(failed + sim_ms(500)), kDark);
    const SimTime red = trace.first(kRed);
    EXPECT_GE(red, orange + sim_s(3) - sim_ms(2));
    EXPECT_LE(red, orange + sim_s(3) + sim_ms(2));
    EXPECT_EQ(trace.changes().back().color, kRed);
    EXPECT_EQ(trace.changes().back().time, red);
}

}  // namespace
