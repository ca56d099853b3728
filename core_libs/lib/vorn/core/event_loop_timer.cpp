// Timers of the event loop: a list sorted by remaining time, fired by the loop itself.
#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_internal.h"
#include "core/kernel.h"

namespace {

// Unsigned subtraction keeps the age right across tick wrap: start 0xFFFFFFF0 and now 0x10 give
// elapsed 0x20, that is 32. A timer past its deadline, or with interval 0, has 0 left.
std::uint32_t timer_remaining(const VornEventLoopTimer* timer, std::uint32_t now) {
    const std::uint32_t elapsed = now - timer->start_time;
    return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

// Unlinks from the sorted list only; callers keep active in step.
void timer_list_remove(VornEventLoop* loop, VornEventLoopTimer* timer) {
    auto& list = loop->timer_list;
    if (timer->list_prev) {
        timer->list_prev->list_next = timer->list_next;
    } else {
        list.head = timer->list_next;
    }
    if (timer->list_next) {
        timer->list_next->list_prev = timer->list_prev;
    } else {
        list.tail = timer->list_prev;
    }
    timer->list_prev = timer->list_next = nullptr;
}

// Equal deadlines keep start order: the new timer goes behind those not later than it.
void timer_list_insert(VornEventLoop* loop, VornEventLoopTimer* timer, std::uint32_t now) {
    auto& list = loop->timer_list;
    const std::uint32_t remaining = timer_remaining(timer, now);
    // Scans back from the tail past timers with more time left: with remaining 3, 5, 5 and a new
    // timer of 5 it stops at the second 5 and links in after it.
    VornEventLoopTimer* after = list.tail;
    while (after && timer_remaining(after, now) > remaining) after = after->list_prev;
    timer->list_prev = after;
    // When every timer has more time left, after is null and the new timer becomes the head.
    timer->list_next = after ? after->list_next : list.head;
    if (timer->list_next) {
        timer->list_next->list_prev = timer;
    } else {
        list.tail = timer;
    }
    if (after) {
        after->list_next = timer;
    } else {
        list.head = timer;
    }
}

void timer_queue_remove(VornEventLoop* loop, VornEventLoopTimer* timer) {
    auto& queue = loop->timer_queue;
    if (timer->queue_prev) {
        timer->queue_prev->queue_next = timer->queue_next;
    } else {
        queue.head = timer->queue_next;
    }
    if (timer->queue_next) {
        timer->queue_next->queue_prev = timer->queue_prev;
    } else {
        queue.tail = timer->queue_prev;
    }
    timer->queue_prev = timer->queue_next = nullptr;
    timer->queued = false;
}

void timer_queue_push_back(VornEventLoop* loop, VornEventLoopTimer* timer) {
    auto& queue = loop->timer_queue;
    timer->queue_next = nullptr;
    timer->queue_prev = queue.tail;
    if (queue.tail) {
        queue.tail->queue_next = timer;
    } else {
        queue.head = timer;
    }
    queue.tail = timer;
    // queued lets a later request pull the timer out before requeueing it.
    timer->queued = true;
}

// Only the last request before the loop looks at the queue counts.
void timer_request(VornEventLoopTimer* timer, VornEventLoopTimerRequest request) {
    // Requests are only queued here; the list and memory change when the loop processes the queue.
    // Removing and pushing again moves a re-requested timer to the tail, and any request after
    // free halts.
    vorn_check(timer);
    VornEventLoop* loop = timer->owner;
    vorn_event_loop_check_owner(loop);
    vorn_check(timer->request != VornEventLoopTimerRequestFree);
    if (timer->queued) timer_queue_remove(loop, timer);
    timer->request = request;
    timer_queue_push_back(loop, timer);
    // Wakes the loop with the timer flag so it processes the queue before sleeping again.
    vorn_event_loop_notify_owner(loop, VornEventLoopFlagTimer);
}

}  // namespace

std::uint32_t vorn_event_loop_timers_get_wait_time(VornEventLoop* loop) {
    // The head has the least time left, so its remaining time is how long the loop may sleep; with
    // no timers it waits forever.
    const VornEventLoopTimer* first = loop->timer_list.head;
    if (!first) return VornWaitForever;
    return timer_remaining(first, vorn_get_tick());
}

void vorn_event_loop_timers_process_queue(VornEventLoop* loop) {
    // Serves requests in the order last made; an active timer leaves the list first, so a start
    // restarts it from now and a free leaves no link behind.
    while (VornEventLoopTimer* timer = loop->timer_queue.head) {
        timer_queue_remove(loop, timer);
        if (timer->active) timer_list_remove(loop, timer);
        switch (timer->request) {
            case VornEventLoopTimerRequestStart: {
                const std::uint32_t now = vorn_get_tick();
                timer->active = true;
                // The interval passed to start takes effect only here.
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = VornEventLoopTimerRequestNone;
                timer_list_insert(loop, timer, now);
                break;
            }
            case VornEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = VornEventLoopTimerRequestNone;
                break;
            case VornEventLoopTimerRequestFree:
                // Already out of both lists, so deleting is the last step.
                delete timer;
                break;
            default:
                // A queued timer always carries a request, so None halts.
                vorn_crash(VORN_CHECK_MESSAGE_FATAL);
        }
    }
}

void vorn_event_loop_timers_fire_one(VornEventLoop* loop) {
    // Only the head can be due first; one timer fires per call.
    VornEventLoopTimer* timer = loop->timer_list.head;
    if (!timer) return;
    const std::uint32_t now = vorn_get_tick();
    if (timer_remaining(timer, now) > 0) return;
    // A stop or free still waiting in the queue takes precedence over a due firing.
    if (timer->request == VornEventLoopTimerRequestStop || timer->request == VornEventLoopTimerRequestFree)
        return;
    timer_list_remove(loop, timer);
    if (timer->periodic) {
        // Missed periods are skipped, not repeated; the phase is kept.
        if (timer->interval == 0) {
            timer->start_time = now;
        } else {
            // Whole periods are added: interval 100, start 0, now 250 adds 200, so the next
            // deadline is 300. Interval 0 instead restarts at now and is due again at once.
            timer->start_time += (now - timer->start_time) / timer->interval * timer->interval;
        }
        // The list and active are updated before the callback, so it may stop, restart or free the
        // timer.
        timer_list_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
}

VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop, VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context) {
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    vorn_check(type == VornEventLoopTimerTypeOnce || type == VornEventLoopTimerTypePeriodic);
    // Value-initialised, so request is None, active false and all links null.
    auto* timer = new VornEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VornEventLoopTimerTypePeriodic;
    return timer;
}

void vorn_event_loop_timer_free(VornEventLoopTimer* timer) {
    timer_request(timer, VornEventLoopTimerRequestFree);
}

void vorn_event_loop_timer_start(VornEventLoopTimer* timer, std::uint32_t interval) {
    vorn_check(timer);
    vorn_event_loop_check_owner(timer->owner);
    vorn_check(timer->request != VornEventLoopTimerRequestFree);
    // Kept apart from interval so a running timer keeps its old interval until the loop applies
    // the start.
    timer->next_interval = interval;
    timer_request(timer, VornEventLoopTimerRequestStart);
}

void vorn_event_loop_timer_stop(VornEventLoopTimer* timer) {
    timer_request(timer, VornEventLoopTimerRequestStop);
}

bool vorn_event_loop_timer_is_running(VornEventLoopTimer* timer) {
    vorn_check(timer);
    // Reflects only requests already processed: right after start, before the loop has run, this
    // is still false.
    return timer->active;
}
