// What zoz-sim says when real-time pacing falls behind: a line when it does, a line when it has
// caught up, and lapses close after a told one counted rather than told.
#include "pacing_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;

struct Step {
    std::int64_t wall_ms;
    std::int64_t lag_ms;
    std::int64_t written_off_ms;
    const char* says;  // the line this step prints, or "" for none
};

void expect_lines(const std::vector<Step>& steps) {
    PacingReport report(1.25);
    for (const Step& step : steps) {
        const EnginePacingSample sample{static_cast<SimTime>((step.wall_ms - step.lag_ms) * kMs),
                                        step.wall_ms * kMs, step.lag_ms * kMs, step.written_off_ms * kMs};
        EXPECT_EQ(report.on_sample(sample), step.says) << "at " << step.wall_ms << " ms";
    }
}

TEST(PacingReport, ALapseIsToldWhenItPasses100MsAndWhenItIsBackUnder20Ms) {
    expect_lines({
        {1000, 0, 0, ""},
        {1500, 100, 0, ""},  // 100 ms is not yet behind
        {2000, 600, 0,
         "zoz-sim: simulated time fell 600 ms behind the wall clock at 1.400 s (this machine is busy, or the "
         "process was paused); catching up at 1.25x"},
        {3000, 400, 0, ""},
        {3500, 650, 0, ""},  // a second stall within the lapse makes it worse, not a new lapse
        {5000, 21, 0, ""},
        {5500, 20, 0, "zoz-sim: caught up with the wall clock after 4.10 s behind (at worst 650 ms)"},
        {6000, 0, 0, ""},
    });
}

TEST(PacingReport, WrittenOffLagIsNamedInTheCaughtUpLine) {
    expect_lines({
        {1000, 0, 0, ""},
        {4000, 3000, 2000,
         "zoz-sim: simulated time fell 3000 ms behind the wall clock at 1.000 s (this machine is busy, or "
         "the "
         "process was paused); catching up at 1.25x"},
        {9000, 0, 2000,
         "zoz-sim: caught up with the wall clock after 8.00 s behind (at worst 3000 ms); 2.00 s of it "
         "written "
         "off, in which the chip stood still"},
    });
}

// Lapses starting within 30 s of the last one told are counted, and told with the next one told.
TEST(PacingReport, LapsesSoonAfterATellingOneAreCountedNotTold) {
    expect_lines({
        {1000, 200, 0,
         "zoz-sim: simulated time fell 200 ms behind the wall clock at 0.800 s (this machine is busy, or the "
         "process was paused); catching up at 1.25x"},
        {2000, 0, 0, "zoz-sim: caught up with the wall clock after 1.20 s behind (at worst 200 ms)"},
        {10000, 300, 0, ""},
        {12000, 0, 0, ""},
        {20000, 150, 0, ""},
        {30000, 500, 0, ""},
        {31000, 10, 0, ""},
        {31100, 150, 0,
         "zoz-sim: simulated time fell 150 ms behind the wall clock at 30.950 s (this machine is busy, or "
         "the "
         "process was paused); catching up at 1.25x (2 more lapses since the last one told, at worst 500 "
         "ms)"},
        {32000, 0, 0, "zoz-sim: caught up with the wall clock after 1.05 s behind (at worst 150 ms)"},
    });
}

}  // namespace
