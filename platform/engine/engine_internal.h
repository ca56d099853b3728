// State shared by the engine's own files. Everything here is touched only by the host
// thread that holds the simulated CPU, except where a member says otherwise.
#pragma once

#include <pthread.h>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine_pacing.h"

struct EngineExecutor {
    std::string name;
    std::condition_variable cv;  // waited on under EngineState::cpu_mutex
    bool terminate = false;      // guarded by cpu_mutex
    bool started = false;
    std::jmp_buf exit_jump;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    std::size_t host_stack_bytes = 0;
    // Painted host stack: [stack_low, stack_low + stack_size)
    std::uint8_t* stack_low = nullptr;
    std::size_t stack_size = 0;
    std::uint64_t runtime_ns = 0;
    std::uint64_t cpu_time_at_switch_in = 0;
};

struct EngineState {
    EngineConfig config;
    bool powered = false;
    SimTime now = 0;
    EngineRandom random{1};

    // Events ordered by (time, sequence): equal times run in schedule order.
    std::map<std::pair<SimTime, std::uint64_t>, std::function<void()>> events;
    std::uint64_t next_sequence = 1;

    // The CPU token.
    std::mutex cpu_mutex;
    EngineExecutor* cpu_owner = nullptr;  // guarded by cpu_mutex
    EngineExecutor driver;                // whoever calls the run functions
    EngineExecutor* paused = nullptr;     // who gets the CPU when the driver runs the engine

    // Run control, set by the driver while it holds the CPU.
    SimTime run_limit = 0;
    const std::function<bool()>* predicate = nullptr;
    EngineRunResult run_result = EngineRunResult::LimitReached;
    bool halted = false;
    std::string halt_message;
    EngineHaltObserver halt_observer = nullptr;

    // Real-time pacing.
    EnginePacer pacer;
    EnginePacingObserver pacing_observer = nullptr;
    void* pacing_observer_context = nullptr;

    // Outside input.
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::deque<std::function<void()>> inbox;  // guarded by inbox_mutex

    // Interrupt controller.
    struct Line {
        EngineIsr isr = nullptr;
        void* context = nullptr;
        std::uint8_t priority = 0;
        bool enabled = false;
    };
    Line lines[kEngineExceptionCount];
    std::bitset<kEngineExceptionCount> pending;
    bool primask = false;
    std::uint8_t basepri = 0;
    int active[kEngineExceptionCount] = {};  // stack of exceptions being handled
    int active_depth = 0;

    EngineKernelHooks hooks;
    int host_cpu = -1;  // the host CPU every executor runs on, or -1 for any

    // Watchdog: progress counts hand-overs and time steps; `parked` is true while
    // nobody in the simulation holds the CPU on purpose (driver has it, or waiting
    // for the wall clock or outside input).
    std::atomic<std::uint64_t> progress{0};
    std::atomic<bool> parked{true};
    std::atomic<EngineExecutor*> running{nullptr};
};

EngineState& engine_state();

// The executor of the calling host thread (null for threads that never held the CPU).
extern thread_local EngineExecutor* engine_tls_executor;
extern thread_local EngineContext engine_tls_context;

// Hands the CPU from the calling executor to `next` and waits to get it back.
void engine_cpu_switch(EngineExecutor* self, EngineExecutor* next);
// Delivers every pending interrupt that may run now.
void engine_irq_deliver_pending();
void engine_watchdog_start();
std::int64_t engine_wall_now_ns();
// Asks the host scheduler to run the calling thread soon after it wakes (a short slice); a hint
// for real-time pacing, ignored where the host does not offer it.
void engine_host_prefer_latency();
std::uint64_t engine_thread_cpu_ns();
