/*
 * Checks the cycle counter against simulated time: it holds until enabled, counts 180 per
 * microsecond, freezes while disabled and truncates to 32 bits.
 */
#include "soc/soc_clock.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

// The only firmware thread just waits, so each run ends at its limit.
void idle_forever() {
    engine_advance(kSimTimeNever);
}

TEST(SocCycleCounter, CountsProcessorCyclesOfSimulatedTimeAndWrapsAt32Bits) {
    engine_power_on(idle_forever);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 180000000u);

    ASSERT_EQ(engine_run_for(sim_us(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_cycle_count(), 0u);  // not counting until enabled
    soc_cycle_counter_enable(true);
    soc_cycle_counter_reset();
    ASSERT_EQ(engine_run_for(sim_us(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_cycle_count(), 180u);

    soc_cycle_counter_enable(false);
    ASSERT_EQ(engine_run_for(sim_us(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_cycle_count(), 180u);
    soc_cycle_counter_enable(true);

    // 2^32 cycles at 180 MHz is 23.86 s: 24 s later the counter has wrapped once.
    ASSERT_EQ(engine_run_for(sim_s(24)), EngineRunResult::LimitReached);
    // The first microsecond's 180 plus 24 s at 180 MHz; the disabled microsecond adds none.
    const std::uint64_t cycles = 180ull + 24ull * 180000000ull;
    EXPECT_EQ(soc_cycle_count(), static_cast<std::uint32_t>(cycles));
    // 4320000180 minus 2^32 is 25032884.
    EXPECT_LT(soc_cycle_count(), 180000000u);
}

}  // namespace
