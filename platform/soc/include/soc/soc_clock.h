// The processor clock and the core's cycle counter, both derived from simulated time.
#pragma once

#include <cstdint>

// The processor clock once the PLL runs: 180 MHz from the 40 MHz reference.
constexpr std::uint32_t kSocCoreClockHz = 180000000;

// The core clock as firmware sees it (the vendor's global); SystemCoreClockUpdate
// refreshes it from the clock tree.
extern "C" std::uint32_t SystemCoreClock;
extern "C" void SystemCoreClockUpdate();

// The debug unit's 32-bit cycle counter: counts processor cycles of simulated time
// while enabled and wraps at 2^32 (about 23.9 s at 180 MHz).
void soc_cycle_counter_enable(bool enabled);
void soc_cycle_counter_reset();
std::uint32_t soc_cycle_count();
