// The event loop's state, shared by the loop and its timers (not for other modules).
#pragma once

#include <cstdint>
#include <map>

#include "core/event_loop.h"

struct VornEventLoopItem {
    VornEventLoop* owner;  // null once removed while its callback runs
    std::uint32_t event;
    void* object;
    const VornEventLoopContract* contract;
    VornEventLoopEventCallback callback;
    void* callback_context;
    VornEventLoopItem* waiting_prev;
    VornEventLoopItem* waiting_next;
    bool waiting;
};

enum VornEventLoopTimerRequest : std::uint8_t {
    VornEventLoopTimerRequestNone = 0,
    VornEventLoopTimerRequestStart = 1,
    VornEventLoopTimerRequestStop = 2,
    VornEventLoopTimerRequestFree = 3,
};

struct VornEventLoopTimer {
    VornEventLoop* owner;
    VornEventLoopTimerCallback callback;
    void* context;
    std::uint32_t interval;
    std::uint32_t start_time;
    std::uint32_t next_interval;
    VornEventLoopTimer* list_prev;
    VornEventLoopTimer* list_next;
    VornEventLoopTimer* queue_prev;
    VornEventLoopTimer* queue_next;
    VornEventLoopTimerRequest request;
    bool active;
    bool periodic;
    bool queued;
};

struct VornEventLoopPendingQueueItem {
    VornEventLoopPendingCallback callback;
    void* context;
    VornEventLoopPendingQueueItem* next;
};

struct VornEventLoopCustom {
    std::uint32_t events;
    VornEventLoopCustomCallback callback;
    void* context;
};

// Intrusive doubly linked list with head and tail.
template <typename T>
struct VornEventLoopList {
    T* head;
    T* tail;
};

struct VornEventLoop {
    VornThreadId thread_id;
    VornEventLoopState state;
    VornEventLoopItem* current_item;
    std::map<void*, VornEventLoopItem*> tree;
    VornEventLoopList<VornEventLoopItem> waiting_list;
    VornEventLoopList<VornEventLoopTimer> timer_list;
    VornEventLoopList<VornEventLoopTimer> timer_queue;
    VornEventLoopPendingQueueItem* pending_head;
    VornEventLoopPendingQueueItem* pending_tail;
    VornEventLoopCustom custom;
};

// Sets `flags` on the owner thread's loop notification slot (thread or interrupt).
void vorn_event_loop_notify_owner(VornEventLoop* loop, std::uint32_t flags);
// Owner-thread checks shared with the timers.
void vorn_event_loop_check_owner(const VornEventLoop* loop);
// Timer side of the loop, run by the owner thread.
std::uint32_t vorn_event_loop_timers_get_wait_time(VornEventLoop* loop);
void vorn_event_loop_timers_process_queue(VornEventLoop* loop);
void vorn_event_loop_timers_fire_one(VornEventLoop* loop);

// The loop sleeps on this notification slot of its owner; slot 1 carries thread flags.
constexpr int kVornEventLoopNotifySlot = 2;

// Waiting list: shared with notifiers in any context, so changed only in critical sections.
void vorn_event_loop_waiting_push_back(VornEventLoop* loop, VornEventLoopItem* item);
void vorn_event_loop_waiting_remove(VornEventLoop* loop, VornEventLoopItem* item);
