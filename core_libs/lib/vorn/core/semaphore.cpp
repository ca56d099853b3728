/*
 * Wraps a kernel semaphore whose control block lives inside the VornSemaphore, next to a link the
 * event loop uses to watch it. Each successful take notifies Out and each successful give notifies
 * In, whether called from a task or from interrupt context. The event-loop contract reads the
 * level back as a count above zero for In and free room for Out. Allocating and freeing must
 * happen outside interrupts and masked sections.
 */
#include "core/semaphore.h"

#include <cstdlib>
#include <new>

#include "core/primitive_common.h"

struct VornSemaphore {
    StaticSemaphore_t container;
    VornEventLoopLink event_loop_link;
};

namespace {

VornEventLoopLink* semaphore_get_link(void* object) {
    vorn_assert(object);
    return &static_cast<VornSemaphore*>(object)->event_loop_link;
}

// Any event other than In or Out crashes.
bool semaphore_get_level(void* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* semaphore = static_cast<VornSemaphore*>(object);
    if (event == VornEventLoopEventIn) return vorn_semaphore_get_count(semaphore) > 0;
    if (event == VornEventLoopEventOut) return vorn_semaphore_get_space(semaphore) > 0;
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}

const VornEventLoopContract semaphore_contract = {semaphore_get_link, semaphore_get_level};

}  // namespace

VornSemaphore* vorn_semaphore_alloc(std::uint32_t max_count, std::uint32_t initial_count) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(max_count >= 1 && max_count >= initial_count);
    // calloc plus placement new leaves the kernel storage and the link zeroed before the kernel is
    // told to use the container.
    auto* semaphore = new (std::calloc(1, sizeof(VornSemaphore))) VornSemaphore{};
    KernelSemaphoreHandle handle = nullptr;
    // A maximum of 1 makes a binary semaphore, which is given once here when initial_count is 1,
    // e.g. alloc(1, 1) reports a count of 1.
    if (max_count == 1) {
        handle = kernel_semaphore_create_binary_static(&semaphore->container);
        if (initial_count == 1) vorn_check(kernel_semaphore_give(handle));
    } else {
        handle = kernel_semaphore_create_counting_static(max_count, initial_count, &semaphore->container);
    }
    // The kernel returns the container as the handle, which is why later calls pass &container
    // directly.
    vorn_check(handle == &semaphore->container);
    return semaphore;
}

void vorn_semaphore_free(VornSemaphore* semaphore) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(semaphore);
    // Freeing while an event loop still watches the semaphore halts.
    vorn_check(vorn_event_loop_link_is_free(&semaphore->event_loop_link));
    kernel_semaphore_delete(&semaphore->container);
    std::free(semaphore);
}

VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, std::uint32_t timeout) {
    vorn_check(semaphore);
    if (vorn_kernel_is_irq_or_masked()) {
        // Interrupt context may not block, so only a zero timeout is accepted.
        if (timeout != 0) return VornStatusErrorParameter;
        bool woken = false;
        if (!kernel_semaphore_take_from_isr(&semaphore->container, &woken)) return VornStatusErrorResource;
        vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventOut);
        kernel_yield_from_isr(woken);
        return VornStatusOk;
    }
    // A failed take gives ErrorResource when timeout is 0 and ErrorTimeout otherwise.
    if (!kernel_semaphore_take(&semaphore->container, timeout)) return vorn_primitive_wait_failure(timeout);
    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

VornStatus vorn_semaphore_release(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    if (vorn_kernel_is_irq_or_masked()) {
        bool woken = false;
        if (!kernel_semaphore_give_from_isr(&semaphore->container, &woken)) return VornStatusErrorResource;
        vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventIn);
        kernel_yield_from_isr(woken);
        return VornStatusOk;
    }
    // Giving at the maximum fails, e.g. a second release of a full binary semaphore returns
    // ErrorResource.
    if (!kernel_semaphore_give(&semaphore->container)) return VornStatusErrorResource;
    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

std::uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    return kernel_semaphore_get_count(&semaphore->container);
}

std::uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    // The room left, e.g. a maximum of 3 with a count of 1 gives 2.
    return kernel_semaphore_get_max_count(&semaphore->container) -
           kernel_semaphore_get_count(&semaphore->container);
}

const VornEventLoopContract* vorn_semaphore_get_event_loop_contract(void) {
    return &semaphore_contract;
}
