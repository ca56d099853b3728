#include <gtest/gtest.h>

#include "kernel_sim.h"

TEST(KernelScheduling, HigherPriorityRunsFirst) {
    KernelSim sim;
    sim.spawn("low", 5, [&] { sim.log("low"); });
    sim.spawn("high", 10, [&] { sim.log("high"); });
    sim.boot();
    EXPECT_EQ(sim.run_for(sim_ms(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(sim.trace, (std::vector<std::string>{"high", "low"}));
}
