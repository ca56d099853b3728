/*
 * Turns the engine's pacing samples into at most one stderr line per sample.
 * PacingReport::on_sample is a two-state machine: idle until the lag exceeds kBehindNs, then
 * behind until the lag is at most kCaughtUpNs. Whether a lapse is told is settled when it begins,
 * by the wall time since the last told one. Untold lapses are counted and summarised in the next
 * told start line. pacing_report_attach installs one static report as the engine's pacing
 * observer.
 */
#include "pacing_report.h"

#include <algorithm>
#include <cstdio>

namespace {

// snprintf cuts the result to 255 characters.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

double seconds(std::int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

double milliseconds(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

}  // namespace

std::string PacingReport::on_sample(const EnginePacingSample& sample) {
    // Saved before it is overwritten, so a lapse's written-off baseline is the total from the step
    // before it began. Write-off reported in the starting step therefore counts: at 4000 ms with
    // 2000 ms written off and 0 before, the caught-up line names 2.00 s.
    const std::int64_t written_off_before = written_off_before_ns_;
    written_off_before_ns_ = sample.written_off_ns;
    if (!behind_) {
        // Strictly greater: a lag of exactly 100 ms does not start a lapse.
        if (sample.lag_ns <= kBehindNs) return {};
        behind_ = true;
        // Simulated time stood still from where the wall clock was that far back.
        behind_since_ns_ = sample.wall_ns - sample.lag_ns;
        worst_ns_ = sample.lag_ns;
        written_off_at_start_ns_ = written_off_before;
        // The first lapse is always told; later ones only when at least 30 s of wall time have
        // passed since the last told start.
        told_ = !ever_told_ || sample.wall_ns - last_told_ns_ >= kQuietNs;
        if (!told_) return {};
        std::string line = format(
            "zoz-sim: simulated time fell %.0f ms behind the wall clock at %.3f s (this machine is busy, or "
            "the process was paused); "
            "catching up at %.2fx",
            milliseconds(sample.lag_ns), seconds(static_cast<std::int64_t>(sample.sim)), catch_up_rate_);
        if (untold_ > 0) {
            line += format(" (%d more lapse%s since the last one told, at worst %.0f ms)", untold_,
                           untold_ == 1 ? "" : "s", milliseconds(untold_worst_ns_));
        }
        ever_told_ = true;
        last_told_ns_ = sample.wall_ns;
        untold_ = 0;
        untold_worst_ns_ = 0;
        return line;
    }
    // Stalls within a lapse deepen its worst instead of starting a new lapse.
    worst_ns_ = std::max(worst_ns_, sample.lag_ns);
    // A lag between 20 and 100 ms keeps the lapse open: 21 ms is still behind, while 20 ms is
    // caught up.
    if (sample.lag_ns > kCaughtUpNs) return {};
    behind_ = false;
    if (!told_) {
        untold_++;
        // The worst is kept across all untold lapses. For example, with a lapse told at 1000 ms,
        // lapses at 10000 (300 ms) and 20000 (500 ms) go untold. One at 31100 ms, 30.1 s later, is
        // told with "2 more lapses, at worst 500 ms".
        untold_worst_ns_ = std::max(untold_worst_ns_, worst_ns_);
        return {};
    }
    std::string line = format("zoz-sim: caught up with the wall clock after %.2f s behind (at worst %.0f ms)",
                              seconds(sample.wall_ns - behind_since_ns_), milliseconds(worst_ns_));
    // Named only when the written-off total grew during the lapse.
    if (const std::int64_t off = sample.written_off_ns - written_off_at_start_ns_; off > 0) {
        line += format("; %.2f s of it written off, in which the chip stood still", seconds(off));
    }
    return line;
}

void pacing_report_attach() {
    // Static so it lasts the run; the catch-up rate is read from the engine configuration once, on
    // the first call.
    static PacingReport report(engine_config().catch_up_rate);
    engine_set_pacing_observer(
        [](const EnginePacingSample& sample, void*) {
            const std::string line = report.on_sample(sample);
            if (line.empty()) return;
            std::fprintf(stderr, "%s\n", line.c_str());
            // Flushed so each line appears as it happens.
            std::fflush(stderr);
        },
        nullptr);
}
