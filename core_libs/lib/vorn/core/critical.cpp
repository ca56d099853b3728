/*
 * Enters a critical section by one of three routes, chosen by whether the caller is in an
 * interrupt and whether the scheduler has started. The route is recorded in the returned info, and
 * exit undoes that same route, so each exit needs its own enter's info.
 */
#include "core/critical.h"

#include "kernel/kernel.h"

__VornCriticalInfo __vorn_critical_enter(void) {
    __VornCriticalInfo info{};
    info.from_isr = kernel_is_irq_or_masked();
    info.kernel_running = kernel_scheduler_state() != KernelSchedulerState::NotStarted;
    if (info.from_isr) {
        info.isrm = kernel_enter_critical_from_isr();
    } else if (info.kernel_running) {
        kernel_enter_critical();
    } else {
        kernel_disable_interrupts();
    }
    return info;
}

void __vorn_critical_exit(__VornCriticalInfo info) {
    if (info.from_isr) {
        kernel_exit_critical_from_isr(info.isrm);
    } else if (info.kernel_running) {
        kernel_exit_critical();
    } else {
        kernel_enable_interrupts();
    }
}
