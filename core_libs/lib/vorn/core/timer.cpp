/*
 * Wraps kernel software timers. Each VornTimer is a zeroed heap block that contains the kernel
 * timer's static storage and is registered as that timer's id, so the kernel callback can find the
 * VornTimer again and call the user callback with its context. A timer is created with a
 * placeholder period and only begins to run when start sets the real period. Free first deletes
 * the kernel timer and then flushes the timer task, so the memory is released only after any
 * command queued earlier and any running callback have finished. Flush queues a function on the
 * timer task and waits on an event group on the caller's stack until that function has run.
 */
#include "core/timer.h"

#include <cstdlib>
#include <new>

#include "core/primitive_common.h"

// `container` is the kernel timer's own storage, so the kernel handle is its address.
struct VornTimer {
    StaticTimer_t container;
    VornTimerCallback cb_func;
    void* cb_context;
};

namespace {

// Start sets the real period; the kernel only needs a valid one until then.
constexpr KernelTick kVornTimerPlaceholderPeriod = 1;
constexpr std::uint32_t kVornTimerFlushBit = 1u << 0;

// Runs on the timer task. The timer id was set to the owning VornTimer at creation.
void timer_kernel_callback(KernelTimerHandle handle) {
    auto* timer = static_cast<VornTimer*>(kernel_timer_get_id(handle));
    vorn_check(timer);
    timer->cb_func(timer->cb_context);
}

void timer_flush_signal(void* parameter, std::uint32_t) {
    // Suspended so that the flushing thread, once woken, cannot drop the group from its
    // stack before this call has finished with it.
    kernel_suspend_all();
    kernel_event_group_set_bits(static_cast<KernelEventGroupHandle>(parameter), kVornTimerFlushBit);
    kernel_resume_all();
}

}  // namespace

// Must not be called from an interrupt or with interrupts masked. Any type other than
// VornTimerTypePeriodic makes a one-shot timer.
VornTimer* vorn_timer_alloc(VornTimerCallback callback, VornTimerType type, void* context) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(callback);
    auto* timer = new (std::calloc(1, sizeof(VornTimer))) VornTimer{};
    timer->cb_func = callback;
    timer->cb_context = context;
    KernelTimerHandle handle =
        kernel_timer_create_static(nullptr, kVornTimerPlaceholderPeriod, type == VornTimerTypePeriodic, timer,
                                   timer_kernel_callback, &timer->container);
    // A static create returns the storage it was given, so any other handle means it failed.
    vorn_check(handle == &timer->container);
    return timer;
}

void vorn_timer_free(VornTimer* timer) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(timer);
    vorn_check(kernel_timer_delete(&timer->container, kKernelWaitForever));
    // The flush must come after the delete and before the free: it waits for the delete command
    // and for any callback in progress, so the callback never touches freed memory.
    vorn_timer_flush();
    std::free(timer);
}

// Changing the period also starts a dormant timer and restarts a running one from the current
// tick. The timer test shows this: restarted at +6 with a period of 10, it fires at +16.
VornStatus vorn_timer_start(VornTimer* timer, std::uint32_t ticks) {
    vorn_check(timer);
    vorn_check(ticks != VornWaitForever);
    if (!kernel_timer_change_period(&timer->container, ticks, kKernelWaitForever))
        return VornStatusErrorResource;
    return VornStatusOk;
}

VornStatus vorn_timer_stop(VornTimer* timer) {
    vorn_check(timer);
    // A failed stop halts the chip instead of returning an error status.
    vorn_check(kernel_timer_stop(&timer->container, kKernelWaitForever));
    return VornStatusOk;
}

// The pended function runs on the timer task only after every command queued earlier. The wait
// waits for the bit and clears it on exit, and the event group is deleted before this stack frame
// ends.
void vorn_timer_flush(void) {
    StaticEventGroup_t block{};
    KernelEventGroupHandle group = kernel_event_group_create_static(&block);
    vorn_check(kernel_timer_pend_function_call(timer_flush_signal, group, 0, kKernelWaitForever));
    const std::uint32_t bits =
        kernel_event_group_wait_bits(group, kVornTimerFlushBit, true, true, kKernelWaitForever);
    vorn_check((bits & kVornTimerFlushBit) != 0);
    kernel_event_group_delete(group);
}
