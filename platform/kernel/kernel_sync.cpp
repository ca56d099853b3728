// Event groups and stream buffers.
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"

namespace {

// Turns a handle back into the group it points at and checks its kind tag, so a null handle,
// another object kind, or a group already deleted (its tag set to 0xFF) is reported through
// kernel_misuse.
KEventGroup* as_group(KernelEventGroupHandle handle) {
    auto* group = reinterpret_cast<KEventGroup*>(handle);
    if (!group || group->sync.kind != KSyncKind::EventGroup)
        kernel_misuse("event group call on something that is not an event group");
    return group;
}

void check_bits(std::uint32_t bits) {
    if (bits & ~kKernelEventGroupUsableBits) kernel_misuse("event group bits above the 24 usable ones");
}

// With all set, every wanted bit must be present; otherwise one is enough. For bits 0x5 and wanted
// 0x6, the all test fails (0x4 != 0x6) and the any test passes (0x4 != 0).
bool satisfied(std::uint32_t bits, std::uint32_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

KStreamBuffer* as_stream(KernelStreamBufferHandle handle) {
    auto* buffer = reinterpret_cast<KStreamBuffer*>(handle);
    if (!buffer || buffer->sync.kind != KSyncKind::StreamBuffer)
        kernel_misuse("stream buffer call on something that is not a stream buffer");
    return buffer;
}

// Counts the bytes between tail (next read) and head (next write), wrapping around the ring. For
// size 8, head 2 and tail 6 this gives (2 + 8 - 6) % 8 = 4.
std::size_t stored(const KStreamBuffer* buffer) {
    return (buffer->head + buffer->size - buffer->tail) % buffer->size;
}

// One slot always stays empty so that head == tail can only mean empty, which caps what the ring
// holds at size - 1. For size 8 with 4 stored, 3 bytes are free.
std::size_t space(const KStreamBuffer* buffer) {
    return buffer->size - 1 - stored(buffer);
}

std::size_t write_bytes(KStreamBuffer* buffer, const void* data, std::size_t length) {
    // Writes are partial rather than refused: only as many bytes as fit are copied, and the caller
    // learns how many from the return value.
    const std::size_t n = std::min(length, space(buffer));
    const auto* in = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; i++) {
        buffer->storage[buffer->head] = in[i];
        buffer->head = (buffer->head + 1) % buffer->size;
    }
    return n;
}

std::size_t read_bytes(KStreamBuffer* buffer, void* data, std::size_t length) {
    // Reads return at most what is stored, so asking for more than is there is not an error.
    const std::size_t n = std::min(length, stored(buffer));
    auto* out = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; i++) {
        out[i] = buffer->storage[buffer->tail];
        buffer->tail = (buffer->tail + 1) % buffer->size;
    }
    return n;
}

