// How fast the simulated CPU runs: host cost of a context switch, model events per
// wall second, and simulated against wall time for an idle chip with a 1 ms timer.
// Run with `make bench` (a benchmark, not a test: figures vary with the machine).
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/engine.h"
#include "kernel/kernel.h"

namespace {

// Measures how fast the simulated kernel runs, from the host side. A ping/pong pair of tasks
// trades notifications to time context switches. An engine event that reschedules itself counts
// model events per wall second. An idle run with a one-tick auto-reload timer gives simulated
// seconds per wall second. All three benchmarks share one chip, powered on once by powered().
// g_mode and g_chain turn the extra load on only for the benchmark that wants it, and off again
// afterwards.
enum class Mode { Quiet, PingPong };

Mode g_mode = Mode::Quiet;
// Notify/take pairs per tick; each pair is two switches, ping to pong and back.
constexpr int kRoundTripsPerTick = 1000;
std::uint64_t g_switches = 0;
std::uint64_t g_events = 0;
KernelTaskHandle g_ping;
KernelTaskHandle g_pong;

// Tasks and the timer are created on caller-owned memory, so these blocks and stacks must outlive
// the chip.
StaticTask_t g_ping_block, g_pong_block;
std::uint32_t g_ping_stack[512], g_pong_stack[512];
StaticTimer_t g_timer_block;

void ping(void*) {
    for (;;) {
        if (g_mode == Mode::PingPong) {
            for (int i = 0; i < kRoundTripsPerTick; i++) {
                kernel_task_notify(g_pong, 0, 1, KernelNotifyAction::Increment, nullptr);
                // Blocks until pong's reply increments slot 0, then clears it to zero.
                kernel_task_notify_take(0, true, kKernelWaitForever);
            }
            g_switches += 2 * kRoundTripsPerTick;
        }
        kernel_task_delay(1);
    }
}

void pong(void*) {
    for (;;) {
        kernel_task_notify_take(0, true, kKernelWaitForever);
        kernel_task_notify(g_ping, 0, 1, KernelNotifyAction::Increment, nullptr);
    }
}

void boot() {
    // Pong sits one priority above ping, so each notify from ping switches straight to pong and
    // pong's reply switches back.
    g_ping = kernel_task_create_static(ping, "ping", 512, nullptr, 10, g_ping_stack, &g_ping_block);
    g_pong = kernel_task_create_static(pong, "pong", 512, nullptr, 11, g_pong_stack, &g_pong_block);
    // Auto-reload with period 1 and an empty callback: it gives an otherwise idle chip one event
    // per tick.
    KernelTimerHandle timer = kernel_timer_create_static(
        "1ms", 1, true, nullptr, [](KernelTimerHandle) {}, &g_timer_block);
    kernel_start_scheduler();
    (void)timer;
}

void powered() {
    // The static local's initialiser runs once, so only the first benchmark to run configures and
    // powers on the chip.
    static bool once = [] {
        EngineConfig config;
        config.watchdog_seconds = 0;
        engine_configure(config);
        engine_power_on(boot);
        return true;
    }();
    (void)once;
}

void BM_ContextSwitch(benchmark::State& state) {
    powered();
    g_mode = Mode::PingPong;
    const std::uint64_t before = g_switches;
    // Each iteration advances simulated time by 1 ms; with UseRealTime, the rate counters divide
    // by wall time.
    for (auto _ : state) engine_run_for(sim_ms(1));
    g_mode = Mode::Quiet;
    const auto switches = static_cast<double>(g_switches - before);
    state.counters["switches"] = switches;
    // The rate is inverted, giving wall time per switch.
    state.counters["ns_per_switch"] =
        benchmark::Counter(switches, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContextSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

bool g_chain = false;

// A model that has something to do every simulated microsecond.
void chain_event() {
    if (!g_chain) return;
    g_events++;
    engine_schedule_after(sim_us(1), chain_event);
}

void BM_EventsPerWallSecond(benchmark::State& state) {
    powered();
    engine_run_for(sim_ms(1));
    g_chain = true;
    // Starts the chain that chain_event keeps alive, 1 µs apart, until g_chain is cleared.
    engine_schedule_after(sim_us(1), chain_event);
    const std::uint64_t before = g_events;
    for (auto _ : state) engine_run_for(sim_ms(10));
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(g_events - before), benchmark::Counter::kIsRate);
    g_chain = false;
}
BENCHMARK(BM_EventsPerWallSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_IdleWithPeriodicTimer(benchmark::State& state) {
    powered();
    SimTime simulated = 0;
    for (auto _ : state) {
        engine_run_for(sim_s(1));
        simulated += sim_s(1);
    }
    // Simulated seconds per wall second.
    state.counters["sim_to_wall"] =
        benchmark::Counter(static_cast<double>(simulated) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleWithPeriodicTimer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
