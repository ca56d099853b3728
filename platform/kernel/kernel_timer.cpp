// Software timers, run by the timer task "TimersSrv" from its command queue.
//
// Commands are handled strictly in queue order, so a caller that queues a function
// call after its commands knows they are all done once that function has run.
#include "kernel_internal.h"

namespace {

// Timers sit as nodes in one list sorted by absolute 64-bit expiry tick, and only the timer task
// changes that list or runs callbacks. Each public call checks the handle, stamps a TimerCommand
// with the current tick and queues it, with a timeout from a task or without one from an
// interrupt. The task loop fires every timer already due, then blocks on the queue until the
// earliest expiry or the next command. Creating a timer touches nothing shared: it stays inactive
// until a queued Start or Reset is handled.
enum class Command : std::uint8_t { Start, Reset, Stop, ChangePeriod, Delete, PendFunction };

struct TimerCommand {
    Command command;
    KTimer* timer;
    std::uint64_t tick;  // when the command was sent
    // Read only for ChangePeriod.
    KernelTick period;
    // The function, parameter and value are used only for PendFunction, which carries a null
    // timer.
    KernelPendedFunction function;
    void* parameter;
    std::uint32_t value;
};

struct TimerService {
    StaticQueue_t queue_block;
    std::uint8_t queue_storage[kKernelTimerQueueLength * sizeof(TimerCommand)];
    KernelQueueHandle queue = nullptr;
    // Armed timers, earliest expiry first; each node's value is that timer's absolute expiry tick.
    KList active;
};

// The command queue exists from the first timer on, so commands may be queued before
// the scheduler (and the timer task) starts.
TimerService& T() {
    static TimerService service;
    // The queue pointer doubles as the "already set up" flag, so the list and queue are
    // initialised exactly once.
    if (!service.queue) {
        service.active.init();
        service.queue = kernel_queue_create_static(kKernelTimerQueueLength, sizeof(TimerCommand),
                                                   service.queue_storage, &service.queue_block);
    }
    return service;
}

KTimer* as_timer(KernelTimerHandle handle) {
    auto* timer = reinterpret_cast<KTimer*>(handle);
    // The magic check also rejects a timer whose Delete command has been handled, since that
    // clears the magic.
    if (!timer || timer->magic != kTimerMagic) kernel_misuse("timer call on something that is not a timer");
    return timer;
}

void arm(KTimer* timer, std::uint64_t expiry) {
    // Unlinking first means a timer that is already armed is moved to its new place rather than
    // linked twice.
    KList::remove(&timer->node);
    timer->node.value = expiry;
    T().active.insert_sorted(&timer->node);
    timer->active = true;
}

void disarm(KTimer* timer) {
    KList::remove(&timer->node);
    timer->active = false;
}

// Runs the first timer due by `now`; a periodic timer that missed periods gets one
// call for each of them, as it keeps its phase.
void fire_first(std::uint64_t now) {
    // Recovers the KTimer from its embedded node; the caller has already checked that the list is
    // not empty.
    KTimer* timer =
        reinterpret_cast<KTimer*>(reinterpret_cast<char*>(T().active.first()) - offsetof(KTimer, node));
    std::uint64_t expiry = timer->node.value;
    disarm(timer);
    // With period 10, expiry 100 and now 125, the loop calls back for 100 and 110, stops when 130
    // > 125, and re-arms at 130. The final call then covers 120, so there are three calls in all.
    // A one-shot timer just stays disarmed.
    if (timer->auto_reload && timer->period > 0) {
        while (expiry + timer->period <= now) {
            expiry += timer->period;
            timer->callback(reinterpret_cast<KernelTimerHandle>(timer));
        }
        arm(timer, expiry + timer->period);
    }
    timer->callback(reinterpret_cast<KernelTimerHandle>(timer));
}

void handle(const TimerCommand& command) {
    KTimer* timer = command.timer;
    switch (command.command) {
        case Command::Start:
        case Command::Reset:
            // Expiry counts from when the command was sent, not when it is handled. A Start sent
            // at tick 50 with period 20 and handled at 55 still expires at 70. Start and Reset
            // both restart an armed timer.
            arm(timer, command.tick + timer->period);
            break;
        case Command::Stop:
            disarm(timer);
            break;
        case Command::ChangePeriod:
            timer->period = command.period;
            // This also arms a timer that was stopped.
            arm(timer, command.tick + timer->period);
            break;
        case Command::Delete:
            disarm(timer);
            // After this any call on the handle hits kernel_misuse.
            timer->magic = 0;
            break;
        case Command::PendFunction:
            command.function(command.parameter, command.value);
            break;
    }
}

void timer_task(void*) {
    TimerService& service = T();
    for (;;) {
        const std::uint64_t now = kernel_tick64();
        KNode* first = service.active.first();
        // Due timers are fired before any command is read, and continue re-reads the clock because
        // callbacks take time.
        if (first && first->value <= now) {
            fire_first(now);
            continue;
        }
        // The loop wakes on a command or on the timeout, and a failed receive just starts the loop
        // again.
        const KernelTick wait = first ? static_cast<KernelTick>(first->value - now) : kKernelWaitForever;
        TimerCommand command;
        if (kernel_queue_receive(service.queue, &command, wait)) handle(command);
    }
}

bool send(const TimerCommand& command, KernelTick timeout) {
    return kernel_queue_send(T().queue, &command, timeout);
}

bool send_from_isr(const TimerCommand& command, bool* higher_priority_task_woken) {
    return kernel_queue_send_from_isr(T().queue, &command, higher_priority_task_woken);
}

TimerCommand make(Command command, KTimer* timer) {
    TimerCommand c{};
    c.command = command;
    c.timer = timer;
    // The tick is read in the caller's context, which gives the Start, Reset and ChangePeriod
    // expiries their base.
    c.tick = kernel_tick64();
    return c;
}

}  // namespace

