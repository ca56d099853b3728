// The stack's clocks on the kernel's tick: monotonic time from the 64-bit tick count, real
// time as an offset from boot once something set it.
#include "chip/system_layer.h"
#include "core/kernel.h"

namespace chip::System::Clock {

namespace {
std::uint64_t sBootTimeUS = 0;
std::uint32_t sLastTick = 0;
std::uint32_t sOverflows = 0;

// The tick count widened to 64 bits: the kernel's 32-bit count wraps after 49 days.
std::uint64_t ticks64() {
    const std::int32_t lock = vorn_kernel_lock();
    const std::uint32_t tick = vorn_get_tick();
    if (tick < sLastTick) sOverflows++;
    sLastTick = tick;
    const std::uint64_t ticks = (std::uint64_t{sOverflows} << 32) | tick;
    (void)vorn_kernel_restore_lock(lock);
    return ticks;
}
}  // namespace

std::uint64_t GetMonotonicMicroseconds64() { return ticks64() * 1000000 / vorn_kernel_get_tick_frequency(); }

std::uint64_t GetMonotonicMilliseconds64() { return ticks64() * 1000 / vorn_kernel_get_tick_frequency(); }

CHIP_ERROR GetClock_RealTime(std::uint64_t&) { return MatterErrorUnsupportedFeature; }

CHIP_ERROR GetClock_RealTimeMS(std::uint64_t& milliseconds) {
    if (sBootTimeUS == 0) return MatterErrorRealTimeNotSynced;
    milliseconds = (sBootTimeUS + GetMonotonicMicroseconds64()) / 1000;
    return MatterErrorOk;
}

CHIP_ERROR SetClock_RealTime(std::uint64_t microseconds) {
    const std::uint64_t now = GetMonotonicMicroseconds64();
    sBootTimeUS = microseconds > now ? microseconds - now : 0;
    return MatterErrorOk;
}

}  // namespace chip::System::Clock