// A reader waiting on an empty buffer is woken only once the trigger level is reached.
KTask* wake_reader_if_triggered(KStreamBuffer* buffer) {
    // Senders call this after each write, so a blocked reader stays asleep until enough bytes
    // build up. Trigger level 4 with 3 bytes stored wakes nobody.
    if (stored(buffer) < buffer->trigger_level) return nullptr;
    return kernel_wake_first(&buffer->sync.waiting_to_receive);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Event groups

KernelEventGroupHandle kernel_event_group_create_static(StaticEventGroup_t* block) {
    if (!block) kernel_misuse("event group created without a control block");
    // The group is constructed in the caller's control block, and this file does no heap
    // allocation for it.
    auto* group = new (block) KEventGroup{};
    kernel_sync_init(&group->sync, KSyncKind::EventGroup);
    return reinterpret_cast<KernelEventGroupHandle>(group);
}

void kernel_event_group_delete(KernelEventGroupHandle handle) {
    KEventGroup* group = as_group(handle);
    kernel_sync_check_idle(&group->sync, "an event group");
    // The tag is overwritten so that as_group rejects any later call made through this handle.
    group->sync.kind = static_cast<KSyncKind>(0xFF);
}

namespace {

// Sets bits and releases every waiter whose condition now holds, oldest-and-most-
// urgent first; bits its waiters asked to clear go once all are served.
std::uint32_t set_bits(KEventGroup* group, std::uint32_t bits, bool* any_woken_outranks) {
    // Bits are checked before anything changes, so out-of-range bits never reach group->bits.
    check_bits(bits);
    group->bits |= bits;
    // Clears are collected and applied only after the loop, so one waiter's clear does not hide
    // bits from waiters later in the list. If A and B both wait for 0x1 and A asked to clear, both
    // wake, and then 0x1 goes.
    std::uint32_t clear = 0;
    KList& waiters = group->sync.waiting_to_receive;
    KNode* node = waiters.first();
    while (node && node != &waiters.head) {
        // The next node is taken before the task wakes, because waking can move its node off this
        // list.
        KNode* next = node->next;
        KTask* task = node->owner;
        if (satisfied(group->bits, task->group_wanted, task->group_wait_all)) {
            task->group_satisfied = true;
            // Each woken task gets the bits as they stand before the collected clears, and the
            // wait call returns this value.
            task->group_result = group->bits;
            if (task->group_clear) clear |= task->group_wanted;
            kernel_wake_task(task, false);
            if (any_woken_outranks && kernel_outranks_current(task)) *any_woken_outranks = true;
        }
        node = next;
    }
    group->bits &= ~clear;
    return group->bits;
}

// The ISR variants queue this through kernel_timer_pend_function_call_from_isr, so the waiter scan
// runs outside the interrupt.
void deferred_set(void* parameter, std::uint32_t bits) {
    bool woken = false;
    set_bits(static_cast<KEventGroup*>(parameter), bits, &woken);
    if (woken) kernel_preempt_if_needed();
}

void deferred_clear(void* parameter, std::uint32_t bits) {
    static_cast<KEventGroup*>(parameter)->bits &= ~bits;
}

}  // namespace

std::uint32_t kernel_event_group_set_bits(KernelEventGroupHandle handle, std::uint32_t bits) {
    KEventGroup* group = as_group(handle);
    bool woken = false;
    const std::uint32_t result = set_bits(group, bits, &woken);
    if (woken) kernel_preempt_if_needed();
    return result;
}

std::uint32_t kernel_event_group_clear_bits(KernelEventGroupHandle handle, std::uint32_t bits) {
    KEventGroup* group = as_group(handle);
    check_bits(bits);
    // Returns the bits as they were before the clear, not after it.
    const std::uint32_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

std::uint32_t kernel_event_group_get_bits(KernelEventGroupHandle handle) {
    return as_group(handle)->bits;
}

bool kernel_event_group_set_bits_from_isr(KernelEventGroupHandle handle, std::uint32_t bits,
                                          bool* higher_priority_task_woken) {
    KEventGroup* group = as_group(handle);
    check_bits(bits);
    // The return value only says whether the deferred call was queued; the bits change later, when
    // deferred_set runs.
    return kernel_timer_pend_function_call_from_isr(deferred_set, group, bits, higher_priority_task_woken);
}

bool kernel_event_group_clear_bits_from_isr(KernelEventGroupHandle handle, std::uint32_t bits) {
    KEventGroup* group = as_group(handle);
    check_bits(bits);
    return kernel_timer_pend_function_call_from_isr(deferred_clear, group, bits, nullptr);
}

std::uint32_t kernel_event_group_get_bits_from_isr(KernelEventGroupHandle handle) {
    return as_group(handle)->bits;
}

std::uint32_t kernel_event_group_wait_bits(KernelEventGroupHandle handle, std::uint32_t bits,
                                           bool clear_on_exit, bool wait_for_all, KernelTick timeout) {
    KEventGroup* group = as_group(handle);
    check_bits(bits);
    kernel_check_not_isr("kernel_event_group_wait_bits");
    // If the condition already holds, the call returns at once and clears only the requested bits.
    if (satisfied(group->bits, bits, wait_for_all)) {
        const std::uint32_t result = group->bits;
        if (clear_on_exit) group->bits &= ~bits;
        return result;
    }
    // A zero timeout never blocks; the caller gets the current bits and must test them itself.
    if (timeout == 0) return group->bits;
    kernel_check_may_block(timeout, "kernel_event_group_wait_bits");
    KTask* self = kernel_current();
    self->group_wanted = bits;
    self->group_wait_all = wait_for_all;
    self->group_clear = clear_on_exit;
    self->group_satisfied = false;
    kernel_block(&group->sync.waiting_to_receive, &group->sync, kernel_deadline(timeout));
    // set_bits marks the task as satisfied when it wakes it, and its result already reflects any
    // clear done for it.
    if (self->group_satisfied) return self->group_result;
    // This is the path where nothing satisfied the wait, such as a deadline passing. The bits are
    // read again, and they are cleared only if the condition happens to hold now.
    const std::uint32_t result = group->bits;
    if (satisfied(result, bits, wait_for_all) && clear_on_exit) group->bits &= ~bits;
    return result;
}

// ---------------------------------------------------------------------------------
// Stream buffers

KernelStreamBufferHandle kernel_stream_buffer_create_static(std::size_t size, std::size_t trigger_level,
                                                            std::uint8_t* storage,
                                                            StaticStreamBuffer_t* block) {
    // Sizes below 2 are rejected because one slot is always kept empty, which would leave no room
    // for data.
    if (!block || !storage || size < 2) kernel_misuse("kernel_stream_buffer_create_static: bad arguments");
    auto* buffer = new (block) KStreamBuffer{};
    kernel_sync_init(&buffer->sync, KSyncKind::StreamBuffer);
    buffer->storage = storage;
    buffer->size = size;
    // The trigger level is kept between 1 and size - 1 so a reader can always be woken. For size
    // 8, a trigger of 0 becomes 1 and a trigger of 20 becomes 7.
    buffer->trigger_level = std::clamp<std::size_t>(trigger_level, 1, size - 1);
    return reinterpret_cast<KernelStreamBufferHandle>(buffer);
}

void kernel_stream_buffer_delete(KernelStreamBufferHandle handle) {
    KStreamBuffer* buffer = as_stream(handle);
    kernel_sync_check_idle(&buffer->sync, "a stream buffer");
    buffer->sync.kind = static_cast<KSyncKind>(0xFF);
}

std::size_t kernel_stream_buffer_send(KernelStreamBufferHandle handle, const void* data, std::size_t length,
                                      KernelTick timeout) {
    KStreamBuffer* buffer = as_stream(handle);
    kernel_check_may_block(timeout, "kernel_stream_buffer_send");
    // More than the buffer holds can only wait for it to be empty.
    const std::size_t wanted = std::min(length, buffer->size - 1);
    const std::uint64_t deadline = kernel_deadline(timeout);
    // The loop repeats because a wake does not promise enough space; another sender may have
    // filled it first.
    while (space(buffer) < wanted && timeout != 0 && !kernel_deadline_passed(deadline)) {
        kernel_block(&buffer->sync.waiting_to_send, &buffer->sync, deadline);
    }
    // The full length is passed here, and write_bytes cuts it to the free space, so a timeout or
    // an oversized request ends in a partial write.
    const std::size_t written = write_bytes(buffer, data, length);
    if (written > 0 && wake_reader_if_triggered(buffer)) kernel_preempt_if_needed();
    return written;
}

std::size_t kernel_stream_buffer_send_from_isr(KernelStreamBufferHandle handle, const void* data,
                                               std::size_t length, bool* higher_priority_task_woken) {
    KStreamBuffer* buffer = as_stream(handle);
    // The ISR path never waits. It writes what fits and reports a woken reader through
    // kernel_note_woken.
    const std::size_t written = write_bytes(buffer, data, length);
    if (written > 0) kernel_note_woken(wake_reader_if_triggered(buffer), higher_priority_task_woken);
    return written;
}

std::size_t kernel_stream_buffer_receive(KernelStreamBufferHandle handle, void* data, std::size_t length,
                                         KernelTick timeout) {
    KStreamBuffer* buffer = as_stream(handle);
    kernel_check_may_block(timeout, "kernel_stream_buffer_receive");
    const std::uint64_t deadline = kernel_deadline(timeout);
    // Any stored byte ends the wait, but writers only wake a reader once the trigger level is
    // reached.
    while (stored(buffer) == 0 && timeout != 0 && !kernel_deadline_passed(deadline)) {
        kernel_block(&buffer->sync.waiting_to_receive, &buffer->sync, deadline);
    }
    const std::size_t read = read_bytes(buffer, data, length);
    // Reading frees space, so one waiting sender is woken to retry its loop.
    if (read > 0 && kernel_wake_first(&buffer->sync.waiting_to_send)) kernel_preempt_if_needed();
    return read;
}

std::size_t kernel_stream_buffer_receive_from_isr(KernelStreamBufferHandle handle, void* data,
                                                  std::size_t length, bool* higher_priority_task_woken) {
    KStreamBuffer* buffer = as_stream(handle);
    const std::size_t read = read_bytes(buffer, data, length);
    if (read > 0)
        kernel_note_woken(kernel_wake_first(&buffer->sync.waiting_to_send), higher_priority_task_woken);
    return read;
}

std::size_t kernel_stream_buffer_bytes_available(KernelStreamBufferHandle handle) {
    return stored(as_stream(handle));
}

std::size_t kernel_stream_buffer_spaces_available(KernelStreamBufferHandle handle) {
    return space(as_stream(handle));
}

bool kernel_stream_buffer_reset(KernelStreamBufferHandle handle) {
    KStreamBuffer* buffer = as_stream(handle);
    // A reset is refused while any task waits in either direction, so no waiter sees the indices
    // change under it.
    if (!buffer->sync.waiting_to_receive.empty() || !buffer->sync.waiting_to_send.empty()) return false;
    buffer->head = buffer->tail = 0;
    return true;
}

bool kernel_stream_buffer_set_trigger_level(KernelStreamBufferHandle handle, std::size_t trigger_level) {
    KStreamBuffer* buffer = as_stream(handle);
    // Levels at or above size could never be reached, because the buffer holds at most size - 1
    // bytes. A level of 0 is raised to 1.
    if (trigger_level >= buffer->size) return false;
    buffer->trigger_level = std::max<std::size_t>(trigger_level, 1);
    return true;
}
