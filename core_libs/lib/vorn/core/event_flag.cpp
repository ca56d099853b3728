/*
 * Event flags built on a kernel event group stored inside the flag, next to a link that tells a
 * subscribed event loop about changes. Set and clear change the bits and notify the loop inside
 * one critical section, and both work from threads or interrupts. Wait blocks, so it works only in
 * threads, and it notifies after the kernel call returns. Any bit in the kernel's reserved range
 * stops the chip.
 */
#include "core/event_flag.h"

#include <cstdlib>
#include <new>

#include "core/critical.h"
#include "core/primitive_common.h"

struct VornEventFlag {
    StaticEventGroup_t container;
    VornEventLoopLink event_loop_link;
};

namespace {

// The kernel keeps the top byte of an event group for itself.
constexpr std::uint32_t kVornEventFlagInvalidBits = ~kKernelEventGroupUsableBits;

}  // namespace

VornEventFlag* vorn_event_flag_alloc(void) {
    vorn_primitive_check_lifecycle_context();
    // calloc zero-fills the memory and placement new value-initialises it, so the event loop link
    // starts empty; free later checks that it is empty again.
    auto* flag = new (std::calloc(1, sizeof(VornEventFlag))) VornEventFlag{};
    vorn_check(kernel_event_group_create_static(&flag->container) == &flag->container);
    return flag;
}

void vorn_event_flag_free(VornEventFlag* flag) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(flag);
    // A flag that is still subscribed in an event loop cannot be freed, because the loop's item
    // would keep pointing into freed memory.
    vorn_check(vorn_event_loop_link_is_free(&flag->event_loop_link));
    kernel_event_group_delete(&flag->container);
    std::free(flag);
}

std::uint32_t vorn_event_flag_set(VornEventFlag* flag, std::uint32_t bits) {
    vorn_check(flag);
    vorn_check((bits & kVornEventFlagInvalidBits) == 0);
    const __VornCriticalInfo info = __vorn_critical_enter();
    std::uint32_t result = 0;
    bool woken = false;
    if (info.from_isr) {
        // The interrupt form is deferred to the timer task; report what was asked for.
        result = kernel_event_group_set_bits_from_isr(&flag->container, bits, &woken) ? bits
                                                                                      : VornFlagErrorResource;
    } else {
        result = kernel_event_group_set_bits(&flag->container, bits);
    }
    // The error value is excluded first; otherwise the loop's in-direction subscriber is notified
    // only when the returned bits overlap the bits asked for. Example: set 0x2 returns 0x3, and
    // 0x3 & 0x2 is nonzero, so it notifies; setting 0 never notifies.
    if (result != VornFlagErrorResource && (result & bits) != 0) {
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventIn);
    }
    __vorn_critical_exit(info);
    // The yield runs only after the critical section is left, so the kernel can switch tasks if it
    // reported a woken one.
    if (info.from_isr) kernel_yield_from_isr(woken);
    return result;
}

std::uint32_t vorn_event_flag_clear(VornEventFlag* flag, std::uint32_t bits) {
    vorn_check(flag);
    vorn_check((bits & kVornEventFlagInvalidBits) == 0);
    const __VornCriticalInfo info = __vorn_critical_enter();
    std::uint32_t result = 0;
    if (info.from_isr) {
        // Reads the bits before clearing so the result matches the thread form; a refused clear
        // replaces it with VornFlagErrorResource.
        result = kernel_event_group_get_bits_from_isr(&flag->container);
        if (!kernel_event_group_clear_bits_from_isr(&flag->container, bits)) result = VornFlagErrorResource;
    } else {
        result = kernel_event_group_clear_bits(&flag->container, bits);
    }
    if (result != VornFlagErrorResource && (result & bits) != 0) {
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    }
    __vorn_critical_exit(info);
    return result;
}

std::uint32_t vorn_event_flag_wait(VornEventFlag* flag, std::uint32_t bits, std::uint32_t options,
                                   std::uint32_t timeout) {
    vorn_check(flag);
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check((bits & kVornEventFlagInvalidBits) == 0);
    const bool wait_all = (options & VornFlagWaitAll) != 0;
    // Clearing on a successful wait is the default; VornFlagNoClear turns it off.
    const bool clear = (options & VornFlagNoClear) == 0;
    const std::uint32_t result =
        kernel_event_group_wait_bits(&flag->container, bits, clear, wait_all, timeout);
    // Success is judged from the returned bits. Example: bits 0x3 with 0x1 set is not satisfied
    // under WaitAll, but is satisfied under WaitAny.
    const bool satisfied = wait_all ? (result & bits) == bits : (result & bits) != 0;
    // A zero timeout is a poll and reports Resource; a real wait that ran out reports Timeout.
    if (!satisfied) return timeout == 0 ? VornFlagErrorResource : VornFlagErrorTimeout;
    // Out-direction subscribers are notified after every satisfied wait, whether or not bits were
    // cleared.
    vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    return result;
}
