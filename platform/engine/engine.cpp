// Simulated time, the event queue, pacing, the inbox and the driver.
#include "engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine_internal.h"

namespace {

// The reset context runs the firmware's entry before any task exists.
constexpr std::size_t kResetHostStackBytes = 1024 * 1024;

// Set by engine_power_on before the reset executor starts; only reset_context_main reads it.
void (*g_reset_entry)() = nullptr;

// The firmware's entry must never return. If it does, the engine halts, which switches away for
// good.
void reset_context_main(void*) {
    g_reset_entry();
    engine_halt("the reset entry returned");
}

// For example, now = kSimTimeNever - 5 plus a delay of 10 gives kSimTimeNever instead of wrapping
// around to a small time.
SimTime saturating_add(SimTime a, SimTime b) {
    return (kSimTimeNever - a < b) ? kSimTimeNever : a + b;
}

// Runs one inbox callback, oldest first, one at a time: a callback may hand the CPU to
// a thread that drains the rest, and order must hold across that.
bool run_one_inbox_item() {
    EngineState& s = engine_state();
    std::function<void()> item;
    {
        std::lock_guard<std::mutex> lock(s.inbox_mutex);
        if (s.inbox.empty()) return false;
        item = std::move(s.inbox.front());
        s.inbox.pop_front();
    }
    // The mutex was released above, so the callback may itself call engine_post without
    // deadlocking on the non-recursive inbox mutex.
    EngineHostScope host;
    item();
    return true;
}

// The driver's engine_run_until returns the stored result. The next run switches back to this
// executor, and execution resumes right after the switch.
void pause_to_driver(EngineRunResult result) {
    EngineState& s = engine_state();
    s.run_result = result;
    s.paused = engine_tls_executor;
    engine_cpu_switch(engine_tls_executor, &s.driver);
}

void pacing_step(std::int64_t wall_ns, SimTime sim) {
    EngineState& s = engine_state();
    const EnginePacingSample sample = s.pacer.step(wall_ns, sim);
    if (s.pacing_observer) {
        EngineHostScope host;
        s.pacing_observer(sample, s.pacing_observer_context);
    }
}

// Real-time pacing: waits until the pacing rule lets simulated time reach `target`. Returns false
// when outside input arrived first; simulated time then moves as far towards `target` as the rule
// allows by now.
bool wait_for_wall_clock(SimTime target) {
    EngineState& s = engine_state();
    // kSimTimeNever has no release time, so the wait below is then for inbox input only.
    const std::int64_t release = target == kSimTimeNever ? 0 : s.pacer.release_wall(target);
    if (target != kSimTimeNever) {
        const std::int64_t wall = engine_wall_now_ns();
        if (wall >= release) {
            pacing_step(wall, target);
            return true;
        }
    }
    std::unique_lock<std::mutex> lock(s.inbox_mutex);
    s.parked.store(true);
    bool input = false;
    if (target == kSimTimeNever) {
        // Waiting with a predicate under inbox_mutex means an item posted before the wait began is
        // seen at once.
        s.inbox_cv.wait(lock, [&] { return !s.inbox.empty(); });
        input = true;
    } else {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(release));
        input = s.inbox_cv.wait_until(lock, deadline, [&] { return !s.inbox.empty(); });
    }
    s.parked.store(false);
    lock.unlock();
    const std::int64_t wall = engine_wall_now_ns();
    if (!input) {
        pacing_step(wall, target);
        return true;
    }
    if (s.config.pacing == EnginePacing::Realtime) {
        // Time moves to what the pacer allows at this wall time, clamped so it neither goes back
        // nor passes target. For example, now 100, target 200 and allowed 150 give 150.
        s.now = std::clamp(s.pacer.allowed_sim(wall), s.now, target);
        pacing_step(wall, s.now);
    }
    return false;
}

}  // namespace

EngineState& engine_state() {
    // Never destroyed: parked host threads still wait on its members at process exit.
    static EngineState* state = new EngineState;
    return *state;
}

