/*
 * A reactor that runs in one thread: each loop belongs to the thread that allocated it and sleeps
 * on one notification slot of that thread's task. The slot's bits say whether to stop, run a
 * waiting subscription, handle timers, run deferred calls or deliver custom events. Each
 * subscription is kept in a map by object and also in the object's link, one item per direction.
 * Ready items sit on the waiting list, which is only changed inside critical sections, and the
 * loop handles one waiting item per wake-up. Timer work is left to the vorn_event_loop_timers_*
 * helpers.
 */
#include "core/event_loop.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop_internal.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"
#include "kernel/kernel.h"

namespace {

constexpr const char* kVornEventLoopLogTag = "VornEventLoop";
// Every wake-up reason that run() takes from the slot in a single wait.
constexpr std::uint32_t kVornEventLoopFlagsAll = VornEventLoopFlagEvent | VornEventLoopFlagStop |
                                                 VornEventLoopFlagTimer | VornEventLoopFlagPending |
                                                 VornEventLoopFlagCustom;

// The outcome of one waiting callback: done, still ready and requeued, or detached during the call
// and deleted by the caller.
enum VornEventLoopProcessStatus : std::uint8_t {
    VornEventLoopProcessStatusComplete = 0,
    VornEventLoopProcessStatusIncomplete = 1,
    VornEventLoopProcessStatusFreeLater = 2,
};

// Callers hold a critical section, because subscribe and the notifying side change the same list.
VornEventLoopItem* waiting_pop_front(VornEventLoop* loop) {
    VornEventLoopItem* item = loop->waiting_list.head;
    if (item) vorn_event_loop_waiting_remove(loop, item);
    return item;
}

// An event whose direction bits are neither In nor Out stops the chip, so link_slot never sees an
// unknown direction.
std::uint32_t event_direction(std::uint32_t event) {
    const std::uint32_t direction = event & VornEventLoopEventMask;
    if (direction != VornEventLoopEventIn && direction != VornEventLoopEventOut)
        vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    return direction;
}

// Returns a reference so callers can read and reset that direction's pointer in the link in place.
VornEventLoopItem*& link_slot(VornEventLoopLink* link, std::uint32_t direction) {
    return direction == VornEventLoopEventIn ? link->item_in : link->item_out;
}

// Takes the subscription out of the map, its object's link and the waiting
// list. The memory stays while its callback runs.
void subscription_detach(VornEventLoop* loop, VornEventLoopItem* item) {
    loop->tree.erase(item->object);
    VornEventLoopLink* link = item->contract->get_link(item->object);
    const __VornCriticalInfo info = __vorn_critical_enter();
    VornEventLoopItem*& slot = link_slot(link, event_direction(item->event));
    // The link must still point at this item; if it does not, the two records of the subscription
    // disagree.
    vorn_check(slot == item);
    slot = nullptr;
    vorn_event_loop_waiting_remove(loop, item);
    // A null owner marks the item as detached; waiting_process_one and waiting_call read it after
    // the callback.
    item->owner = nullptr;
    __vorn_critical_exit(info);
}

void subscribe(VornEventLoop* loop, void* object, const VornEventLoopContract* contract, std::uint32_t event,
               VornEventLoopEventCallback callback, void* context) {
    vorn_check(loop && object && callback);
    vorn_assert(contract);
    vorn_event_loop_check_owner(loop);
    // One subscription per object per loop, whatever its direction.
    vorn_check(loop->tree.find(object) == loop->tree.end());
    const std::uint32_t direction = event_direction(event);

    auto* item = new VornEventLoopItem{};
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    loop->tree.emplace(object, item);

    VornEventLoopLink* link = contract->get_link(object);
    const __VornCriticalInfo info = __vorn_critical_enter();
    VornEventLoopItem*& slot = link_slot(link, direction);
    // A second subscription in the same direction, from any loop, stops the chip.
    vorn_check(slot == nullptr);
    slot = item;
    // Data that arrived before the subscription must not be missed.
    if ((event & VornEventLoopEventFlagEdge) == 0 &&
        contract->get_level(object, static_cast<VornEventLoopEvent>(direction))) {
        // Level mode puts an already-ready object straight onto the waiting list; an edge
        // subscription only sees changes that come later.
        vorn_event_loop_waiting_push_back(loop, item);
        vorn_event_loop_notify_owner(loop, VornEventLoopFlagEvent);
    }
    __vorn_critical_exit(info);
}

VornEventLoopProcessStatus waiting_call(VornEventLoop* loop, VornEventLoopItem* item) {
    // Edge items run once per queuing without checking the level.
    if (item->event & VornEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
        return VornEventLoopProcessStatusComplete;
    }
    const auto direction = static_cast<VornEventLoopEvent>(item->event & VornEventLoopEventMask);
    // A level item whose condition went away after it was queued is dropped without a call.
    if (!item->contract->get_level(item->object, direction)) return VornEventLoopProcessStatusComplete;
    item->callback(item->object, item->callback_context);
    // If it is still ready and still owned by this loop, it goes to the back of the list, so other
    // ready items get a turn before it runs again.
    if (item->owner == loop && item->contract->get_level(item->object, direction)) {
        return VornEventLoopProcessStatusIncomplete;
    }
    return VornEventLoopProcessStatusComplete;
}

void waiting_process_one(VornEventLoop* loop) {
    __VornCriticalInfo info = __vorn_critical_enter();
    VornEventLoopItem* item = waiting_pop_front(loop);
    __vorn_critical_exit(info);
    if (!item) return;

    // current_item tells unsubscribe not to delete the item whose callback is running.
    loop->current_item = item;
    // Once items are detached before the call, so the callback may subscribe the same object again
    // with a new item.
    if (item->event & VornEventLoopEventFlagOnce) subscription_detach(loop, item);
    VornEventLoopProcessStatus status = waiting_call(loop, item);
    loop->current_item = nullptr;
    // Covers Once items and items the callback unsubscribed; each is deleted here, after its
    // callback has returned.
    if (item->owner == nullptr) status = VornEventLoopProcessStatusFreeLater;

    if (status == VornEventLoopProcessStatusIncomplete) {
        info = __vorn_critical_enter();
        vorn_event_loop_waiting_push_back(loop, item);
        __vorn_critical_exit(info);
    } else if (status == VornEventLoopProcessStatusFreeLater) {
        delete item;
    }
    // The next subscription waits for the next iteration, after timers and
    // deferred calls.
    info = __vorn_critical_enter();
    if (loop->waiting_list.head) vorn_event_loop_notify_owner(loop, VornEventLoopFlagEvent);
    __vorn_critical_exit(info);
}

// Only the owner thread touches this queue. Calls pended by a callback join the tail and run in
// the same pass, because pending_head is read again on every turn.
void pending_process(VornEventLoop* loop) {
    while (VornEventLoopPendingQueueItem* pending = loop->pending_head) {
        loop->pending_head = pending->next;
        if (!loop->pending_head) loop->pending_tail = nullptr;
        pending->callback(pending->context);
        delete pending;
    }
}

// Without a callback the bits keep building up. Otherwise they are taken and zeroed under a
// critical section, so bits set from an interrupt during the callback are kept for the next pass.
void custom_process(VornEventLoop* loop) {
    if (!loop->custom.callback) return;
    const __VornCriticalInfo info = __vorn_critical_enter();
    const std::uint32_t events = loop->custom.events;
    loop->custom.events = 0;
    __vorn_critical_exit(info);
    if (events) loop->custom.callback(events, loop->custom.context);
}

// Installed as the thread's signal callback: VornSignalExit stops the loop, and any other signal
// is reported as unhandled by returning false.
bool event_loop_signal_callback(std::uint32_t signal, void* argument, void* context) {
    vorn_check(context);
    if (signal != VornSignalExit) return false;
    vorn_event_loop_stop(static_cast<VornEventLoop*>(context));
    return true;
}

}  // namespace

