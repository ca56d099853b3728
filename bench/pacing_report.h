// What zoz-sim says about real-time pacing: one line when simulated time has fallen more than
// 100 ms behind the wall clock, and one when it has caught up again, saying for how long it was
// behind and how far at worst. Lapses that begin within 30 s of the last one told are counted
// instead, and the count goes with the next one told: a busy host gets a line now and then, not a
// flood.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

class PacingReport {
   public:
    static constexpr std::int64_t kBehindNs = 100'000'000;
    // Back within the lag real-time pacing keeps to on a busy host.
    static constexpr std::int64_t kCaughtUpNs = 20'000'000;
    // Chosen: at most one lapse told per half minute.
    static constexpr std::int64_t kQuietNs = 30'000'000'000;

    explicit PacingReport(double catch_up_rate) : catch_up_rate_(catch_up_rate) {}

    // The line (without a newline) this pacing step calls for, or an empty string.
    std::string on_sample(const EnginePacingSample& sample);

   private:
    double catch_up_rate_;
    bool behind_ = false;  // a lapse is under way (the lag passed 100 ms and is not back under 20 ms)
    bool told_ = false;    // ... and it was told
    std::int64_t behind_since_ns_ = 0;
    std::int64_t worst_ns_ = 0;
    std::int64_t written_off_at_start_ns_ = 0;
    std::int64_t written_off_before_ns_ = 0;  // as the previous step left it
    bool ever_told_ = false;
    std::int64_t last_told_ns_ = 0;
    // Lapses not told since the last one that was.
    int untold_ = 0;
    std::int64_t untold_worst_ns_ = 0;
};

// Prints PacingReport's lines on standard error for the rest of the run (real-time pacing only).
void pacing_report_attach();
