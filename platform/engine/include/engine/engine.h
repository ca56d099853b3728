// The simulated board's engine: one CPU, simulated time, events, interrupt lines,
// pacing, the inbox for outside input, and the driver that runs it all.
//
// Exactly one host thread holds the simulated CPU at any instant. Code that holds it
// is either a firmware thread (a kernel task or the reset context), an interrupt
// handler running on that thread, or host code the engine runs on the CPU's behalf
// (model events, inbox callbacks). Simulated time moves only in `engine_advance`,
// which the kernel's idle task and its spin call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine_random.h"
#include "engine/engine_time.h"

// What the calling host thread is running right now. Allocation, console output and
// misuse checks look at it: firmware threads and interrupts use the firmware's heap
// and console, everything else the host's.
enum class EngineContext : std::uint8_t {
    Host,       // engine, models, bench, host tools, tests
    Thread,     // a firmware thread (kernel task or reset context)
    Interrupt,  // a firmware interrupt handler
};

EngineContext engine_context();

// Runs host code (a model, a container that allocates, a host library) from firmware
// context without its allocations landing in the firmware's heap.
class EngineHostScope {
   public:
    EngineHostScope();
    ~EngineHostScope();
    EngineHostScope(const EngineHostScope&) = delete;
    EngineHostScope& operator=(const EngineHostScope&) = delete;

   private:
    EngineContext saved_;
};

enum class EnginePacing : std::uint8_t {
    Virtual,   // time jumps to the next event
    Realtime,  // simulated time never runs ahead of the wall clock
};

enum class EngineRunResult : std::uint8_t {
    LimitReached,
    PredicateHeld,
    Halted,
};

// One host thread that can hold the simulated CPU. The kernel embeds one per task.
struct EngineExecutor;

struct EngineEventId {
    SimTime time = kSimTimeNever;
    std::uint64_t sequence = 0;
    bool valid() const { return time != kSimTimeNever; }
};

// ---------------------------------------------------------------------------------
// Power and configuration (driver side, before or between runs).

struct EngineConfig {
    std::uint64_t seed = 1;
    EnginePacing pacing = EnginePacing::Virtual;
    // Host seconds a firmware thread may keep the CPU without blocking or spinning
    // before the watchdog names it and stops the process.
    double watchdog_seconds = 10.0;
    // Only one firmware thread runs at a time, so keeping them all on one host CPU costs
    // nothing and makes every hand-over a same-core wake-up (several times cheaper).
    bool one_host_cpu = true;
    // Real-time pacing once the host has fallen behind the wall clock (busy, paused): simulated time
    // then runs at most `catch_up_rate` times as fast as the wall clock, plus `catch_up_burst` over any
    // stretch, so outside peers see their time compressed by that factor at most, never by the whole
    // lag at once. A lag beyond `catch_up_limit` is written off: the chip looks paused, as it was. A
    // rate of 0 catches up in one jump. The figures are chosen: a peer's 1000 ms limit keeps at least
    // 790 ms of its wall time, a 0.6 s pause is made good within 2.4 s, and the burst covers the
    // wake-ups a busy host delivers a few milliseconds late.
    double catch_up_rate = 1.25;
    SimTime catch_up_burst = sim_ms(10);
    SimTime catch_up_limit = sim_s(1);
};

// One step of real-time pacing: simulated time moved to `sim` at wall time `wall_ns` (the host's
// monotonic clock). `lag_ns` is the wall time elapsed minus the simulated time elapsed since the
// pacing origin (a run's start), before any of it was written off; `written_off_ns` is what was
// given up so far, this step included.
struct EnginePacingSample {
    SimTime sim;
    std::int64_t wall_ns;
    std::int64_t lag_ns;
    std::int64_t written_off_ns;
};

// Called at every real-time pacing step, on the CPU in host context. It must not block or halt;
// it sees every step, so it keeps to a few comparisons unless something is worth saying.
using EnginePacingObserver = void (*)(const EnginePacingSample& sample, void* context);
void engine_set_pacing_observer(EnginePacingObserver observer, void* context);

void engine_configure(const EngineConfig& config);
const EngineConfig& engine_config();

// Starts the chip: `reset_entry` runs on the reset context (a firmware thread without
// a kernel task) once the driver first runs the engine. Call once per process.
void engine_power_on(void (*reset_entry)());

// ---------------------------------------------------------------------------------
// Driver API. Called from the driving host thread (a test body, zoz-sim's main), never
// from the simulation.

EngineRunResult engine_run_for(SimTime duration);
// Runs until `predicate` holds (checked whenever simulated time is about to move, and
// once before starting) or `limit` of simulated time has passed.
EngineRunResult engine_run_until(const std::function<bool()>& predicate, SimTime limit);
bool engine_is_halted();
const std::string& engine_halt_message();

// ---------------------------------------------------------------------------------
// Time and events (any simulation context).

SimTime engine_now();
// `callback` runs in host context on the CPU at `time`; equal times run in schedule order.
EngineEventId engine_schedule_at(SimTime time, std::function<void()> callback);
EngineEventId engine_schedule_after(SimTime delay, std::function<void()> callback);
bool engine_cancel(EngineEventId id);