void vorn_event_loop_check_owner(const VornEventLoop* loop) {
    vorn_check(loop);
    vorn_check(loop->thread_id == vorn_thread_get_current_id());
}

VornEventLoop* vorn_event_loop_alloc(void) {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    auto* loop = new VornEventLoop{};
    loop->thread_id = vorn_thread_get_id(thread);
    // The thread id is also used as the kernel task handle for the notification slot.
    auto* task = static_cast<KernelTaskHandle>(loop->thread_id);
    // Clearing the slot's pending state and value drops wake-ups left over from before, so the
    // first run does not act on stale flags.
    kernel_task_notify_state_clear(task, kVornEventLoopNotifySlot);
    kernel_task_notify_value_clear(task, kVornEventLoopNotifySlot, ~0u);
    // An existing signal callback is left in place; free removes the callback only while it is
    // still event_loop_signal_callback.
    if (!vorn_thread_get_signal_callback(thread)) {
        vorn_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
    }
    return loop;
}

void vorn_event_loop_free(VornEventLoop* loop) {
    vorn_event_loop_check_owner(loop);
    vorn_check(loop->state == VornEventLoopStateStopped);
    VornThread* thread = vorn_thread_get_current();
    if (vorn_thread_get_signal_callback(thread) == event_loop_signal_callback) {
        vorn_thread_set_signal_callback(thread, nullptr, nullptr);
    }
    // Pending timer requests are applied before the timer list must be empty.
    vorn_event_loop_timers_process_queue(loop);
    vorn_check(loop->timer_list.head == nullptr);
    vorn_check(loop->waiting_list.head == nullptr);
    // A subscription left behind would leave its object's link pointing at freed
    // memory.
    while (!loop->tree.empty()) {
        VornEventLoopItem* item = loop->tree.begin()->second;
        subscription_detach(loop, item);
        delete item;
    }
    // Deferred calls that never ran are deleted without being called.
    while (VornEventLoopPendingQueueItem* pending = loop->pending_head) {
        loop->pending_head = pending->next;
        delete pending;
    }
    std::uint32_t flags = 0;
    // A zero-timeout wait drains the slot; flags left over are only logged, at debug level.
    if (kernel_task_notify_wait(kVornEventLoopNotifySlot, 0, ~0u, &flags, 0) && flags != 0) {
        vorn_log_print_format(VornLogLevelDebug, kVornEventLoopLogTag,
                              "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    delete loop;
}

void vorn_event_loop_run(VornEventLoop* loop) {
    vorn_event_loop_check_owner(loop);
    loop->state = VornEventLoopStateRunning;
    for (;;) {
        // The sleep is bounded by the next timer that is due.
        const std::uint32_t wait = vorn_event_loop_timers_get_wait_time(loop);
        std::uint32_t flags = 0;
        if (kernel_task_notify_wait(kVornEventLoopNotifySlot, 0, kVornEventLoopFlagsAll, &flags, wait)) {
            // Stop wins: the other flags taken in the same wake-up are not handled.
            if (flags & VornEventLoopFlagStop) {
                loop->state = VornEventLoopStateStopped;
                return;
            }
            // Only one waiting item is handled per wake-up; waiting_process_one raises the Event
            // bit again if more are waiting.
            if (flags & VornEventLoopFlagEvent) waiting_process_one(loop);
            if (flags & VornEventLoopFlagTimer) vorn_event_loop_timers_process_queue(loop);
            if (flags & VornEventLoopFlagPending) pending_process(loop);
            if (flags & VornEventLoopFlagCustom) custom_process(loop);
        }
        // Runs after every wake-up, including a wait that timed out with no flags.
        vorn_event_loop_timers_fire_one(loop);
    }
}

void vorn_event_loop_stop(VornEventLoop* loop) {
    vorn_check(loop);
    // Only raises the Stop bit, so it works from anywhere; the loop ends and becomes Stopped when
    // its thread next wakes.
    vorn_event_loop_notify_owner(loop, VornEventLoopFlagStop);
}

void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue,
                                             std::uint32_t event, VornEventLoopEventCallback callback,
                                             void* context) {
    subscribe(loop, queue, vorn_message_queue_get_event_loop_contract(), event, callback, context);
}

void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* buffer,
                                             std::uint32_t event, VornEventLoopEventCallback callback,
                                             void* context) {
    subscribe(loop, buffer, vorn_stream_buffer_get_event_loop_contract(), event, callback, context);
}