void kernel_timer_task_create() {
    // The queue exists before the task that reads it.
    T();
    StaticTask_t* tcb = nullptr;
    void* stack = nullptr;
    std::uint32_t words = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    KernelTaskHandle task = kernel_task_create_static(timer_task, "TimersSrv", words, nullptr,
                                                      kKernelTimerTaskPriority, stack, tcb);
    kernel_timer_task_started_as(ktask(task));
}

KernelTimerHandle kernel_timer_create_static(const char* name, KernelTick period, bool auto_reload, void* id,
                                             KernelTimerCallback callback, StaticTimer_t* block) {
    // A zero period is rejected here, so only valid timers reach the list.
    if (!block || !callback || period == 0) kernel_misuse("kernel_timer_create_static: bad arguments");
    auto* timer = new (block) KTimer{};
    timer->magic = kTimerMagic;
    timer->name = name;
    timer->period = period;
    timer->auto_reload = auto_reload;
    timer->id = id;
    timer->callback = callback;
    return reinterpret_cast<KernelTimerHandle>(timer);
}

void* kernel_timer_get_id(KernelTimerHandle timer) {
    return as_timer(timer)->id;
}
bool kernel_timer_is_active(KernelTimerHandle timer) {
    // This reflects only handled commands, so it may lag behind a Start or Stop still in the
    // queue.
    return as_timer(timer)->active;
}
KernelTick kernel_timer_get_period(KernelTimerHandle timer) {
    return as_timer(timer)->period;
}

bool kernel_timer_start(KernelTimerHandle timer, KernelTick timeout) {
    return send(make(Command::Start, as_timer(timer)), timeout);
}

bool kernel_timer_stop(KernelTimerHandle timer, KernelTick timeout) {
    return send(make(Command::Stop, as_timer(timer)), timeout);
}

bool kernel_timer_reset(KernelTimerHandle timer, KernelTick timeout) {
    return send(make(Command::Reset, as_timer(timer)), timeout);
}

bool kernel_timer_change_period(KernelTimerHandle timer, KernelTick period, KernelTick timeout) {
    if (period == 0) kernel_misuse("timer period of 0 ticks");
    TimerCommand command = make(Command::ChangePeriod, as_timer(timer));
    command.period = period;
    return send(command, timeout);
}

bool kernel_timer_delete(KernelTimerHandle timer, KernelTick timeout) {
    return send(make(Command::Delete, as_timer(timer)), timeout);
}

bool kernel_timer_start_from_isr(KernelTimerHandle timer, bool* higher_priority_task_woken) {
    return send_from_isr(make(Command::Start, as_timer(timer)), higher_priority_task_woken);
}

bool kernel_timer_stop_from_isr(KernelTimerHandle timer, bool* higher_priority_task_woken) {
    return send_from_isr(make(Command::Stop, as_timer(timer)), higher_priority_task_woken);
}

bool kernel_timer_change_period_from_isr(KernelTimerHandle timer, KernelTick period,
                                         bool* higher_priority_task_woken) {
    if (period == 0) kernel_misuse("timer period of 0 ticks");
    TimerCommand command = make(Command::ChangePeriod, as_timer(timer));
    command.period = period;
    return send_from_isr(command, higher_priority_task_woken);
}

bool kernel_timer_pend_function_call(KernelPendedFunction function, void* parameter, std::uint32_t value,
                                     KernelTick timeout) {
    // The null timer is safe because handle reads only the function fields for PendFunction.
    TimerCommand command = make(Command::PendFunction, nullptr);
    command.function = function;
    command.parameter = parameter;
    command.value = value;
    return send(command, timeout);
}

bool kernel_timer_pend_function_call_from_isr(KernelPendedFunction function, void* parameter,
                                              std::uint32_t value, bool* higher_priority_task_woken) {
    TimerCommand command = make(Command::PendFunction, nullptr);
    command.function = function;
    command.parameter = parameter;
    command.value = value;
    return send_from_isr(command, higher_priority_task_woken);
}