void engine_configure(const EngineConfig& config) {
    EngineState& s = engine_state();
    s.config = config;
    s.random.reseed(config.seed);
}

const EngineConfig& engine_config() {
    return engine_state().config;
}

// Allowed once per process. The driver becomes the CPU owner, and the reset executor becomes the
// paused one, so the first run switches into the firmware's entry.
void engine_power_on(void (*reset_entry)()) {
    EngineState& s = engine_state();
    if (s.powered) {
        std::fprintf(stderr, "engine: the chip is powered on once per process\n");
        std::abort();
    }
    s.powered = true;
    if (s.config.one_host_cpu) s.host_cpu = sched_getcpu();
    s.driver.name = "driver";
    s.cpu_owner = &s.driver;
    g_reset_entry = reset_entry;
    EngineExecutor* reset = engine_executor_alloc("main");
    s.paused = reset;
    engine_executor_start(reset, kResetHostStackBytes, reset_context_main, nullptr);
    engine_watchdog_start();
}

EngineRunResult engine_run_until(const std::function<bool()>& predicate, SimTime limit) {
    EngineState& s = engine_state();
    if (!s.powered) {
        std::fprintf(stderr, "engine: run before power-on\n");
        std::abort();
    }
    if (s.halted) return EngineRunResult::Halted;
    // A predicate that already holds returns before any firmware code runs.
    if (predicate && predicate()) return EngineRunResult::PredicateHeld;
    engine_tls_executor = &s.driver;
    s.run_limit = saturating_add(s.now, limit);
    // Only the address of the caller's predicate is kept, and it is valid only during this call,
    // so it is cleared once the switch returns.
    s.predicate = predicate ? &predicate : nullptr;
    s.pacer.configure(s.config.catch_up_rate, s.config.catch_up_burst, s.config.catch_up_limit);
    // The pacer restarts from the current wall time and simulated time on every run.
    s.pacer.start(engine_wall_now_ns(), s.now);
    engine_cpu_switch(&s.driver, s.paused);
    s.predicate = nullptr;
    return s.run_result;
}

EngineRunResult engine_run_for(SimTime duration) {
    return engine_run_until(nullptr, duration);
}

bool engine_is_halted() {
    return engine_state().halted;
}

const std::string& engine_halt_message() {
    return engine_state().halt_message;
}

SimTime engine_now() {
    return engine_state().now;
}

// Events belong to models and the bench, which run in host context. A model reached from
// firmware without entering its host gate would build the event's callback (and whatever
// else it allocates) in the firmware's heap: stop there, naming the mistake.
namespace {

void engine_check_host_caller(const char* call) {
    if (engine_context() == EngineContext::Host) return;
    engine_haltf(
        "engine: %s from %s context: the caller must enter host context first (its model's gate, "
        "or EngineHostScope), or its allocations land in the firmware heap",
        call, engine_context() == EngineContext::Interrupt ? "interrupt" : "firmware thread");
}

}  // namespace

EngineEventId engine_schedule_at(SimTime time, std::function<void()> callback) {
    engine_check_host_caller("engine_schedule_at");
    EngineHostScope host;
    EngineState& s = engine_state();
    // A time already past runs at now. The sequence number orders events at the same time by when
    // they were scheduled: sequences 7 and 8 at t = 100 run 7 first.
    const SimTime at = std::max(time, s.now);
    const std::uint64_t sequence = s.next_sequence++;
    s.events.emplace(std::make_pair(at, sequence), std::move(callback));
    return EngineEventId{at, sequence};
}

EngineEventId engine_schedule_after(SimTime delay, std::function<void()> callback) {
    engine_check_host_caller("engine_schedule_after");
    return engine_schedule_at(saturating_add(engine_state().now, delay), std::move(callback));
}

