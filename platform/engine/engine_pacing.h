// The real-time pacing rule, apart from clocks and waiting, so that a test can drive it with
// made-up wall times.
//
// Simulated time never runs ahead of the wall clock. When the host falls behind (busy, paused), it
// does not jump back in one burst: over any wall interval, simulated time advances by at most the
// catch-up rate times that interval plus a small burst allowance, so whatever outside peers time
// (the chip's transmit watchdog, their own timeouts) is compressed by that bounded factor at most.
// A lag beyond the catch-up limit is written off: the chip then looks paused, as it was.
#pragma once

#include <cstdint>

#include "engine/engine.h"

class EnginePacer {
   public:
    void configure(double catch_up_rate, SimTime catch_up_burst, SimTime catch_up_limit);
    // The pacing origin: simulated time `sim` corresponds to wall time `wall_ns`.
    void start(std::int64_t wall_ns, SimTime sim);
    // The earliest wall time at which simulated time may reach `target` (not before the last step).
    std::int64_t release_wall(SimTime target) const;
    // The latest simulated time the rule allows at `wall_ns` (not before the last step).
    SimTime allowed_sim(std::int64_t wall_ns) const;
    // Simulated time moved to `sim` (at most allowed_sim(wall_ns)) at `wall_ns`.
    EnginePacingSample step(std::int64_t wall_ns, SimTime sim);

   private:
    double rate_ = 0;  // 0: no bound
    SimTime burst_ = 0;
    SimTime limit_ = 0;
    // The on-time line: simulated `sim_origin_` at wall `wall_origin_`, one for one.
    std::int64_t wall_origin_ = 0;
    SimTime sim_origin_ = 0;
    // The last step, and the simulated time the rate rule still owes from before it.
    std::int64_t wall_last_ = 0;
    SimTime sim_last_ = 0;
    SimTime credit_ = 0;
    std::int64_t written_off_ns_ = 0;
};
