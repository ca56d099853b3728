// The per-thread reactor: watches queues, stream buffers and semaphores, runs timers,
// deferred calls and custom events, one callback at a time in the owner thread.
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

struct VornEventLoop;
struct VornEventLoopTimer;
struct VornMessageQueue;
struct VornStreamBuffer;
struct VornSemaphore;

enum VornEventLoopState : std::uint8_t {
    VornEventLoopStateStopped = 0,
    VornEventLoopStateRunning = 1,
};

// Bits of the owner thread's notification slot that wake the loop.
enum VornEventLoopFlag : std::uint32_t {
    VornEventLoopFlagEvent = 1,
    VornEventLoopFlagStop = 2,
    VornEventLoopFlagTimer = 4,
    VornEventLoopFlagPending = 8,
    VornEventLoopFlagCustom = 16,
};

enum VornEventLoopTimerType : std::uint8_t {
    VornEventLoopTimerTypeOnce = 0,
    VornEventLoopTimerTypePeriodic = 1,
};

typedef void (*VornEventLoopEventCallback)(void* object, void* context);
typedef void (*VornEventLoopPendingCallback)(void* context);
typedef void (*VornEventLoopCustomCallback)(std::uint32_t events, void* context);
typedef void (*VornEventLoopTimerCallback)(void* context);

// Owned by the calling thread, which must be a VornThread.
VornEventLoop* vorn_event_loop_alloc(void);
// The loop must be stopped, with every object unsubscribed and every timer stopped or freed.
void vorn_event_loop_free(VornEventLoop* loop);
void vorn_event_loop_run(VornEventLoop* loop);
// From any thread or interrupt.
void vorn_event_loop_stop(VornEventLoop* loop);

// Level-triggered unless `event` has VornEventLoopEventFlagEdge; removed after the first
// callback with VornEventLoopEventFlagOnce.
void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue,
                                             std::uint32_t event, VornEventLoopEventCallback callback,
                                             void* context);
void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* buffer,
                                             std::uint32_t event, VornEventLoopEventCallback callback,
                                             void* context);
void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore, std::uint32_t event,
                                         VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_unsubscribe(VornEventLoop* loop, void* object);
bool vorn_event_loop_is_subscribed(VornEventLoop* loop, void* object);

// Runs `callback(context)` in the next iteration (owner thread only).
void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback, void* context);

// Custom event bits coalesce until the owner's callback takes them all at once.
void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop, VornEventLoopCustomCallback callback,
                                               void* context);
// From any thread or interrupt.
void vorn_event_loop_set_custom_event(VornEventLoop* loop, std::uint32_t events);

// Loop timers are fired by the loop itself; requests take effect at the next iteration.
VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop, VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context);
void vorn_event_loop_timer_free(VornEventLoopTimer* timer);
void vorn_event_loop_timer_start(VornEventLoopTimer* timer, std::uint32_t interval);
void vorn_event_loop_timer_stop(VornEventLoopTimer* timer);
bool vorn_event_loop_timer_is_running(VornEventLoopTimer* timer);