// Returns false when the event has already run or been cancelled. The id carries the clamped time,
// so it matches the stored key.
bool engine_cancel(EngineEventId id) {
    engine_check_host_caller("engine_cancel");
    EngineHostScope host;
    return engine_state().events.erase(std::make_pair(id.time, id.sequence)) > 0;
}

// Unlike scheduling, this has no host-context check and locks only to append. The callback runs
// later in engine_advance, oldest first, and the notify wakes a parked wait.
void engine_post(std::function<void()> callback) {
    EngineState& s = engine_state();
    {
        std::lock_guard<std::mutex> lock(s.inbox_mutex);
        s.inbox.push_back(std::move(callback));
    }
    s.inbox_cv.notify_all();
}

void engine_set_pacing_observer(EnginePacingObserver observer, void* context) {
    EngineState& s = engine_state();
    s.pacing_observer = observer;
    s.pacing_observer_context = context;
}

EngineRandom& engine_random() {
    return engine_state().random;
}

void engine_haltf(const char* format, ...) {
    static char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    engine_halt(message);
}

void engine_set_halt_observer(EngineHaltObserver observer) {
    engine_state().halt_observer = observer;
}

void engine_halt(const char* message) {
    EngineState& s = engine_state();
    {
        EngineHostScope host;
        // Only the first halt records its message and calls the observer; later halts keep that
        // message.
        if (!s.halted) {
            s.halted = true;
            s.halt_message = message ? message : "";
            if (s.halt_observer) s.halt_observer();
        }
    }
    s.run_result = EngineRunResult::Halted;
    s.paused = nullptr;
    // Switches to the driver and exits this executor, so engine_halt never returns, and later runs
    // return Halted at once.
    engine_executor_switch_and_exit(&s.driver);
}

// Each pass handles, in order: pending interrupts, the deadline, one inbox item, the predicate,
// and then a step to the earliest of the deadline, the next event and the next SysTick.
void engine_advance(SimTime deadline) {
    EngineState& s = engine_state();
    for (;;) {
        engine_irq_deliver_pending();
        if (s.now >= deadline) return;
        if (run_one_inbox_item()) continue;
        if (s.predicate && (*s.predicate)()) {
            pause_to_driver(EngineRunResult::PredicateHeld);
            continue;
        }

        const SimTime next_event = s.events.empty() ? kSimTimeNever : s.events.begin()->first.first;
        SimTime tick = kSimTimeNever;
        // No tick time is requested while a SysTick is still pending, so the same tick is not
        // raised twice.
        if (s.hooks.next_tick_time && !s.pending.test(kEngineExceptionSysTick))
            tick = s.hooks.next_tick_time();
        SimTime next = std::max(s.now, std::min({deadline, next_event, tick}));

        const bool realtime = s.config.pacing == EnginePacing::Realtime;
        if (next > s.run_limit) {
            // In realtime mode, the loop first waits for the wall clock to reach the limit; input
            // ends that wait early and the loop starts over.
            if (realtime && !wait_for_wall_clock(s.run_limit)) continue;
            s.now = std::max(s.now, s.run_limit);
            pause_to_driver(EngineRunResult::LimitReached);
            continue;
        }
        // With nothing scheduled, even non-realtime pacing blocks until input is posted.
        if (next == kSimTimeNever || realtime) {
            if (!wait_for_wall_clock(next)) continue;
        }

        s.now = next;
        s.progress.fetch_add(1, std::memory_order_relaxed);
        // On a tie the tick goes first and the event runs on a later pass. With both at 500,
        // SysTick is raised, then the event runs, and time stays at 500.
        if (next == tick) {
            engine_irq_raise(kEngineExceptionSysTick);
        } else if (next == next_event) {
            EngineHostScope host;
            auto first = s.events.begin();
            // The callback is moved out and its entry erased before it runs, so it can schedule or
            // cancel events freely; cancelling its own id then returns false.
            std::function<void()> callback = std::move(first->second);
            s.events.erase(first);
            callback();
        }
    }
}
