// Tasks, the scheduler, the tick, critical sections and task notifications.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel_internal.h"

namespace {

// Runs tasks as engine executors, one at a time. A per-priority ready list and bitmask pick the
// next task. Blocked tasks sit on a delayed list sorted by wake tick and on an object's wait list;
// kernel_block and kernel_wake_task move them between lists. Engine hooks drive it: next_tick_time
// says when a tick matters, tick_isr wakes expired tasks and requests a switch or slice, and
// thread_level_reached performs the switch once allowed. Suspension, critical sections and masked
// interrupts defer switches through the request flags. kTickNs is nanoseconds per tick, e.g.
// 1,000,000 at 1000 Hz.
constexpr SimTime kTickNs = 1000000000ull / kKernelTickRateHz;
// Real x86-64 code needs far more stack than the chip's figures; a task's host stack
// is this many times its nominal size, and never less than the floor.
constexpr std::size_t kHostStackFactor = 32;
// Floor on host stack bytes per task, applied after the factor; see the sizing in
// kernel_task_create_static.
constexpr std::size_t kHostStackFloor = 256 * 1024;
// Deadline meaning forever: kernel_deadline_passed never reports it, and kernel_block keeps such
// tasks off the delayed list.
constexpr std::uint64_t kNoDeadline = UINT64_MAX;

struct Kernel {
    KernelSchedulerState state = KernelSchedulerState::NotStarted;
    KTask* current = nullptr;
    KTask* idle = nullptr;
    KTask* timer_task = nullptr;
    // One FIFO list per priority, index 0 lowest; ready_mask has bit p set exactly when ready[p]
    // is non-empty.
    KList ready[kKernelPriorityCount];
    std::uint32_t ready_mask = 0;
    KList delayed;        // blocked with a deadline, by wake tick
    KList pending_ready;  // readied while the scheduler was suspended
    KList all_tasks;
    // Nesting count of kernel_suspend_all; ticks and readied tasks are deferred while it is above
    // zero.
    std::uint32_t suspend_depth = 0;
    // Nesting count of kernel_enter_critical; basepri drops back only when it returns to zero.
    std::uint32_t critical_nesting = 0;
    bool switch_requested = false;  // by an interrupt: at thread level
    bool slice_requested = false;   // the tick: move the current task behind its equals
    bool tick_pended = false;       // ticks arrived while suspended
    std::uint32_t next_number = 1;
    std::uint64_t runtime_of_deleted = 0;  // keeps the run-time total from ever going down
    KernelAssertHook assert_hook = nullptr;
    bool initialised = false;
};

// A function-local static, constructed on first use even when called from other translation units'
// initialisers.
Kernel& K() {
    static Kernel kernel;
    return kernel;
}

// Every sentinel must point to itself before any insert, so each entry point that can come first
// (task creation, suspend, scheduler start) calls this.
void kernel_init_once() {
    Kernel& k = K();
    if (k.initialised) return;
    k.initialised = true;
    for (auto& list : k.ready) list.init();
    k.delayed.init();
    k.pending_ready.init();
    k.all_tasks.init();
}

// Whole ticks since time zero; at 1,000,000 ns per tick, 2,500,000 ns is tick 2.
std::uint64_t tick_now() {
    return engine_now() / kTickNs;
}

// Appends at the back for round-robin among equals; the front is used only so a preempted task
// keeps its turn.
void ready_push(KTask* task, bool front) {
    Kernel& k = K();
    task->state = KernelTaskState::Ready;
    KList& list = k.ready[task->priority];
    if (front)
        list.push_front(&task->state_node);
    else
        list.push_back(&task->state_node);
    k.ready_mask |= 1u << task->priority;
}

void ready_remove(KTask* task) {
    Kernel& k = K();
    KList::remove(&task->state_node);
    // Clears the bit only once the list is empty, keeping ready_mask in step.
    if (k.ready[task->priority].empty()) k.ready_mask &= ~(1u << task->priority);
}

int highest_ready_priority() {
    const std::uint32_t mask = K().ready_mask;
    // Index of the highest set bit: mask 0b1001 has 28 leading zeros, giving priority 3.
    // __builtin_clz is undefined for zero, hence the test first.
    return mask == 0 ? -1 : 31 - __builtin_clz(mask);
}

// Makes a task runnable: ready now, or once the scheduler resumes.
void make_ready(KTask* task) {
    Kernel& k = K();
    // state_node can be on only one list, so it is unlinked from delayed (or nothing) first.
    KList::remove(&task->state_node);
    // While suspended, the ready lists stay untouched so nothing is switched to; kernel_resume_all
    // moves these tasks over in order.
    if (k.suspend_depth > 0) {
        task->state = KernelTaskState::Ready;
        k.pending_ready.push_back(&task->state_node);
    } else {
        ready_push(task, false);
    }
}

// Takes the best ready task off its list and makes it the current one. The caller has
// already placed the previous task where it belongs (ready, blocked, suspended or deleted).
KTask* take_next() {
    Kernel& k = K();
    const int priority = highest_ready_priority();
    // Reaching here with nothing ready halts the chip.
    if (priority < 0) kernel_misuse("no task is ready to run");
    // The front of the list is the task that has waited longest at that priority.
    KTask* next = k.ready[priority].first()->owner;
    ready_remove(next);
    next->state = KernelTaskState::Running;
    k.current = next;
    return next;
}

// Hands the CPU to the best ready task.
void run_next() {
    engine_executor_switch_to(take_next()->executor);
}

// Requeues the current task and picks again; callers only do this when another task is at least as
// urgent.
void switch_away_from_current(bool to_front) {
    Kernel& k = K();
    KTask* self = k.current;
    ready_push(self, to_front);
    run_next();
}

// The kernel may change tasks only when the scheduler is running, it is not suspended, no critical
// section is open, interrupts are unmasked, no exception is active, and there is a current task to
// switch from.
bool may_switch_now() {
    const Kernel& k = K();
    return k.state == KernelSchedulerState::Running && k.suspend_depth == 0 && k.critical_nesting == 0 &&
           !engine_irq_is_masked() && engine_irq_active_exception() == 0 && k.current != nullptr;
}

// Switches if a ready task should run instead of the current one; true if it did.
// A task preempted by a better one keeps its place at the head of its priority; the
// tick's time slice sends it behind its equals.
bool reschedule() {
    Kernel& k = K();
    const bool slice = k.slice_requested;
    // Both requests are consumed here whether or not a switch follows.
    k.switch_requested = false;
    k.slice_requested = false;
    const int best = highest_ready_priority();
    if (best < 0) return false;
    const auto current = static_cast<int>(k.current->priority);
    if (best > current) {
        switch_away_from_current(true);
        return true;
    }
    // The idle task gives way at once to another priority-0 task instead of waiting for a slice.
    if (best == current && (slice || k.current == k.idle)) {
        switch_away_from_current(false);
        return true;
    }
    return false;
}

void thread_level_reached() {
    Kernel& k = K();
    if (!may_switch_now()) return;
    // Called by the engine at thread level. It performs switches requested while they were not
    // allowed, and leaves idle as soon as anything is ready.
    if (k.switch_requested || k.slice_requested || (k.current == k.idle && highest_ready_priority() >= 0)) {
        reschedule();
    }
}

// Runs in the tick interrupt: it wakes expired tasks but only sets request flags; the switch
// happens at thread level.
void process_ticks() {
    Kernel& k = K();
    const std::uint64_t now = tick_now();
    // kernel_wake_task unlinks the node from delayed, so first() moves on; because the list is
    // sorted, the loop stops at the first future deadline.
    while (KNode* node = k.delayed.first()) {
        if (node->value > now) break;
        kernel_wake_task(node->owner, true);
    }
    if (!k.current) return;
    const int best = highest_ready_priority();
    const auto current = static_cast<int>(k.current->priority);
    if (best > current) {
        k.switch_requested = true;
    } else if (best == current && best >= 0) {
        // A ready equal of the running task asks for a time slice; best >= 0 excludes the
        // empty-mask case.
        k.slice_requested = true;
    }
}

void tick_isr(void*) {
    kernel_tick_handler();
}

}  // namespace

