// The kernel's own structures, shared by its source files. All of it is touched only
// by whoever holds the simulated CPU, so no host locking is needed; interrupts run only
// at the points the engine delivers them, never inside a kernel operation.
#pragma once

#include <cstdint>
#include <new>

#include "engine/engine.h"
#include "kernel/kernel.h"

struct KTask;

// Intrusive doubly linked list node. `value` orders sorted lists.
struct KNode {
    KNode* prev = nullptr;
    KNode* next = nullptr;
    struct KList* list = nullptr;
    KTask* owner = nullptr;
    std::uint64_t value = 0;
};

struct KList {
    KNode head;  // sentinel
    std::uint32_t count = 0;

    void init() {
        head.prev = head.next = &head;
        head.list = this;
        count = 0;
    }
    bool empty() const { return count == 0; }
    KNode* first() { return empty() ? nullptr : head.next; }
    KNode* last() { return empty() ? nullptr : head.prev; }
    void insert_after(KNode* where, KNode* node) {
        node->prev = where;
        node->next = where->next;
        where->next->prev = node;
        where->next = node;
        node->list = this;
        count++;
    }
    void push_back(KNode* node) { insert_after(head.prev, node); }
    void push_front(KNode* node) { insert_after(&head, node); }
    // Keeps ascending `value`; equal values stay in insertion order.
    void insert_sorted(KNode* node) {
        KNode* where = head.prev;
        while (where != &head && where->value > node->value) where = where->prev;
        insert_after(where, node);
    }
    static void remove(KNode* node) {
        if (!node->list) return;
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->list->count--;
        node->prev = node->next = nullptr;
        node->list = nullptr;
    }
};

struct KMutexLink;

enum class KNotifyState : std::uint8_t { NotWaiting, Waiting, Received };

struct KTask {
    std::uint32_t magic;
    EngineExecutor* executor;
    char name[kKernelTaskNameMax];
    KernelTaskFunction function;
    void* parameter;
    std::uint32_t number;
    KernelPriority base_priority;
    KernelPriority priority;
    KernelTaskState state;
    bool timed_out;
    KNode state_node;  // ready, delayed or pending-ready list
    KNode event_node;  // the wait list of the object it blocks on
    KNode all_node;    // every live task, in creation order
    std::uint64_t wake_tick;
    struct KSyncObject* blocked_on;
    int notify_wait_slot;
    std::uint32_t notify_value[kKernelNotifySlots];
    KNotifyState notify_state[kKernelNotifySlots];
    void* tls[kKernelTlsSlots];
    void* stack_buffer;
    std::uint32_t stack_depth_words;
    KList held_mutexes;
    // Event-group wait
    std::uint32_t group_wanted;
    bool group_wait_all;
    bool group_clear;
    bool group_satisfied;
    std::uint32_t group_result;
};

constexpr std::uint32_t kTaskMagic = 0x7A534B54;

// Anything tasks can wait on: one or two wait lists ordered by priority, then age.
enum class KSyncKind : std::uint8_t { Queue, Semaphore, Mutex, RecursiveMutex, EventGroup, StreamBuffer };

struct KSyncObject {
    KSyncKind kind;
    KList waiting_to_receive;
    KList waiting_to_send;
};

struct KQueue {
    KSyncObject sync;
    std::uint8_t* storage;
    std::uint32_t length;
    std::uint32_t item_size;
    std::uint32_t head;  // index of the oldest item
    std::uint32_t count;
};

struct KSemaphore {
    KSyncObject sync;
    std::uint32_t count;
    std::uint32_t max_count;
    // Mutexes only
    KTask* holder;
    std::uint32_t recursion;
    KNode held_node;  // in the holder's held_mutexes
};

struct KEventGroup {
    KSyncObject sync;
    std::uint32_t bits;
};

struct KStreamBuffer {
    KSyncObject sync;
    std::uint8_t* storage;
    std::size_t size;  // storage bytes; holds size - 1
    std::size_t trigger_level;
    std::size_t head;
    std::size_t tail;
};

struct KTimer {
    std::uint32_t magic;
    const char* name;
    KernelTick period;
    bool auto_reload;
    bool active;
    void* id;
    KernelTimerCallback callback;
    KNode node;  // the timer task's active list, value = expiry tick
};

constexpr std::uint32_t kTimerMagic = 0x7A534B4D;

static_assert(sizeof(KTask) <= sizeof(StaticTask_t));
static_assert(sizeof(KQueue) <= sizeof(StaticQueue_t));
static_assert(sizeof(KSemaphore) <= sizeof(StaticSemaphore_t));
static_assert(sizeof(KEventGroup) <= sizeof(StaticEventGroup_t));
static_assert(sizeof(KStreamBuffer) <= sizeof(StaticStreamBuffer_t));
static_assert(sizeof(KTimer) <= sizeof(StaticTimer_t));

inline KTask* ktask(KernelTaskHandle handle) {
    return reinterpret_cast<KTask*>(handle);
}
inline KernelTaskHandle khandle(KTask* task) {
    return reinterpret_cast<KernelTaskHandle>(task);
}

// ---- scheduler services for the object files ----

KTask* kernel_current();
std::uint64_t kernel_tick64();
// Stops the chip on misuse, naming the calling thread.
// printf-style; the text is built without heap temporaries, since the halting
// thread's stack is abandoned.
[[noreturn]] void kernel_misuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kernel_check_may_block(KernelTick timeout, const char* call);
void kernel_check_not_isr(const char* call);

// Blocks the current task on `list` (may be null) until woken or `deadline_tick`
// (UINT64_MAX: forever). `boost`, a mutex holder, inherits the waiter's priority
// once the waiter is queued. Returns false on timeout.
bool kernel_block(KList* list, KSyncObject* object, std::uint64_t deadline_tick, KTask* boost = nullptr);
// Deadline for a timeout given now.
std::uint64_t kernel_deadline(KernelTick timeout);
bool kernel_deadline_passed(std::uint64_t deadline_tick);
// Wakes the first waiter of `list`; returns it or null. Thread callers then call
// kernel_preempt_if_needed; interrupt callers report the result through `woken`.
KTask* kernel_wake_first(KList* list);
void kernel_wake_task(KTask* task, bool timed_out);
bool kernel_outranks_current(const KTask* task);
// Thread context: switches now if a better task is ready (or once switching is allowed).
void kernel_preempt_if_needed();
void kernel_note_woken(KTask* task, bool* higher_priority_task_woken);
void kernel_update_priority(KTask* task);
void kernel_sync_init(KSyncObject* object, KSyncKind kind);
void kernel_sync_check_idle(KSyncObject* object, const char* what);

// Timer task
void kernel_timer_task_create();
void kernel_timer_task_started_as(KTask* task);
