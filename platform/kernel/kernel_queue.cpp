// Queues, semaphores and mutexes.
//
// A woken waiter retries its operation when it runs again, with what is left of its
// timeout, so a more urgent task may take the item first, as on the chip.
#include <cstring>

#include "kernel_internal.h"

namespace {

// Implements queues, counting and binary semaphores, and plain and recursive mutexes over the
// scheduler services. Each object is built in a caller-supplied control block and begins with a
// KSyncObject whose kind as_queue or as_semaphore checks on every call. Thread calls loop: try the
// operation, otherwise block on one of two priority-ordered wait lists until woken or the
// deadline, then retry. A success wakes the first task on the opposite list and preempts if
// needed. The _from_isr calls never block and only set the woken flag. Mutexes reuse the semaphore
// block, recording a holder and linking into its held_mutexes for priority inheritance.
KQueue* as_queue(KernelQueueHandle handle) {
    auto* queue = reinterpret_cast<KQueue*>(handle);
    if (!queue || queue->sync.kind != KSyncKind::Queue)
        kernel_misuse("queue call on something that is not a queue");
    return queue;
}

// Accepts plain semaphores and both mutex kinds, since mutexes share the KSemaphore layout; a null
// handle or any other kind halts the chip through kernel_misuse.
KSemaphore* as_semaphore(KernelSemaphoreHandle handle) {
    auto* semaphore = reinterpret_cast<KSemaphore*>(handle);
    if (!semaphore) kernel_misuse("semaphore call on a null handle");
    const KSyncKind kind = semaphore->sync.kind;
    if (kind != KSyncKind::Semaphore && kind != KSyncKind::Mutex && kind != KSyncKind::RecursiveMutex)
        kernel_misuse("semaphore call on something that is not a semaphore");
    return semaphore;
}

bool is_mutex(const KSemaphore* semaphore) {
    return semaphore->sync.kind == KSyncKind::Mutex || semaphore->sync.kind == KSyncKind::RecursiveMutex;
}

// Circular buffer: head is the oldest slot and count the number filled, so the tail is computed,
// not stored. Callers check for space first.
void queue_copy_in(KQueue* queue, const void* item, bool front) {
    std::uint32_t slot;
    if (front) {
        // Sending to the front steps head back one slot with wrap-around; adding length first
        // keeps the unsigned value from going below zero, e.g. head 0 with length 4 gives slot 3.
        queue->head = (queue->head + queue->length - 1) % queue->length;
        slot = queue->head;
    } else {
        // Back of the queue: with head 2, count 3 and length 4, the new item goes in slot (2 + 3)
        // % 4 = 1.
        slot = (queue->head + queue->count) % queue->length;
    }
    // A zero item size only counts items; storage may then be null, as creation allows.
    if (queue->item_size) std::memcpy(queue->storage + slot * queue->item_size, item, queue->item_size);
    queue->count++;
}

void queue_copy_out(KQueue* queue, void* item, bool remove) {
    if (queue->item_size)
        std::memcpy(item, queue->storage + queue->head * queue->item_size, queue->item_size);
    // Peek copies the oldest item but leaves head and count alone.
    if (remove) {
        queue->head = (queue->head + 1) % queue->length;
        queue->count--;
    }
}

// Shared by send and send-to-front. The deadline is fixed once, so each retry after a wake waits
// only for what is left of the timeout.
bool queue_send(KernelQueueHandle handle, const void* item, KernelTick timeout, bool front) {
    KQueue* queue = as_queue(handle);
    kernel_check_may_block(timeout, "kernel_queue_send");
    const std::uint64_t deadline = kernel_deadline(timeout);
    for (;;) {
        if (queue->count < queue->length) {
            queue_copy_in(queue, item, front);
            // One new item can satisfy one receiver, so only the first waiter is woken; it retries
            // its receive when it runs.
            if (kernel_wake_first(&queue->sync.waiting_to_receive)) kernel_preempt_if_needed();
            return true;
        }
        // A zero timeout polls: a full queue fails at once without blocking.
        if (timeout == 0 || kernel_deadline_passed(deadline)) return false;
        // A timed-out block fails only if the queue is still full; otherwise the loop retries and
        // sends. A woken task that finds the queue full again, because a more urgent task got the
        // slot first, blocks again until the same deadline.
        if (!kernel_block(&queue->sync.waiting_to_send, &queue->sync, deadline) &&
            queue->count >= queue->length)
            return false;
    }
}

bool queue_receive(KernelQueueHandle handle, void* item, KernelTick timeout, bool remove) {
    KQueue* queue = as_queue(handle);
    kernel_check_may_block(timeout, "kernel_queue_receive");
    const std::uint64_t deadline = kernel_deadline(timeout);
    for (;;) {
        if (queue->count > 0) {
            queue_copy_out(queue, item, remove);
            // Removing frees a slot, so a sender is woken; a peek leaves the item in place, so the
            // next receiver is woken to take it as well.
            KList* wake = remove ? &queue->sync.waiting_to_send : &queue->sync.waiting_to_receive;
            if (kernel_wake_first(wake)) kernel_preempt_if_needed();
            return true;
        }
        if (timeout == 0 || kernel_deadline_passed(deadline)) return false;
        if (!kernel_block(&queue->sync.waiting_to_receive, &queue->sync, deadline) && queue->count == 0)
            return false;
    }
}

// Count 0 marks the mutex as taken for semaphore-style counts. Recursion starts at 1 for the outer
// take. The node on the holder's list is what kernel_update_priority walks.
void mutex_take_ownership(KSemaphore* mutex, KTask* task) {
    mutex->holder = task;
    mutex->count = 0;
    mutex->recursion = 1;
    mutex->held_node.owner = task;
    task->held_mutexes.push_back(&mutex->held_node);
}

// Ownership is tied to the current task, so interrupts are refused.
bool mutex_take(KSemaphore* mutex, KernelTick timeout) {
    kernel_check_not_isr("mutex take");
    kernel_check_may_block(timeout, "mutex take");
    KTask* self = kernel_current();
    const std::uint64_t deadline = kernel_deadline(timeout);
    for (;;) {
        if (mutex->holder == nullptr) {
            mutex_take_ownership(mutex, self);
            return true;
        }
        if (timeout == 0 || kernel_deadline_passed(deadline)) return false;
        // Waiting lends the holder our priority for as long as we wait.
        if (!kernel_block(&mutex->sync.waiting_to_receive, &mutex->sync, deadline, mutex->holder) &&
            mutex->holder != nullptr) {
            // Timed out with the mutex still held: this waiter has left the wait list, so the
            // holder's boost is recomputed without it.
            kernel_update_priority(mutex->holder);
            return false;
        }
    }
}

bool mutex_give(KSemaphore* mutex) {
    KTask* self = kernel_current();
    // Only the holder may release; anyone else gets false and nothing changes.
    if (mutex->holder != self) return false;
    KList::remove(&mutex->held_node);
    mutex->holder = nullptr;
    mutex->recursion = 0;
    mutex->count = 1;
    // Drops any inherited priority before waking. The woken task then retries mutex_take and finds
    // holder null.
    kernel_update_priority(self);
    kernel_wake_first(&mutex->sync.waiting_to_receive);
    // Called whether or not a task was woken, so if the caller's priority dropped, a better ready
    // task also gets in.
    kernel_preempt_if_needed();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Queues

KernelQueueHandle kernel_queue_create_static(std::uint32_t length, std::uint32_t item_size,
                                             std::uint8_t* storage, StaticQueue_t* block) {
    // A queue needs at least one slot, and storage only when items have a size.
    if (!block || length == 0 || (item_size > 0 && !storage))
        kernel_misuse("kernel_queue_create_static: bad arguments");
    // Constructed in place in the caller's block; the static_assert on StaticQueue_t guarantees it
    // fits.
    auto* queue = new (block) KQueue{};
    kernel_sync_init(&queue->sync, KSyncKind::Queue);
    queue->storage = storage;
    queue->length = length;
    queue->item_size = item_size;
    return reinterpret_cast<KernelQueueHandle>(queue);
}

void kernel_queue_delete(KernelQueueHandle handle) {
    KQueue* queue = as_queue(handle);
    kernel_sync_check_idle(&queue->sync, "a queue");
    // An invalid kind makes as_queue reject any later call through this handle; the storage is
    // left to its owner.
    queue->sync.kind = static_cast<KSyncKind>(0xFF);
}

bool kernel_queue_send(KernelQueueHandle queue, const void* item, KernelTick timeout) {
    return queue_send(queue, item, timeout, false);
}

bool kernel_queue_send_to_front(KernelQueueHandle queue, const void* item, KernelTick timeout) {
    return queue_send(queue, item, timeout, true);
}

bool kernel_queue_send_from_isr(KernelQueueHandle handle, const void* item,
                                bool* higher_priority_task_woken) {
    KQueue* queue = as_queue(handle);
    // Interrupt sends never wait; a full queue fails at once.
    if (queue->count >= queue->length) return false;
    queue_copy_in(queue, item, false);
    // The woken task is reported only if it outranks the interrupted task; the switch itself is
    // left to the caller.
    kernel_note_woken(kernel_wake_first(&queue->sync.waiting_to_receive), higher_priority_task_woken);
    return true;
}

bool kernel_queue_receive(KernelQueueHandle queue, void* item, KernelTick timeout) {
    return queue_receive(queue, item, timeout, true);
}

bool kernel_queue_receive_from_isr(KernelQueueHandle handle, void* item, bool* higher_priority_task_woken) {
    KQueue* queue = as_queue(handle);
    if (queue->count == 0) return false;
    queue_copy_out(queue, item, true);
    kernel_note_woken(kernel_wake_first(&queue->sync.waiting_to_send), higher_priority_task_woken);
    return true;
}

bool kernel_queue_peek(KernelQueueHandle queue, void* item, KernelTick timeout) {
    return queue_receive(queue, item, timeout, false);
}

std::uint32_t kernel_queue_messages_waiting(KernelQueueHandle queue) {
    return as_queue(queue)->count;
}

std::uint32_t kernel_queue_spaces_available(KernelQueueHandle handle) {
    KQueue* queue = as_queue(handle);
    return queue->length - queue->count;
}

std::uint32_t kernel_queue_length(KernelQueueHandle queue) {
    return as_queue(queue)->length;
}

// Drops every item by resetting the indices only. The first waiting sender is woken, and
// preemption is skipped inside an interrupt.
void kernel_queue_reset(KernelQueueHandle handle) {
    KQueue* queue = as_queue(handle);
    queue->head = 0;
    queue->count = 0;
    if (kernel_wake_first(&queue->sync.waiting_to_send) && !kernel_is_in_isr()) kernel_preempt_if_needed();
}

// ---------------------------------------------------------------------------------
// Semaphores and mutexes

KernelSemaphoreHandle kernel_semaphore_create_binary_static(StaticSemaphore_t* block) {
    // Binary means at most one token, created empty, so the first take blocks until a give.
    return kernel_semaphore_create_counting_static(1, 0, block);
}

KernelSemaphoreHandle kernel_semaphore_create_counting_static(std::uint32_t max_count,
                                                              std::uint32_t initial_count,
                                                              StaticSemaphore_t* block) {
    // The initial count may be anything from 0 (empty) to max_count (full).
    if (!block || max_count == 0 || initial_count > max_count)
        kernel_misuse("kernel_semaphore_create_counting_static: bad arguments");
    auto* semaphore = new (block) KSemaphore{};
    kernel_sync_init(&semaphore->sync, KSyncKind::Semaphore);
    semaphore->max_count = max_count;
    semaphore->count = initial_count;
    return reinterpret_cast<KernelSemaphoreHandle>(semaphore);
}

namespace {

KernelSemaphoreHandle create_mutex(StaticSemaphore_t* block, KSyncKind kind) {
    if (!block) kernel_misuse("mutex created without a control block");
    auto* mutex = new (block) KSemaphore{};
    kernel_sync_init(&mutex->sync, kind);
    mutex->max_count = 1;
    // Count 1 means free; mutex_take_ownership sets it to 0 while held.
    mutex->count = 1;
    return reinterpret_cast<KernelSemaphoreHandle>(mutex);
}

}  // namespace

KernelSemaphoreHandle kernel_mutex_create_static(StaticSemaphore_t* block) {
    return create_mutex(block, KSyncKind::Mutex);
}

KernelSemaphoreHandle kernel_recursive_mutex_create_static(StaticSemaphore_t* block) {
    return create_mutex(block, KSyncKind::RecursiveMutex);
}

void kernel_semaphore_delete(KernelSemaphoreHandle handle) {
    KSemaphore* semaphore = as_semaphore(handle);
    kernel_sync_check_idle(&semaphore->sync, "a semaphore");
    // A held mutex still has a node in its holder's held_mutexes, so deleting it is refused.
    if (is_mutex(semaphore) && semaphore->holder) kernel_misuse("deleting a mutex that is held");
    semaphore->sync.kind = static_cast<KSyncKind>(0xFF);
}

bool kernel_semaphore_take(KernelSemaphoreHandle handle, KernelTick timeout) {
    KSemaphore* semaphore = as_semaphore(handle);
    // Mutexes go through ownership and inheritance instead of the counting path.
    if (is_mutex(semaphore)) return mutex_take(semaphore, timeout);
    kernel_check_may_block(timeout, "kernel_semaphore_take");
    const std::uint64_t deadline = kernel_deadline(timeout);
    for (;;) {
        if (semaphore->count > 0) {
            semaphore->count--;
            if (kernel_wake_first(&semaphore->sync.waiting_to_send)) kernel_preempt_if_needed();
            return true;
        }
        if (timeout == 0 || kernel_deadline_passed(deadline)) return false;
        // Timed out with no token means failure; a token that arrived at the deadline is taken by
        // the next pass of the loop.
        if (!kernel_block(&semaphore->sync.waiting_to_receive, &semaphore->sync, deadline) &&
            semaphore->count == 0)
            return false;
    }
}

bool kernel_semaphore_give(KernelSemaphoreHandle handle) {
    KSemaphore* semaphore = as_semaphore(handle);
    if (is_mutex(semaphore)) {
        kernel_check_not_isr("mutex give");
        return mutex_give(semaphore);
    }
    // A give beyond max_count fails instead of saturating; for a binary semaphore, a second give
    // returns false.
    if (semaphore->count >= semaphore->max_count) return false;
    semaphore->count++;
    if (kernel_wake_first(&semaphore->sync.waiting_to_receive)) kernel_preempt_if_needed();
    return true;
}

bool kernel_semaphore_take_from_isr(KernelSemaphoreHandle handle, bool* higher_priority_task_woken) {
    KSemaphore* semaphore = as_semaphore(handle);
    // Interrupts cannot own a mutex, so both ISR paths halt on one.
    if (is_mutex(semaphore)) kernel_misuse("mutex taken from an interrupt");
    if (semaphore->count == 0) return false;
    semaphore->count--;
    kernel_note_woken(kernel_wake_first(&semaphore->sync.waiting_to_send), higher_priority_task_woken);
    return true;
}

bool kernel_semaphore_give_from_isr(KernelSemaphoreHandle handle, bool* higher_priority_task_woken) {
    KSemaphore* semaphore = as_semaphore(handle);
    if (is_mutex(semaphore)) kernel_misuse("mutex given from an interrupt");
    if (semaphore->count >= semaphore->max_count) return false;
    semaphore->count++;
    kernel_note_woken(kernel_wake_first(&semaphore->sync.waiting_to_receive), higher_priority_task_woken);
    return true;
}

bool kernel_mutex_take_recursive(KernelSemaphoreHandle handle, KernelTick timeout) {
    KSemaphore* mutex = as_semaphore(handle);
    if (mutex->sync.kind != KSyncKind::RecursiveMutex)
        kernel_misuse("recursive take of a mutex that is not recursive");
    // The nullptr test stops a free mutex from counting as held when no task is current, as before
    // the scheduler starts, where both would be null.
    if (mutex->holder == kernel_current() && mutex->holder != nullptr) {
        mutex->recursion++;
        return true;
    }
    return mutex_take(mutex, timeout);
}

bool kernel_mutex_give_recursive(KernelSemaphoreHandle handle) {
    KSemaphore* mutex = as_semaphore(handle);
    if (mutex->sync.kind != KSyncKind::RecursiveMutex)
        kernel_misuse("recursive give of a mutex that is not recursive");
    if (mutex->holder != kernel_current()) return false;
    // Only the give that matches the outermost take releases. For example, three takes need three
    // gives; the first two return true with the mutex still held.
    if (--mutex->recursion > 0) return true;
    mutex->recursion = 1;
    return mutex_give(mutex);
}

std::uint32_t kernel_semaphore_get_count(KernelSemaphoreHandle handle) {
    // For a mutex this reads 1 when free and 0 when held.
    return as_semaphore(handle)->count;
}

std::uint32_t kernel_semaphore_get_max_count(KernelSemaphoreHandle handle) {
    return as_semaphore(handle)->max_count;
}

KernelTaskHandle kernel_mutex_get_holder(KernelSemaphoreHandle handle) {
    KSemaphore* mutex = as_semaphore(handle);
    // Plain semaphores have no holder and report null.
    return is_mutex(mutex) ? khandle(mutex->holder) : nullptr;
}
