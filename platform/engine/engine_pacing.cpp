/*
 * Bounds simulated time two ways: an on-time line keeps it from running ahead of the wall clock,
 * and a rate rule allows at most the credit plus rate_ times the wall time since the last step.
 * Callers configure, then start, then ask release_wall or allowed_sim and report each move through
 * step, which renews the credit and shifts the on-time line to write off lag beyond limit_.
 */
#include "engine_pacing.h"

#include <algorithm>
#include <cmath>

namespace {

std::int64_t signed_ns(SimTime t) {
    return static_cast<std::int64_t>(t);
}

}  // namespace

void EnginePacer::configure(double catch_up_rate, SimTime catch_up_burst, SimTime catch_up_limit) {
    // Below one for one the pacer could never catch up at all.
    rate_ = catch_up_rate > 0 ? std::max(1.0, catch_up_rate) : 0;
    burst_ = catch_up_burst;
    limit_ = catch_up_limit;
}

void EnginePacer::start(std::int64_t wall_ns, SimTime sim) {
    wall_origin_ = wall_last_ = wall_ns;
    sim_origin_ = sim_last_ = sim;
    // Credit starts full at the burst.
    credit_ = burst_;
}

std::int64_t EnginePacer::release_wall(SimTime target) const {
    if (target <= sim_last_) return wall_last_;
    const std::int64_t on_time = wall_origin_ + signed_ns(target - sim_origin_);
    if (rate_ == 0) return std::max(on_time, wall_last_);
    const SimTime owed = target - sim_last_;
    std::int64_t by_rate = wall_last_;
    if (owed > credit_)
        by_rate += static_cast<std::int64_t>(std::ceil(static_cast<double>(owed - credit_) / rate_));
    return std::max(on_time, by_rate);
}

SimTime EnginePacer::allowed_sim(std::int64_t wall_ns) const {
    const SimTime on_time =
        sim_origin_ + static_cast<SimTime>(std::max<std::int64_t>(0, wall_ns - wall_origin_));
    if (rate_ == 0) return std::max(on_time, sim_last_);
    const double since = static_cast<double>(std::max<std::int64_t>(0, wall_ns - wall_last_));
    const SimTime by_rate = sim_last_ + credit_ + static_cast<SimTime>(since * rate_);
    return std::max(sim_last_, std::min(on_time, by_rate));
}

EnginePacingSample EnginePacer::step(std::int64_t wall_ns, SimTime sim) {
    const std::int64_t lag = (wall_ns - wall_origin_) - signed_ns(sim - sim_origin_);
    if (rate_ != 0) {
        const double earned = static_cast<double>(credit_) +
                              static_cast<double>(std::max<std::int64_t>(0, wall_ns - wall_last_)) * rate_;
        const double left = earned - static_cast<double>(sim - sim_last_);
        // Unused allowance carries over, capped at burst_.
        credit_ = static_cast<SimTime>(std::clamp(left, 0.0, static_cast<double>(burst_)));
    }
    wall_last_ = std::max(wall_last_, wall_ns);
    sim_last_ = std::max(sim_last_, sim);
    if (lag > signed_ns(limit_)) {
        const std::int64_t excess = lag - signed_ns(limit_);
        // Moving the origin later cuts the lag to limit_: a 3 s lag with a 1 s limit moves it by 2
        // s.
        wall_origin_ += excess;
        written_off_ns_ += excess;
    }
    return {sim, wall_ns, lag, written_off_ns_};
}
