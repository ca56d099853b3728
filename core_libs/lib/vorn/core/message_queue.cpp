/*
 * Builds a fixed-size message queue as one calloc'd block that holds the kernel's static queue, an
 * event-loop link and the message storage. put and get pick the ISR or task kernel calls by
 * context. After each successful transfer they notify the link, with In after a put and Out after
 * a get or reset, so a waiting event loop wakes. The contract's level callback lets the loop read
 * the current state. alloc and free must pass the lifecycle-context check, and free requires the
 * link to be detached from any event loop.
 */
#include "core/message_queue.h"

#include <cstdlib>
#include <new>

#include "core/critical.h"
#include "core/primitive_common.h"

// storage is a trailing array sized at alloc to msg_count * msg_size and aligned to 8 for the
// kernel's copies.
struct VornMessageQueue {
    StaticQueue_t container;
    VornEventLoopLink event_loop_link;
    alignas(8) std::uint8_t storage[];
};

namespace {

// The handle is simply the container's address, which alloc checks the kernel returned.
KernelQueueHandle queue_handle(VornMessageQueue* queue) {
    return &queue->container;
}

VornEventLoopLink* message_queue_get_link(void* object) {
    vorn_assert(object);
    return &static_cast<VornMessageQueue*>(object)->event_loop_link;
}

// In is ready while at least one message waits, and Out while a slot is free. Any other event
// crashes.
bool message_queue_get_level(void* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* queue = static_cast<VornMessageQueue*>(object);
    if (event == VornEventLoopEventIn) return vorn_message_queue_get_count(queue) > 0;
    if (event == VornEventLoopEventOut) return vorn_message_queue_get_space(queue) > 0;
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}

const VornEventLoopContract message_queue_contract = {message_queue_get_link, message_queue_get_level};

}  // namespace

VornMessageQueue* vorn_message_queue_alloc(std::uint32_t msg_count, std::uint32_t msg_size) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(msg_count > 0 && msg_size > 0);
    // The product is taken in 64 bits so an overflow is caught by the check instead of wrapping.
    // For example, 65536 * 65536 = 2^32 exceeds UINT32_MAX and halts.
    const std::uint64_t storage_size = static_cast<std::uint64_t>(msg_count) * msg_size;
    vorn_check(storage_size <= UINT32_MAX);
    void* memory = std::calloc(1, sizeof(VornMessageQueue) + storage_size);
    // Placement new value-initialises the header fields. The storage stays as calloc left it, all
    // zeros.
    auto* queue = new (memory) VornMessageQueue{};
    KernelQueueHandle handle =
        kernel_queue_create_static(msg_count, msg_size, queue->storage, &queue->container);
    vorn_check(handle == &queue->container);
    return queue;
}

void vorn_message_queue_free(VornMessageQueue* queue) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(queue);
    vorn_check(vorn_event_loop_link_is_free(&queue->event_loop_link));
    kernel_queue_delete(queue_handle(queue));
    std::free(queue);
}

VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* message, std::uint32_t timeout) {
    vorn_check(queue);
    if (message == nullptr) return VornStatusErrorParameter;
    if (vorn_kernel_is_irq_or_masked()) {
        // Interrupt and masked code cannot block, so only a timeout of zero is accepted there. A
        // full queue returns ErrorResource.
        if (timeout != 0) return VornStatusErrorParameter;
        bool woken = false;
        if (!kernel_queue_send_from_isr(queue_handle(queue), message, &woken)) return VornStatusErrorResource;
        vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventIn);
        // Yields on leaving the interrupt only when the send woke a task.
        kernel_yield_from_isr(woken);
        return VornStatusOk;
    }
    // As the tests show, a zero timeout on a full queue yields ErrorResource, while a timeout that
    // expires yields ErrorTimeout.
    if (!kernel_queue_send(queue_handle(queue), message, timeout))
        return vorn_primitive_wait_failure(timeout);
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* message, std::uint32_t timeout) {
    vorn_check(queue);
    if (message == nullptr) return VornStatusErrorParameter;
    if (vorn_kernel_is_irq_or_masked()) {
        // Same rule as put: no waiting in interrupt context, and an empty queue returns
        // ErrorResource.
        if (timeout != 0) return VornStatusErrorParameter;
        bool woken = false;
        if (!kernel_queue_receive_from_isr(queue_handle(queue), message, &woken))
            return VornStatusErrorResource;
        vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
        kernel_yield_from_isr(woken);
        return VornStatusOk;
    }
    if (!kernel_queue_receive(queue_handle(queue), message, timeout))
        return vorn_primitive_wait_failure(timeout);
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

std::uint32_t vorn_message_queue_get_count(VornMessageQueue* queue) {
    vorn_check(queue);
    return kernel_queue_messages_waiting(queue_handle(queue));
}

std::uint32_t vorn_message_queue_get_space(VornMessageQueue* queue) {
    vorn_check(queue);
    if (vorn_kernel_is_irq_or_masked()) {
        // Length and count must come from the same instant.
        const __VornCriticalInfo info = __vorn_critical_enter();
        const std::uint32_t space =
            kernel_queue_length(queue_handle(queue)) - kernel_queue_messages_waiting(queue_handle(queue));
        __vorn_critical_exit(info);
        return space;
    }
    // Task context can use the kernel's own spaces count.
    return kernel_queue_spaces_available(queue_handle(queue));
}

VornStatus vorn_message_queue_reset(VornMessageQueue* queue) {
    vorn_check(queue);
    // Reset is refused from interrupts with ErrorISR.
    if (vorn_kernel_is_irq_or_masked()) return VornStatusErrorISR;
    kernel_queue_reset(queue_handle(queue));
    // After a reset every slot is free, so only Out is notified.
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

const VornEventLoopContract* vorn_message_queue_get_event_loop_contract(void) {
    return &message_queue_contract;
}
