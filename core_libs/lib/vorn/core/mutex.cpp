/*
 * Wraps a kernel mutex, normal or recursive, in a calloc'd block with an event-loop link. The type
 * stored at alloc picks which kernel take and give calls are used. acquire and release are refused
 * from interrupts. A successful acquire notifies Out and a successful release notifies In, so an
 * event loop can watch the mutex. free requires the link to be detached.
 */
#include "core/mutex.h"

#include <cstdlib>
#include <new>

#include "core/primitive_common.h"

struct VornMutex {
    StaticSemaphore_t container;
    VornEventLoopLink event_loop_link;
    VornMutexType type;
};

// Any type other than normal or recursive crashes after the block is allocated.
VornMutex* vorn_mutex_alloc(VornMutexType type) {
    vorn_primitive_check_lifecycle_context();
    auto* mutex = new (std::calloc(1, sizeof(VornMutex))) VornMutex{};
    mutex->type = type;
    KernelSemaphoreHandle handle = nullptr;
    if (type == VornMutexTypeNormal) {
        handle = kernel_mutex_create_static(&mutex->container);
    } else if (type == VornMutexTypeRecursive) {
        handle = kernel_recursive_mutex_create_static(&mutex->container);
    } else {
        vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    }
    // The handle must be the container's own address, which later calls pass straight to the
    // kernel.
    vorn_check(handle == &mutex->container);
    return mutex;
}

void vorn_mutex_free(VornMutex* mutex) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(mutex);
    vorn_check(vorn_event_loop_link_is_free(&mutex->event_loop_link));
    kernel_semaphore_delete(&mutex->container);
    std::free(mutex);
}

VornStatus vorn_mutex_acquire(VornMutex* mutex, std::uint32_t timeout) {
    vorn_check(mutex);
    // Kernel mutexes can only be taken from task context, so interrupt and masked callers get
    // ErrorISR.
    if (vorn_kernel_is_irq_or_masked()) return VornStatusErrorISR;
    const bool taken = mutex->type == VornMutexTypeRecursive
                           ? kernel_mutex_take_recursive(&mutex->container, timeout)
                           : kernel_semaphore_take(&mutex->container, timeout);
    // A zero timeout maps to ErrorResource and an expired wait to ErrorTimeout, as for the message
    // queue.
    if (!taken) return vorn_primitive_wait_failure(timeout);
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

VornStatus vorn_mutex_release(VornMutex* mutex) {
    vorn_check(mutex);
    if (vorn_kernel_is_irq_or_masked()) return VornStatusErrorISR;
    const bool given = mutex->type == VornMutexTypeRecursive ? kernel_mutex_give_recursive(&mutex->container)
                                                             : kernel_semaphore_give(&mutex->container);
    // A give the kernel refuses returns ErrorResource without notifying the link.
    if (!given) return VornStatusErrorResource;
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

// Reads the holder from the kernel rather than tracking it here.
VornThreadId vorn_mutex_get_owner(VornMutex* mutex) {
    vorn_check(mutex);
    return kernel_mutex_get_holder(&mutex->container);
}