// Outside input: thread-safe, from any host thread. The callback runs in host
// context at the next event boundary.
void engine_post(std::function<void()> callback);

// The one seeded random source of the simulation.
EngineRandom& engine_random();

// Stops the chip: no firmware thread runs again, the driver's run returns Halted with
// `message`. Called on the CPU; does not return. The halting thread's stack is
// abandoned, so messages are built without heap temporaries (engine_haltf).
[[noreturn]] void engine_halt(const char* message);
[[noreturn]] void engine_haltf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called once, on the halting host thread and in host context, when the chip halts:
// the place to look at the halted thread's stack before it is abandoned. The observer
// must not halt or block.
using EngineHaltObserver = void (*)();
void engine_set_halt_observer(EngineHaltObserver observer);

// Moves simulated time forward to `deadline` while the caller keeps the CPU, firing
// events and interrupts on the way. The idle task calls it with kSimTimeNever.
void engine_advance(SimTime deadline);

// ---------------------------------------------------------------------------------
// The interrupt controller. Exception numbers follow the core's numbering: 1-15 are
// the processor's exceptions, 16 and above the peripheral interrupt lines.
// Priorities: 0 is the most urgent, kEngineIrqPriorityLowest the least.

constexpr int kEngineExceptionSysTick = 15;
constexpr int kEngineIrqFirst = 16;
constexpr int kEngineIrqCount = 112;
constexpr int kEngineExceptionCount = kEngineIrqFirst + kEngineIrqCount;
constexpr std::uint8_t kEngineIrqPriorityLowest = 15;
constexpr std::uint8_t kEngineThreadLevel = 0xFF;

using EngineIsr = void (*)(void* context);

void engine_irq_set_handler(int exception, EngineIsr isr, void* context);
void engine_irq_set_priority(int exception, std::uint8_t priority);
std::uint8_t engine_irq_get_priority(int exception);
void engine_irq_enable(int exception);
void engine_irq_disable(int exception);
bool engine_irq_is_enabled(int exception);
// Marks the line pending; the handler runs as soon as the line is enabled, unmasked
// and more urgent than what the CPU runs now (at once if that holds already).
void engine_irq_raise(int exception);
// A synchronous exception (a fault): runs `exception`'s handler now, on the calling
// thread, whatever the masks and priorities, as the core takes a fault at the faulting
// instruction. Whoever calls it decides escalation.
void engine_irq_take(int exception);
void engine_irq_clear_pending(int exception);
bool engine_irq_is_pending(int exception);

// Processor masking: PRIMASK blocks every interrupt, BASEPRI those whose priority is
// not more urgent than it (0 disables BASEPRI masking).
void engine_irq_set_primask(bool masked);
bool engine_irq_get_primask();
void engine_irq_set_basepri(std::uint8_t priority);
std::uint8_t engine_irq_get_basepri();
// The exception being handled (0 at thread level).
int engine_irq_active_exception();
bool engine_irq_is_masked();

// ---------------------------------------------------------------------------------
// The kernel's hooks into the engine (one kernel per chip).

struct EngineKernelHooks {
    // Earliest simulated time the kernel needs its tick interrupt, or kSimTimeNever.
    SimTime (*next_tick_time)() = nullptr;
    // Called whenever the CPU returns to thread level with interrupts unmasked: the
    // place where a switch requested by an interrupt happens.
    void (*thread_level_reached)() = nullptr;
};

void engine_set_kernel_hooks(const EngineKernelHooks& hooks);

// Executors: the kernel hands the CPU from one to another.
EngineExecutor* engine_executor_alloc(const char* name);
EngineExecutor* engine_executor_current();
// Gives the CPU to `next` and returns once the caller holds it again. If the caller is
// terminated meanwhile (`engine_executor_terminate`), this does not return: the host
// thread unwinds to `engine_executor_run`'s exit.
void engine_executor_switch_to(EngineExecutor* next);
// Gives the CPU to `next` and never takes it back: the calling host thread unwinds to
// `engine_executor_run`'s exit. Used by a task that deletes itself.
[[noreturn]] void engine_executor_switch_and_exit(EngineExecutor* next);
// Makes a parked executor's host thread unwind and end without running firmware code.
void engine_executor_terminate(EngineExecutor* executor);
// Starts a host thread for `executor` that waits for the CPU, then runs `entry(arg)`
// in thread context. `entry` must never return while holding the CPU: it leaves by
// `engine_executor_switch_and_exit` or by being terminated. The executor's memory is
// released by its host thread when that thread ends.
void engine_executor_start(EngineExecutor* executor, std::size_t host_stack_bytes, void (*entry)(void*),
                           void* arg);
// Bytes of the executor's host stack that were never touched (painted at start).
std::size_t engine_executor_stack_unused(const EngineExecutor* executor);
std::size_t engine_executor_stack_size(const EngineExecutor* executor);
const char* engine_executor_name(const EngineExecutor* executor);
// Host CPU time consumed by the executor while it held the simulated CPU.
std::uint64_t engine_executor_runtime_ns(const EngineExecutor* executor);
