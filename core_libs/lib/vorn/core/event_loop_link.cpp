// The signalling side of the event loop: what objects call, from any context, without
// allocating.
#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop_internal.h"
#include "kernel/kernel.h"

// Appends at the tail so items are served in notification order; the waiting flag turns a repeat
// before the loop serves the item into a no-op, so an item is never linked twice.
void vorn_event_loop_waiting_push_back(VornEventLoop* loop, VornEventLoopItem* item) {
    if (item->waiting) return;
    item->waiting = true;
    item->waiting_next = nullptr;
    item->waiting_prev = loop->waiting_list.tail;
    if (loop->waiting_list.tail) {
        loop->waiting_list.tail->waiting_next = item;
    } else {
        loop->waiting_list.head = item;
    }
    loop->waiting_list.tail = item;
}

// Unlinks from any position, fixing head or tail at the ends; an item not waiting is left as it
// is.
void vorn_event_loop_waiting_remove(VornEventLoop* loop, VornEventLoopItem* item) {
    if (!item->waiting) return;
    if (item->waiting_prev) {
        item->waiting_prev->waiting_next = item->waiting_next;
    } else {
        loop->waiting_list.head = item->waiting_next;
    }
    if (item->waiting_next) {
        item->waiting_next->waiting_prev = item->waiting_prev;
    } else {
        loop->waiting_list.tail = item->waiting_prev;
    }
    item->waiting_prev = item->waiting_next = nullptr;
    item->waiting = false;
}

void vorn_event_loop_notify_owner(VornEventLoop* loop, std::uint32_t flags) {
    auto* task = static_cast<KernelTaskHandle>(loop->thread_id);
    if (kernel_is_irq_or_masked()) {
        bool woken = false;
        // Flags are OR-ed into the slot, so several notifications before the loop wakes merge into
        // one wake-up.
        kernel_task_notify_from_isr(task, kVornEventLoopNotifySlot, flags, KernelNotifyAction::SetBits,
                                    nullptr, &woken);
        kernel_yield_from_isr(woken);
    } else {
        kernel_task_notify(task, kVornEventLoopNotifySlot, flags, KernelNotifyAction::SetBits, nullptr);
    }
}

void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event) {
    // An event must name a direction; flag bits alone halt.
    if ((event & VornEventLoopEventMask) == 0) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    const __VornCriticalInfo info = __vorn_critical_enter();
    // In wins when both direction bits are set; otherwise the out-side subscriber is told.
    VornEventLoopItem* item = (event & VornEventLoopEventIn) ? link->item_in : link->item_out;
    // A null owner marks an item already removed, which is skipped; the critical section keeps
    // this read and the list change together.
    if (item && item->owner) {
        vorn_event_loop_waiting_push_back(item->owner, item);
        vorn_event_loop_notify_owner(item->owner, VornEventLoopFlagEvent);
    }
    __vorn_critical_exit(info);
}