void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore, std::uint32_t event,
                                         VornEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, vorn_semaphore_get_event_loop_contract(), event, callback, context);
}

void vorn_event_loop_unsubscribe(VornEventLoop* loop, void* object) {
    vorn_event_loop_check_owner(loop);
    auto found = loop->tree.find(object);
    vorn_check(found != loop->tree.end());
    VornEventLoopItem* item = found->second;
    vorn_check(item->owner == loop);
    subscription_detach(loop, item);
    // Removed from inside its own callback: released once the callback returns.
    if (item != loop->current_item) delete item;
}

bool vorn_event_loop_is_subscribed(VornEventLoop* loop, void* object) {
    vorn_event_loop_check_owner(loop);
    return loop->tree.find(object) != loop->tree.end();
}

void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback,
                                   void* context) {
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    auto* pending = new VornEventLoopPendingQueueItem{callback, context, nullptr};
    // Appends at the tail, so deferred calls run in the order they were pended.
    if (loop->pending_tail) {
        loop->pending_tail->next = pending;
    } else {
        loop->pending_head = pending;
    }
    loop->pending_tail = pending;
    // Wakes the loop even though the caller is its owner, so the call runs in the next iteration,
    // not now.
    vorn_event_loop_notify_owner(loop, VornEventLoopFlagPending);
}

void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop, VornEventLoopCustomCallback callback,
                                               void* context) {
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    const __VornCriticalInfo info = __vorn_critical_enter();
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits set before any callback existed are delivered by raising the Custom flag again.
    const bool waiting = loop->custom.events != 0;
    __vorn_critical_exit(info);
    if (waiting) vorn_event_loop_notify_owner(loop, VornEventLoopFlagCustom);
}

void vorn_event_loop_set_custom_event(VornEventLoop* loop, std::uint32_t events) {
    vorn_check(loop);
    const __VornCriticalInfo info = __vorn_critical_enter();
    // Bits OR together until custom_process takes them all at once.
    loop->custom.events |= events;
    __vorn_critical_exit(info);
    vorn_event_loop_notify_owner(loop, VornEventLoopFlagCustom);
}
