#include "vorn_init.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "kernel/kernel.h"

namespace {

// Both steps belong to the reset context: no interrupt, nothing masked, no scheduler yet.
void check_reset_context() {
    vorn_check(!kernel_is_irq_or_masked());
    vorn_check(kernel_scheduler_state() == KernelSchedulerState::NotStarted);
}

}  // namespace

void vorn_init(void) {
    check_reset_context();
    vorn_thread_init();
    vorn_log_init();
    vorn_record_init();
    // Kernel assertions and memory faults end in the crash report from here on.
    vorn_check_init();
}

void vorn_run(void) {
    check_reset_context();
    kernel_start_scheduler();
}
