// Kernel state, ticks and delays as the rest of the firmware sees them.
#pragma once

#include <cstdint>

// True in an interrupt, or when the scheduler runs and interrupts are masked.
bool vorn_kernel_is_irq_or_masked(void);
bool vorn_kernel_is_running(void);

// Suspends the scheduler: 1 if it was already suspended, 0 if it was running, -1 before start.
std::int32_t vorn_kernel_lock(void);
// Undoes vorn_kernel_lock with its result; returns the new lock state (1, 0 or -1).
std::int32_t vorn_kernel_restore_lock(std::int32_t lock);

// Processor clock; the debug unit's cycle counter runs at it.
constexpr std::uint32_t kVornCpuFrequencyHz = 180000000;

std::uint32_t vorn_kernel_get_tick_frequency(void);
std::uint32_t vorn_get_tick(void);
std::uint32_t vorn_ms_to_ticks(std::uint32_t ms);

void vorn_delay_tick(std::uint32_t ticks);
// Blocks at least `ms` full milliseconds; busy-waits where blocking is impossible.
void vorn_delay_ms(std::uint32_t ms);
// Busy-waits on the processor's cycle counter.
void vorn_delay_us(std::uint32_t us);