void kernel_tick_handler() {
    Kernel& k = K();
    // Ticks while suspended or before start are remembered as a flag, not counted;
    // kernel_resume_all then processes by current time, which catches every expired deadline.
    if (k.state != KernelSchedulerState::Running || k.suspend_depth > 0) {
        k.tick_pended = true;
        return;
    }
    process_ticks();
}

namespace {

SimTime next_tick_time() {
    Kernel& k = K();
    if (k.state != KernelSchedulerState::Running || k.suspend_depth > 0) return kSimTimeNever;
    SimTime next = kSimTimeNever;
    // Earliest wake tick converted to time; tick 105 at 1,000,000 ns per tick is 105,000,000 ns.
    if (KNode* node = k.delayed.first()) next = node->value * kTickNs;
    // A ready task at or above the running one's priority waits for the next tick:
    // time slicing among equals, or a preemption an interrupt did not ask for.
    if (k.current && highest_ready_priority() >= static_cast<int>(k.current->priority)) {
        next = std::min(next, (tick_now() + 1) * kTickNs);
    }
    return next;
}

// Entry point of every task executor. Task functions must loop forever, since a return halts the
// chip.
void task_trampoline(void* arg) {
    auto* task = static_cast<KTask*>(arg);
    task->function(task->parameter);
    kernel_misuse("a task function returned");
}

KTask* checked_task(KernelTaskHandle handle, const char* call) {
    // A null handle means the calling task; the magic check rejects deleted tasks and foreign
    // pointers.
    KTask* task = handle ? ktask(handle) : K().current;
    if (!task || task->magic != kTaskMagic) {
        kernel_misuse("%s on something that is not a task", call);
    }
    return task;
}

void idle_task(void*) {
    // Idle advances simulated time with no bound of its own, leaving the stopping point to the
    // engine's next event.
    for (;;) engine_advance(kSimTimeNever);
}

bool in_ready_list(const KTask* task) {
    const Kernel& k = K();
    // The ready lists form one array, so an address-range test tells a ready list apart from
    // delayed or pending_ready.
    return task->state_node.list >= &k.ready[0] && task->state_node.list <= &k.ready[kKernelPriorityMax];
}

// Takes a task off every list it is on; a mutex it waited for gives back any boost.
void remove_from_everything(KTask* task) {
    // ready_remove also keeps ready_mask right; other state lists need only the unlink.
    if (in_ready_list(task))
        ready_remove(task);
    else
        KList::remove(&task->state_node);
    KList::remove(&task->event_node);
    KSyncObject* on = task->blocked_on;
    task->blocked_on = nullptr;
    // Leaving a mutex's wait list may lower the holder's inherited priority.
    if (on && (on->kind == KSyncKind::Mutex || on->kind == KSyncKind::RecursiveMutex))
        kernel_update_priority(reinterpret_cast<KSemaphore*>(on)->holder);
    // A notification wait is dropped so a later notify does not try to wake the task.
    for (auto& state : task->notify_state) {
        if (state == KNotifyState::Waiting) state = KNotifyState::NotWaiting;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Services for the other kernel files

KTask* kernel_current() {
    return K().current;
}
std::uint64_t kernel_tick64() {
    return tick_now();
}

void kernel_misuse(const char* format, ...) {
    static char what[256];
    static char detail[384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    KTask* task = K().current;
    // With no current task, as before the scheduler starts, the report names main.
    const char* name = task ? task->name : "main";
    const int exception = engine_irq_active_exception();
    if (exception != 0) {
        std::snprintf(detail, sizeof detail, "kernel: %s (interrupt %d, thread \"%s\")", what, exception,
                      name);
    } else {
        std::snprintf(detail, sizeof detail, "kernel: %s (thread \"%s\")", what, name);
    }
    // A hook that misuses the kernel again (reporting through a lock it cannot take)
    // would recurse until the host stack overflows: the second time, just halt.
    static bool in_hook = false;
    // in_hook is set before the call, so a misuse inside the hook goes straight to engine_halt.
    if (K().assert_hook && !in_hook) {
        in_hook = true;
        K().assert_hook(detail);
    }
    engine_halt(detail);
}

void kernel_check_not_isr(const char* call) {
    if (engine_irq_active_exception() != 0) {
        kernel_misuse("%s called from an interrupt", call);
    }
}

void kernel_check_may_block(KernelTick timeout, const char* call) {
    // A zero timeout never blocks, so polling is allowed anywhere, interrupts included.
    if (timeout == 0) return;
    Kernel& k = K();
    const char* why = nullptr;
    // The checks run in this order, so the first applicable reason is the one reported.
    if (engine_irq_active_exception() != 0)
        why = "in an interrupt";
    else if (k.state == KernelSchedulerState::NotStarted)
        why = "before the scheduler started";
    else if (k.critical_nesting > 0 || engine_irq_is_masked())
        why = "inside a critical section";
    else if (k.suspend_depth > 0)
        why = "with the scheduler suspended";
    if (why) {
        kernel_misuse("%s would block %s", call, why);
    }
}

std::uint64_t kernel_deadline(KernelTick timeout) {
    // An absolute tick: now 100 with timeout 5 gives deadline 105.
    return timeout == kKernelWaitForever ? kNoDeadline : tick_now() + timeout;
}

bool kernel_deadline_passed(std::uint64_t deadline_tick) {
    // True from the deadline tick on; the forever value never passes.
    return deadline_tick != kNoDeadline && tick_now() >= deadline_tick;
}

bool kernel_block(KList* list, KSyncObject* object, std::uint64_t deadline_tick, KTask* boost) {
    Kernel& k = K();
    KTask* self = k.current;
    // Cleared first; a deadline wake or a suspension sets it while the task is away.
    self->timed_out = false;
    self->blocked_on = object;
    if (list) {
        // Wait lists sort ascending, so storing 31 minus priority puts urgent tasks first.
        // Priority 11 stores 20 and goes ahead of priority 10 at 21; equals stay in arrival order.
        self->event_node.value = kKernelPriorityMax - self->priority;
        list->insert_sorted(&self->event_node);
    }
    self->state = KernelTaskState::Blocked;
    // Forever waits stay off the delayed list, so only a wake or a suspension can end them.
    if (deadline_tick != kNoDeadline) {
        self->state_node.value = deadline_tick;
        k.delayed.insert_sorted(&self->state_node);
    }
    // The boost comes after queuing so kernel_update_priority sees this task among the holder's
    // waiters.
    if (boost) kernel_update_priority(boost);
    // Returns once this task is switched back to, after a wake, its deadline, or a resume.
    run_next();
    self->blocked_on = nullptr;
    return !self->timed_out;
}

void kernel_wake_task(KTask* task, bool timed_out) {
    // Both links are dropped whichever way the task was woken, so the other list cannot wake it a
    // second time.
    KList::remove(&task->event_node);
    KList::remove(&task->state_node);
    task->timed_out = timed_out;
    task->blocked_on = nullptr;
    make_ready(task);
}

// Sorted lists make the first node the most urgent, longest-waiting task.
KTask* kernel_wake_first(KList* list) {
    KNode* node = list->first();
    if (!node) return nullptr;
    KTask* task = node->owner;
    kernel_wake_task(task, false);
    return task;
}

bool kernel_outranks_current(const KTask* task) {
    const KTask* current = K().current;
    // With no current task, any woken task counts as outranking.
    return current == nullptr || task->priority > current->priority;
}

void kernel_preempt_if_needed() {
    Kernel& k = K();
    if (k.state != KernelSchedulerState::Running) return;
    // When a switch is not allowed now, it is recorded only if a strictly higher priority is
    // ready; thread_level_reached or kernel_resume_all acts on it later.
    if (!may_switch_now()) {
        if (highest_ready_priority() > static_cast<int>(k.current ? k.current->priority : 0))
            k.switch_requested = true;
        return;
    }
    reschedule();
}

void kernel_note_woken(KTask* task, bool* higher_priority_task_woken) {
    // Only sets the flag, never clears it, so one flag can collect several wakes in one interrupt.
    if (task && kernel_outranks_current(task) && higher_priority_task_woken)
        *higher_priority_task_woken = true;
}

void kernel_sync_init(KSyncObject* object, KSyncKind kind) {
    object->kind = kind;
    object->waiting_to_receive.init();
    object->waiting_to_send.init();
}

void kernel_sync_check_idle(KSyncObject* object, const char* what) {
    if (!object->waiting_to_receive.empty() || !object->waiting_to_send.empty()) {
        kernel_misuse("deleting %s while a task waits on it", what);
    }
}

// Effective priority: the base, raised to the most urgent waiter of any held mutex.
void kernel_update_priority(KTask* task) {
    // The guard limits the walk along holders that themselves wait for mutexes to 64 steps.
    for (int guard = 0; task && guard < 64; guard++) {
        KernelPriority effective = task->base_priority;
        // The head test stops at the sentinel, since first() only guards the empty case.
        for (KNode* node = task->held_mutexes.first(); node && node != &task->held_mutexes.head;
             node = node->next) {
            // Recovers the mutex from its held_node by subtracting the member offset.
            auto* mutex = reinterpret_cast<KSemaphore*>(reinterpret_cast<char*>(node) -
                                                        offsetof(KSemaphore, held_node));
            // Wait lists are sorted, so the first waiter is the most urgent. For example, base 5
            // holding a mutex with waiters at 12 and 9 gives effective 12.
            if (KNode* waiter = mutex->sync.waiting_to_receive.first())
                effective = std::max(effective, waiter->owner->priority);
        }
        // No change here means nothing further along the chain can change either.
        if (effective == task->priority) return;
        Kernel& k = K();
        // Tasks on pending_ready are marked Ready but sit on no ready list, so only their priority
        // field changes.
        const bool in_ready =
            task->state == KernelTaskState::Ready && task->state_node.list != &k.pending_ready;
        if (in_ready) ready_remove(task);
        task->priority = effective;
        if (in_ready) ready_push(task, false);
        // A task that itself waits is re-sorted in its wait list under the new priority.
        if (task->event_node.list) {
            KList* list = task->event_node.list;
            KList::remove(&task->event_node);
            task->event_node.value = kKernelPriorityMax - task->priority;
            list->insert_sorted(&task->event_node);
        }
        // A holder that itself waits for a mutex passes the boost along.
        KSyncObject* on = task->blocked_on;
        if (on && (on->kind == KSyncKind::Mutex || on->kind == KSyncKind::RecursiveMutex))
            task = reinterpret_cast<KSemaphore*>(on)->holder;
        else
            return;
    }
}

// ---------------------------------------------------------------------------------
// Scheduler

void kernel_start_scheduler() {
    kernel_init_once();
    Kernel& k = K();
    if (k.state != KernelSchedulerState::NotStarted) kernel_misuse("the scheduler was started twice");
    if (engine_irq_active_exception() != 0) kernel_misuse("the scheduler was started from an interrupt");

    StaticTask_t* tcb = nullptr;
    void* stack = nullptr;
    std::uint32_t words = 0;
    // Uses the weak default at the end of this file unless the firmware defines its own.
    vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
    k.idle = ktask(kernel_task_create_static(idle_task, "(-_-)", words, nullptr, 0, stack, tcb));
    kernel_timer_task_create();

    EngineKernelHooks hooks;
    hooks.next_tick_time = next_tick_time;
    hooks.thread_level_reached = thread_level_reached;
    // From here the engine asks next_tick_time when to raise a tick, and calls
    // thread_level_reached when code returns to thread level.
    engine_set_kernel_hooks(hooks);
    engine_irq_set_handler(kEngineExceptionSysTick, tick_isr, nullptr);
    engine_irq_set_priority(kEngineExceptionSysTick, kEngineIrqPriorityLowest);
    engine_irq_enable(kEngineExceptionSysTick);

    // Marked running before unmasking, so the first tick or switch check sees a started scheduler;
    // basepri 0 and primask false leave interrupts enabled.
    k.state = KernelSchedulerState::Running;
    k.critical_nesting = 0;
    engine_irq_set_basepri(0);
    engine_irq_set_primask(false);
    // The reset context's stack is never used again.
    engine_executor_switch_and_exit(take_next()->executor);
}

KernelSchedulerState kernel_scheduler_state() {
    const Kernel& k = K();
    // Suspension is a depth count on top of Running, reported as its own state.
    if (k.state == KernelSchedulerState::Running && k.suspend_depth > 0)
        return KernelSchedulerState::Suspended;
    return k.state;
}

void kernel_suspend_all() {
    kernel_init_once();
    kernel_check_not_isr("kernel_suspend_all");
    // Nestable; only the matching last kernel_resume_all releases.
    K().suspend_depth++;
}

bool kernel_resume_all() {
    Kernel& k = K();
    kernel_check_not_isr("kernel_resume_all");
    if (k.suspend_depth == 0) kernel_misuse("kernel_resume_all without a matching suspend");
    // Inner resumes return false and leave everything deferred.
    if (--k.suspend_depth > 0) return false;
    // Readied tasks enter the ready lists in the order they were readied.
    while (KNode* node = k.pending_ready.first()) {
        KTask* task = node->owner;
        KList::remove(node);
        ready_push(task, false);
    }
    // A deferred tick is handled now, waking every task whose deadline passed meanwhile.
    if (k.tick_pended) {
        k.tick_pended = false;
        process_ticks();
    }
    if (k.state != KernelSchedulerState::Running || !k.current || !may_switch_now()) return false;
    const int best = highest_ready_priority();
    // Returns true only if this call switched away, and thus returns after being switched back to.
    if (best > static_cast<int>(k.current->priority) || k.switch_requested || k.slice_requested)
        return reschedule();
    return false;
}

void kernel_enter_critical() {
    Kernel& k = K();
    if (engine_irq_active_exception() != 0) kernel_misuse("kernel_enter_critical called from an interrupt");
    // Sets basepri to kKernelSyscallPriority on every entry; nesting is only counted.
    engine_irq_set_basepri(kKernelSyscallPriority);
    k.critical_nesting++;
}

void kernel_exit_critical() {
    Kernel& k = K();
    if (k.critical_nesting == 0) kernel_misuse("kernel_exit_critical without a matching enter");
    // Only the outermost exit sets basepri back to 0.
    if (--k.critical_nesting == 0) engine_irq_set_basepri(0);
}

std::uint32_t kernel_enter_critical_from_isr() {
    const std::uint8_t saved = engine_irq_get_basepri();
    // Never loosens the mask: a saved nonzero value at or below kKernelSyscallPriority is left as
    // it is. The saved value is returned so the exit restores exactly what was there.
    if (saved == 0 || saved > kKernelSyscallPriority) engine_irq_set_basepri(kKernelSyscallPriority);
    return saved;
}

void kernel_exit_critical_from_isr(std::uint32_t saved) {
    engine_irq_set_basepri(static_cast<std::uint8_t>(saved));
}

void kernel_disable_interrupts() {
    engine_irq_set_primask(true);
}
void kernel_enable_interrupts() {
    engine_irq_set_primask(false);
}

bool kernel_is_in_isr() {
    return engine_irq_active_exception() != 0;
}

bool kernel_is_irq_or_masked() {
    return kernel_is_in_isr() || engine_irq_is_masked();
}

void kernel_yield_from_isr(bool higher_priority_task_woken) {
    // Outside an interrupt the request is acted on at once; inside one it waits for the return to
    // thread level.
    if (higher_priority_task_woken) K().switch_requested = true;
    if (!kernel_is_in_isr()) thread_level_reached();
}

void kernel_halt(const char* message) {
    engine_halt(message ? message : "halt");
}

void kernel_set_assert_hook(KernelAssertHook hook) {
    K().assert_hook = hook;
}

// ---------------------------------------------------------------------------------
// Time

KernelTick kernel_get_tick_count() {
    // Truncates the 64-bit tick to KernelTick's width.
    return static_cast<KernelTick>(tick_now());
}
KernelTick kernel_get_tick_count_from_isr() {
    return static_cast<KernelTick>(tick_now());
}

void kernel_task_delay(KernelTick ticks) {
    // A zero-tick delay only yields to ready tasks of equal or higher priority.
    if (ticks == 0) {
        kernel_task_yield();
        return;
    }
    kernel_check_may_block(ticks, "kernel_task_delay");
    // With no wait list, a timed delay ends at its wake tick and a forever delay only through
    // suspend and resume.
    kernel_block(nullptr, nullptr, ticks == kKernelWaitForever ? kNoDeadline : tick_now() + ticks);
}

void kernel_spin_ns(std::uint64_t nanoseconds) {
    const SimTime now = engine_now();
    // Clamps the target to one short of kSimTimeNever, so now + nanoseconds never overflows.
    engine_advance(kSimTimeNever - now <= nanoseconds ? kSimTimeNever - 1 : now + nanoseconds);
}

std::uint64_t kernel_time_ns() {
    return engine_now();
}

// ---------------------------------------------------------------------------------
// Tasks

KernelTaskHandle kernel_task_create_static(KernelTaskFunction function, const char* name,
                                           std::uint32_t stack_depth_words, void* parameter,
                                           KernelPriority priority, void* stack_buffer, StaticTask_t* tcb) {
    kernel_init_once();
    Kernel& k = K();
    if (priority > kKernelPriorityMax) {
        kernel_misuse("task \"%s\" created with priority %u (31 is the highest)", name ? name : "", priority);
    }
    if (!tcb || !function) kernel_misuse("kernel_task_create_static without a control block or function");
    if (kernel_is_in_isr()) kernel_misuse("kernel_task_create_static called from an interrupt");

    // Zero-initialised in place, then filled; the header's static_assert guarantees it fits in
    // StaticTask_t.
    auto* task = new (tcb) KTask{};
    task->magic = kTaskMagic;
    std::snprintf(task->name, sizeof task->name, "%s", name ? name : "");
    task->function = function;
    task->parameter = parameter;
    task->number = k.next_number++;
    // -1 means the task waits on no notification slot.
    task->notify_wait_slot = -1;
    task->base_priority = task->priority = priority;
    task->stack_buffer = stack_buffer;
    task->stack_depth_words = stack_depth_words;
    task->held_mutexes.init();
    // Each node knows its task, which is how list walks get from a node to its KTask.
    for (KNode* node : {&task->state_node, &task->event_node, &task->all_node}) node->owner = task;
    k.all_tasks.push_back(&task->all_node);

    // Sizing example: 512 words is 2,048 bytes, and times 32 is 65,536, so the 262,144-byte floor
    // applies. 4,096 words gives 524,288. The result is then rounded up to a multiple of 4,096.
    const std::size_t nominal = static_cast<std::size_t>(stack_depth_words) * 4;
    std::size_t host_stack = std::max(kHostStackFloor, nominal * kHostStackFactor);
    host_stack = (host_stack + 4095) & ~static_cast<std::size_t>(4095);
    task->executor = engine_executor_alloc(task->name);
    engine_executor_start(task->executor, host_stack, task_trampoline, task);

    // Before the scheduler starts, the task only waits to be picked; once it is running, a more
    // urgent new task preempts its creator.
    make_ready(task);
    if (k.state == KernelSchedulerState::Running) kernel_preempt_if_needed();
    return khandle(task);
}

void kernel_task_delete(KernelTaskHandle handle) {
    Kernel& k = K();
    KTask* task = checked_task(handle, "kernel_task_delete");
    kernel_check_not_isr("kernel_task_delete");
    if (task == k.idle || task == k.timer_task) kernel_misuse("deleting one of the kernel's own tasks");
    if (!task->held_mutexes.empty()) {
        kernel_misuse("deleting task \"%s\" while it holds a mutex", task->name);
    }
    const bool self = task == k.current;
    // A task that deletes itself must switch away, which a suspension or critical section forbids.
    if (self && k.state == KernelSchedulerState::Running && (k.suspend_depth > 0 || k.critical_nesting > 0))
        kernel_misuse("a task deleted itself with the scheduler suspended or inside a critical section");
    // The current task is on no state list, so only other tasks need unlinking.
    if (!self) remove_from_everything(task);
    KList::remove(&task->all_node);
    task->state = KernelTaskState::Deleted;
    // A zeroed magic makes checked_task reject the stale handle, while kernel_task_get_state still
    // reads Deleted from the block.
    task->magic = 0;
    EngineExecutor* executor = task->executor;
    task->executor = nullptr;
    // Its run time is kept in runtime_of_deleted, so the system total never drops.
    k.runtime_of_deleted += engine_executor_runtime_ns(executor);
    if (!self) {
        engine_executor_terminate(executor);
        return;
    }
    // Switching away for good: this stack is never returned to.
    engine_executor_switch_and_exit(take_next()->executor);
}

void kernel_task_suspend(KernelTaskHandle handle) {
    Kernel& k = K();
    KTask* task = checked_task(handle, "kernel_task_suspend");
    kernel_check_not_isr("kernel_task_suspend");
    if (task == k.current) {
        // Suspending oneself blocks, so it is refused wherever blocking is.
        kernel_check_may_block(kKernelWaitForever, "kernel_task_suspend of the calling task");
        task->state = KernelTaskState::Suspended;
        // The running task is on no state list, so setting its state is enough before switching.
        run_next();
        return;
    }
    // Suspending twice does nothing; there is no suspend count.
    if (task->state == KernelTaskState::Suspended) return;
    remove_from_everything(task);
    // A task suspended mid-wait sees its kernel_block return false when resumed, like a timeout;
    // looping callers such as queue_send then recheck their object.
    task->timed_out = true;
    task->state = KernelTaskState::Suspended;
}

void kernel_task_resume(KernelTaskHandle handle) {
    KTask* task = checked_task(handle, "kernel_task_resume");
    if (task->state != KernelTaskState::Suspended) return;
    make_ready(task);
    kernel_preempt_if_needed();
}

bool kernel_task_resume_from_isr(KernelTaskHandle handle) {
    KTask* task = checked_task(handle, "kernel_task_resume_from_isr");
    if (task->state != KernelTaskState::Suspended) return false;
    make_ready(task);
    return kernel_outranks_current(task);
}

void kernel_task_yield() {
    Kernel& k = K();
    kernel_check_not_isr("kernel_task_yield");
    // Where a switch is not allowed, a slice request makes the next allowed point yield.
    if (!may_switch_now()) {
        k.slice_requested = true;
        return;
    }
    // Using >= lets a ready equal run, with the caller going behind it; if only lower-priority
    // tasks are ready, the caller keeps running.
    if (highest_ready_priority() >= static_cast<int>(k.current->priority)) switch_away_from_current(false);
}

KernelTaskHandle kernel_task_get_current() {
    return khandle(K().current);
}

KernelTaskState kernel_task_get_state(KernelTaskHandle handle) {
    if (!handle) return KernelTaskState::Invalid;
    KTask* task = ktask(handle);
    // Deleted blocks keep state Deleted with the magic cleared, so they report Deleted; anything
    // else without the magic is Invalid.
    if (task->magic != kTaskMagic)
        return task->state == KernelTaskState::Deleted ? KernelTaskState::Deleted : KernelTaskState::Invalid;
    return task->state;
}

const char* kernel_task_get_name(KernelTaskHandle handle) {
    return checked_task(handle, "kernel_task_get_name")->name;
}

KernelPriority kernel_task_get_priority(KernelTaskHandle handle) {
    return checked_task(handle, "kernel_task_get_priority")->priority;
}

void kernel_task_set_priority(KernelTaskHandle handle, KernelPriority priority) {
    KTask* task = checked_task(handle, "kernel_task_set_priority");
    if (priority > kKernelPriorityMax) kernel_misuse("priority above 31");
    task->base_priority = priority;
    // Recomputes the effective priority, which stays higher while a held mutex has a more urgent
    // waiter.
    kernel_update_priority(task);
    // Lowering below a task that is running: let the better one in.
    if (K().state == KernelSchedulerState::Running) kernel_preempt_if_needed();
}

void kernel_task_set_tls(KernelTaskHandle handle, int index, void* value) {
    if (index < 0 || index >= kKernelTlsSlots) kernel_misuse("thread-local index out of range");
    checked_task(handle, "kernel_task_set_tls")->tls[index] = value;
}

void* kernel_task_get_tls(KernelTaskHandle handle, int index) {
    if (index < 0 || index >= kKernelTlsSlots) kernel_misuse("thread-local index out of range");
    return checked_task(handle, "kernel_task_get_tls")->tls[index];
}

std::uint32_t kernel_task_get_stack_high_water_mark(KernelTaskHandle handle) {
    KTask* task = checked_task(handle, "kernel_task_get_stack_high_water_mark");
    const std::size_t real = engine_executor_stack_size(task->executor);
    // When the executor reports no stack size, the whole nominal depth is reported as unused.
    if (real == 0) return task->stack_depth_words;
    const std::size_t unused = engine_executor_stack_unused(task->executor);
    // Scales the unused fraction of the host stack to nominal words: 131,072 of 262,144 bytes
    // unused on a 512-word task gives 256.
    return static_cast<std::uint32_t>(static_cast<double>(unused) / static_cast<double>(real) *
                                      task->stack_depth_words);
}

KernelTaskHandle kernel_get_idle_task() {
    return khandle(K().idle);
}
KernelTaskHandle kernel_get_timer_task() {
    return khandle(K().timer_task);
}

void kernel_timer_task_started_as(KTask* task) {
    K().timer_task = task;
}

std::size_t kernel_get_task_count() {
    return K().all_tasks.count;
}

std::size_t kernel_get_system_state(KernelTaskStatus* out, std::size_t capacity,
                                    std::uint64_t* total_runtime) {
    Kernel& k = K();
    // A buffer that is too small yields 0 and nothing is written.
    if (capacity < k.all_tasks.count) return 0;
    std::size_t n = 0;
    // Starts from the deleted tasks' time so the total keeps growing.
    std::uint64_t total = k.runtime_of_deleted;
    for (KNode* node = k.all_tasks.first(); node && node != &k.all_tasks.head; node = node->next) {
        KTask* task = node->owner;
        KernelTaskStatus& status = out[n++];
        status.handle = khandle(task);
        status.name = task->name;
        status.number = task->number;
        status.state = task->state;
        status.priority = task->priority;
        status.base_priority = task->base_priority;
        status.runtime_counter = engine_executor_runtime_ns(task->executor);
        status.stack_base = task->stack_buffer;
        status.stack_depth_words = task->stack_depth_words;
        status.stack_high_water_mark = kernel_task_get_stack_high_water_mark(khandle(task));
        total += status.runtime_counter;
    }
    if (total_runtime) *total_runtime = total;
    return n;
}

// ---------------------------------------------------------------------------------
// Notifications

namespace {

void check_slot(int slot) {
    if (slot < 0 || slot >= kKernelNotifySlots) kernel_misuse("notification slot out of range");
}

// Returns false only for SetValueWithoutOverwrite on a pending value.
bool apply_notify(KTask* task, int slot, std::uint32_t value, KernelNotifyAction action,
                  std::uint32_t* previous_value) {
    // previous_value is the value before the action, even when the action fails.
    if (previous_value) *previous_value = task->notify_value[slot];
    const KNotifyState before = task->notify_state[slot];
    std::uint32_t& target = task->notify_value[slot];
    switch (action) {
        case KernelNotifyAction::NoAction:
            break;
        case KernelNotifyAction::SetBits:
            target |= value;
            break;
        case KernelNotifyAction::Increment:
            target++;
            break;
        case KernelNotifyAction::SetValueWithOverwrite:
            target = value;
            break;
        case KernelNotifyAction::SetValueWithoutOverwrite:
            // A pending value is kept, and the call fails without changing state.
            if (before == KNotifyState::Received) return false;
            target = value;
            break;
    }
    // Every other action leaves the slot Received, NoAction included.
    task->notify_state[slot] = KNotifyState::Received;
    // Wakes only a task blocked on this very slot.
    if (before == KNotifyState::Waiting && task->notify_wait_slot == slot) kernel_wake_task(task, false);
    return true;
}

}  // namespace

bool kernel_task_notify(KernelTaskHandle handle, int slot, std::uint32_t value, KernelNotifyAction action,
                        std::uint32_t* previous_value) {
    check_slot(slot);
    KTask* task = checked_task(handle, "kernel_task_notify");
    const KernelTaskState before = task->state;
    const bool ok = apply_notify(task, slot, value, action, previous_value);
    // Preempts only when this call moved the task from Blocked to Ready.
    if (before == KernelTaskState::Blocked && task->state == KernelTaskState::Ready)
        kernel_preempt_if_needed();
    return ok;
}

bool kernel_task_notify_from_isr(KernelTaskHandle handle, int slot, std::uint32_t value,
                                 KernelNotifyAction action, std::uint32_t* previous_value,
                                 bool* higher_priority_task_woken) {
    check_slot(slot);
    KTask* task = checked_task(handle, "kernel_task_notify_from_isr");
    const KernelTaskState before = task->state;
    const bool ok = apply_notify(task, slot, value, action, previous_value);
    if (before == KernelTaskState::Blocked && task->state == KernelTaskState::Ready)
        kernel_note_woken(task, higher_priority_task_woken);
    return ok;
}

bool kernel_task_notify_wait(int slot, std::uint32_t clear_on_entry, std::uint32_t clear_on_exit,
                             std::uint32_t* value, KernelTick timeout) {
    check_slot(slot);
    kernel_check_may_block(timeout, "kernel_task_notify_wait");
    if (timeout == 0) kernel_check_not_isr("kernel_task_notify_wait");
    KTask* self = K().current;
    // A notification that arrived before the call returns at once, without the clear on entry.
    if (self->notify_state[slot] != KNotifyState::Received) {
        self->notify_value[slot] &= ~clear_on_entry;
        self->notify_state[slot] = KNotifyState::Waiting;
        // A zero timeout only checks: the state becomes Waiting and is read back without blocking.
        if (timeout > 0) {
            self->notify_wait_slot = slot;
            kernel_block(nullptr, nullptr, kernel_deadline(timeout));
            self->notify_wait_slot = -1;
        }
    }
    if (value) *value = self->notify_value[slot];
    const bool received = self->notify_state[slot] == KNotifyState::Received;
    // clear_on_exit applies only when something was received; the value returned is the one before
    // clearing.
    if (received) self->notify_value[slot] &= ~clear_on_exit;
    // Always leaves the slot not waiting, consuming a received notification.
    self->notify_state[slot] = KNotifyState::NotWaiting;
    return received;
}

std::uint32_t kernel_task_notify_take(int slot, bool clear_on_exit, KernelTick timeout) {
    check_slot(slot);
    kernel_check_may_block(timeout, "kernel_task_notify_take");
    KTask* self = K().current;
    // The value, not the Received flag, decides: a notification that left the value at 0 still
    // waits.
    if (self->notify_value[slot] == 0) {
        self->notify_state[slot] = KNotifyState::Waiting;
        if (timeout > 0) {
            self->notify_wait_slot = slot;
            kernel_block(nullptr, nullptr, kernel_deadline(timeout));
            self->notify_wait_slot = -1;
        }
    }
    const std::uint32_t value = self->notify_value[slot];
    // With value 3, clear_on_exit leaves 0 and otherwise 2, so repeated takes count down one per
    // call.
    if (value != 0) self->notify_value[slot] = clear_on_exit ? 0 : value - 1;
    self->notify_state[slot] = KNotifyState::NotWaiting;
    return value;
}

bool kernel_task_notify_state_clear(KernelTaskHandle handle, int slot) {
    check_slot(slot);
    KTask* task = checked_task(handle, "kernel_task_notify_state_clear");
    const bool was = task->notify_state[slot] == KNotifyState::Received;
    // Only a pending notification is cleared; the result says whether there was one.
    if (was) task->notify_state[slot] = KNotifyState::NotWaiting;
    return was;
}

std::uint32_t kernel_task_notify_value_clear(KernelTaskHandle handle, int slot, std::uint32_t bits) {
    check_slot(slot);
    KTask* task = checked_task(handle, "kernel_task_notify_value_clear");
    // Returns the value before the clear; passing bits 0 reads it without changing it.
    const std::uint32_t before = task->notify_value[slot];
    task->notify_value[slot] &= ~bits;
    return before;
}

// ---------------------------------------------------------------------------------
// Default memory for the kernel's own tasks; the firmware supplies its own.

extern "C" __attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, void** stack,
                                                                    std::uint32_t* stack_words) {
    // Weak, so a strong definition in the firmware takes the place of this default.
    static StaticTask_t block;
    static std::uint32_t words[512];
    *tcb = &block;
    *stack = words;
    *stack_words = 512;
}

extern "C" __attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, void** stack,
                                                                     std::uint32_t* stack_words) {
    // Its own static block and stack, separate from the idle default, so the two tasks never share
    // memory.
    static StaticTask_t block;
    static std::uint32_t words[512];
    *tcb = &block;
    *stack = words;
    *stack_words = 512;
}
