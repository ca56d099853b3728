/*
 * Adapts the kernel to the vorn API: context checks, a nestable scheduler lock, tick reads and
 * three kinds of delay. Ticks run at 1000 Hz, so a tick is one millisecond and milliseconds
 * convert to ticks unchanged. Blocking calls first check that they are not in an interrupt, under
 * masked interrupts or on the idle task; vorn_delay_ms falls back to busy waiting when it cannot
 * block, and vorn_delay_us always busy waits on a cycle count derived from kernel time.
 */
#include "core/kernel.h"

#include "core/check.h"
#include "kernel/kernel.h"

namespace {

constexpr std::uint32_t kVornKernelTickFrequency = 1000;
constexpr std::uint32_t kVornCyclesPerUs = kVornCpuFrequencyHz / 1000000;

std::uint32_t cycle_counter_read() {
    // Converts nanoseconds to cycles and keeps the low 32 bits; callers use only differences,
    // which unsigned arithmetic keeps right across wrap.
    return static_cast<std::uint32_t>(kernel_time_ns() * kVornCyclesPerUs / 1000);
}

}  // namespace

bool vorn_kernel_is_irq_or_masked(void) {
    if (kernel_is_in_isr()) return true;
    // Before the scheduler starts, masked interrupts do not count; only running in an ISR does.
    return kernel_scheduler_state() != KernelSchedulerState::NotStarted && kernel_is_irq_or_masked();
}

bool vorn_kernel_is_running(void) {
    return kernel_scheduler_state() == KernelSchedulerState::Running;
}

std::int32_t vorn_kernel_lock(void) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    // Returns 1 when already suspended, so the matching restore keeps it suspended, 0 when this
    // call suspended it, and -1 before the scheduler runs.
    switch (kernel_scheduler_state()) {
        case KernelSchedulerState::Suspended:
            return 1;
        case KernelSchedulerState::Running:
            kernel_suspend_all();
            return 0;
        default:
            return -1;
    }
}

std::int32_t vorn_kernel_restore_lock(std::int32_t lock) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    const KernelSchedulerState state = kernel_scheduler_state();
    if (state != KernelSchedulerState::Suspended && state != KernelSchedulerState::Running) return -1;
    if (lock == 1) {
        // A nested lock found the scheduler already suspended and did not suspend it
        // again: suspending here would leave one suspension nobody resumes.
        if (state == KernelSchedulerState::Running) kernel_suspend_all();
        return 1;
    }
    if (lock == 0) {
        // Only the outermost lock resumes; the result is -1 if the scheduler is still not running
        // afterwards.
        kernel_resume_all();
        return kernel_scheduler_state() == KernelSchedulerState::Running ? 0 : -1;
    }
    return -1;
}

std::uint32_t vorn_kernel_get_tick_frequency(void) {
    return kVornKernelTickFrequency;
}

std::uint32_t vorn_get_tick(void) {
    // Interrupt context needs the ISR-side tick read.
    if (vorn_kernel_is_irq_or_masked()) return kernel_get_tick_count_from_isr();
    return kernel_get_tick_count();
}

std::uint32_t vorn_ms_to_ticks(std::uint32_t ms) {
    return ms;
}

void vorn_delay_tick(std::uint32_t ticks) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    // The idle task must never block.
    vorn_check(kernel_task_get_current() != kernel_get_idle_task());
    // Zero ticks yields instead of sleeping.
    if (ticks == 0) {
        kernel_task_yield();
    } else {
        kernel_task_delay(ticks);
    }
}

void vorn_delay_ms(std::uint32_t ms) {
    if (vorn_kernel_is_irq_or_masked() || !vorn_kernel_is_running()) {
        // No blocking possible: burn the time one millisecond at a time.
        for (std::uint32_t i = 0; i < ms; i++) vorn_delay_us(1000);
        return;
    }
    // One more tick so that at least `ms` whole milliseconds pass whatever the phase.
    if (ms != 0 && ms < UINT32_MAX - 1) ms++;
    // Values from UINT32_MAX - 1 up are not raised, so the increment cannot wrap to a short delay.
    kernel_task_delay(ms);
}

void vorn_delay_us(std::uint32_t us) {
    // Bounds us so the cycle count fits in 32 bits.
    vorn_check(us <= UINT32_MAX / kVornCyclesPerUs);
    const std::uint32_t cycles = us * kVornCyclesPerUs;
    const std::uint32_t start = cycle_counter_read();
    for (;;) {
        const std::uint32_t elapsed = cycle_counter_read() - start;
        if (elapsed >= cycles) break;
        const std::uint64_t remaining = cycles - elapsed;
        // Spins for the remaining cycles in nanoseconds, rounded up, then rereads the counter, so
        // a spin that ends early is topped up.
        kernel_spin_ns((remaining * 1000 + kVornCyclesPerUs - 1) / kVornCyclesPerUs);
    }
}
