// The processor clock and the core's cycle counter, both derived from simulated time.
#pragma once

#include <cstdint>

// The processor clock once the PLL runs: 180 MHz from the 40 MHz reference.
constexpr std::uint32_t kSocCoreClockHz = 180000000;
constexpr std::uint32_t kSocReferenceClockHz = 40000000;

// The clocks a peripheral's clock multiplexer chooses from. Each peripheral lists the
// ones its multiplexer offers; at reset they take the crystal's reference.
enum SocClockSource : std::uint8_t {
    SocClockSourceReference = 0,  // the 40 MHz crystal reference
    SocClockSourceSocPll = 1,     // the processor clock, kSocCoreClockHz
    SocClockSourceRc32MHz = 2,    // the low-power domain's 32 MHz RC oscillator
    SocClockSourceRc32kHz = 3,    // the always-on 32 kHz RC oscillator
    SocClockSourceCount = 4,
};
std::uint32_t soc_clock_source_hz(SocClockSource source);

// The core clock as firmware sees it (the vendor's global); SystemCoreClockUpdate
// refreshes it from the clock tree.
extern "C" std::uint32_t SystemCoreClock;
extern "C" void SystemCoreClockUpdate();

// The debug unit's 32-bit cycle counter: counts processor cycles of simulated time
// while enabled and wraps at 2^32 (about 23.9 s at 180 MHz).
void soc_cycle_counter_enable(bool enabled);
void soc_cycle_counter_reset();
std::uint32_t soc_cycle_count();
