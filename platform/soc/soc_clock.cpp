#include "soc/soc_clock.h"

#include "engine/engine.h"

// The clock tree of this board is fixed: the PLL is already locked at reset.
std::uint32_t SystemCoreClock = kSocCoreClockHz;

extern "C" void SystemCoreClockUpdate() {
    SystemCoreClock = kSocCoreClockHz;
}

std::uint32_t soc_clock_source_hz(SocClockSource source) {
    switch (source) {
        case SocClockSourceReference:
            return kSocReferenceClockHz;
        case SocClockSourceSocPll:
            return kSocCoreClockHz;
        case SocClockSourceRc32MHz:
            return 32000000;
        case SocClockSourceRc32kHz:
            return 32000;
        case SocClockSourceCount:
            break;
    }
    return 0;
}

namespace {

struct SocCycleCounter {
    bool enabled = false;
    SimTime origin = 0;      // simulated time at which the count was `base`
    std::uint64_t base = 0;  // count held while disabled, or at `origin`
};

SocCycleCounter soc_cycle_counter;

std::uint64_t soc_cycle_counter_now() {
    if (!soc_cycle_counter.enabled) return soc_cycle_counter.base;
    const SimTime elapsed = engine_now() - soc_cycle_counter.origin;
    // Whole cycles only: 180 cycles per 1000 ns.
    return soc_cycle_counter.base + elapsed * (kSocCoreClockHz / 1000000) / 1000;
}

}  // namespace

void soc_cycle_counter_enable(bool enabled) {
    EngineHostScope host;
    soc_cycle_counter.base = soc_cycle_counter_now();
    soc_cycle_counter.origin = engine_now();
    soc_cycle_counter.enabled = enabled;
}

void soc_cycle_counter_reset() {
    EngineHostScope host;
    soc_cycle_counter.base = 0;
    soc_cycle_counter.origin = engine_now();
}

std::uint32_t soc_cycle_count() {
    EngineHostScope host;
    return static_cast<std::uint32_t>(soc_cycle_counter_now());
}
