// The one simulated CPU: host threads hand it to each other, one holder at a time.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine_internal.h"

// Set by executor_main on each executor's own thread; switch_to, switch_and_exit and runtime_ns
// act on whatever it holds.
thread_local EngineExecutor* engine_tls_executor = nullptr;
thread_local EngineContext engine_tls_context = EngineContext::Host;

namespace {

// Fill byte for a fresh host stack; count_unused measures how much of it stays intact.
constexpr std::uint8_t kStackPaint = 0xA5;
// Room left unpainted below the thread's first frame, so painting never touches live data.
constexpr std::size_t kStackPaintMargin = 2048;
constexpr int kWatchdogExitStatus = 125;
// The host scheduler's slice asked for by threads of a real-time simulation (its smallest): a
// thread that asks for a short slice is put ahead of busier ones when it wakes, and every hand-over
// of the simulated CPU is such a wake-up.
constexpr std::uint64_t kLatencySliceNs = 100'000;

// Writes below the stack pointer are not instrumented by the address sanitizer's
// frame checks, but keep the paint loop out of its reach anyway.
__attribute__((no_sanitize("address"), noinline)) void paint_stack(std::uint8_t* low, std::size_t size) {
    // Volatile keeps every store, so the compiler cannot drop writes that nothing reads back.
    volatile std::uint8_t* p = low;
    for (std::size_t i = 0; i < size; i++) p[i] = kStackPaint;
}

__attribute__((no_sanitize("address"))) std::size_t count_unused(const std::uint8_t* low, std::size_t size) {
    const volatile std::uint8_t* p = low;
    std::size_t n = 0;
    while (n < size && p[n] == kStackPaint) n++;
    return n;
}

// Called once the caller owns the CPU: it starts the CPU-time slice, tells the watchdog who runs,
// sets parked exactly when the driver switches in, and bumps progress so every hand-over counts as
// activity.
void switch_in(EngineExecutor* self) {
    EngineState& s = engine_state();
    self->cpu_time_at_switch_in = engine_thread_cpu_ns();
    s.running.store(self, std::memory_order_relaxed);
    s.parked.store(self == &s.driver, std::memory_order_relaxed);
    s.progress.fetch_add(1, std::memory_order_relaxed);
}

// Closes the slice that switch_in opened; the per-thread CPU clock means time spent blocked
// waiting for the CPU is never charged.
void switch_out(EngineExecutor* self) {
    self->runtime_ns += engine_thread_cpu_ns() - self->cpu_time_at_switch_in;
}

// A fault on an overflowed stack can be handled only on a stack of its own. A sanitizer
// may have given the thread one already; that one stays.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

// Returns memory for remove_signal_stack to free, or null when a stack is already in place or
// installing fails.
__attribute__((noinline)) std::uint8_t* install_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return nullptr;
    auto* memory = new std::uint8_t[kSignalStackBytes];
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        delete[] memory;
        return nullptr;
    }
    return memory;
}

void remove_signal_stack(std::uint8_t* memory) {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    delete[] memory;
}

// Thread body for each started executor: it sets up thread-local state, paints its stack, waits
// for the CPU, runs the entry, and then deletes the executor itself, so no pointer to it may be
// used once its thread has left.
void* executor_main(void* arg) {
    auto* self = static_cast<EngineExecutor*>(arg);
    EngineState& s = engine_state();
    engine_tls_executor = self;
    if (s.config.pacing == EnginePacing::Realtime) engine_host_prefer_latency();
    std::uint8_t* const signal_stack = install_signal_stack();

    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        auto* low = static_cast<std::uint8_t*>(base);
        std::uint8_t marker;
        auto* here = &marker;
        // Paints from the stack's low end to kStackPaintMargin below this frame; with this frame
        // at low + 65000, stack_size is 65000 and 62952 bytes are painted.
        if (here > low + kStackPaintMargin) {
            self->stack_low = low;
            self->stack_size = static_cast<std::size_t>(here - low);
            paint_stack(low, self->stack_size - kStackPaintMargin);
        }
    }

    {
        std::unique_lock<std::mutex> lock(s.cpu_mutex);
        while (s.cpu_owner != self && !self->terminate) self->cv.wait(lock);
        if (self->terminate) {
            lock.unlock();
            remove_signal_stack(signal_stack);
            delete self;
            return nullptr;
        }
    }
    switch_in(self);
    // setjmp returns 0 now; termination in engine_cpu_switch and engine_executor_switch_and_exit
    // jump back here with 1, abandoning the entry's frames.
    if (setjmp(self->exit_jump) == 0) {
        engine_tls_context = EngineContext::Thread;
        self->entry(self->arg);
        // Entries leave by handing the CPU away; returning with it would stop the chip.
        engine_haltf("executor '%s' returned while holding the CPU", self->name.c_str());
    }
    engine_tls_context = EngineContext::Host;
    remove_signal_stack(signal_stack);
    delete self;
    return nullptr;
}

}  // namespace

std::uint64_t engine_thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void engine_host_prefer_latency() {
    // The kernel's sched_attr as first defined, which the C library does not declare. The thread's
    // nice value is passed back unchanged: only the slice changes.
    struct {
        std::uint32_t size;
        std::uint32_t sched_policy;
        std::uint64_t sched_flags;
        std::int32_t sched_nice;
        std::uint32_t sched_priority;
        std::uint64_t sched_runtime;
        std::uint64_t sched_deadline;
        std::uint64_t sched_period;
    } attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    // getpriority can return -1 as a real nice value, so only errno tells failure apart.
    errno = 0;
    attr.sched_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0) return;
    attr.sched_runtime = kLatencySliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

std::int64_t engine_wall_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

EngineContext engine_context() {
    return engine_tls_context;
}

// Forces Host until the scope ends; nested scopes restore in reverse order.
EngineHostScope::EngineHostScope() : saved_(engine_tls_context) {
    engine_tls_context = EngineContext::Host;
}
EngineHostScope::~EngineHostScope() {
    engine_tls_context = saved_;
}

void engine_cpu_switch(EngineExecutor* self, EngineExecutor* next) {
    EngineState& s = engine_state();
    // Handing the CPU to oneself changes nothing, so runtime and progress are left untouched.
    if (next == self) return;
    switch_out(self);
    std::unique_lock<std::mutex> lock(s.cpu_mutex);
    // Owner and notify both happen under cpu_mutex, and the woken executor tests cpu_owner under
    // it too, so the hand-over is not lost even if next has not reached its wait yet.
    s.cpu_owner = next;
    next->cv.notify_one();
    while (s.cpu_owner != self && !self->terminate) self->cv.wait(lock);
    // A terminate flag set while this executor waited wins over ownership: it leaves through
    // exit_jump instead of resuming.
    if (self->terminate) {
        // The firmware stack above is abandoned, as a deleted task's is on the chip.
        lock.unlock();
        std::longjmp(self->exit_jump, 1);
    }
    lock.unlock();
    switch_in(self);
}

EngineExecutor* engine_executor_alloc(const char* name) {
    EngineHostScope host;
    auto* executor = new EngineExecutor;
    executor->name = name ? name : "";
    return executor;
}

EngineExecutor* engine_executor_current() {
    return engine_tls_executor;
}

void engine_executor_switch_to(EngineExecutor* next) {
    engine_cpu_switch(engine_tls_executor, next);
}

// Unlike engine_cpu_switch it never waits: after handing over it jumps into executor_main's exit
// path, which deletes this executor, so the caller must be running on a started executor's thread.
void engine_executor_switch_and_exit(EngineExecutor* next) {
    EngineExecutor* self = engine_tls_executor;
    EngineState& s = engine_state();
    switch_out(self);
    {
        std::lock_guard<std::mutex> lock(s.cpu_mutex);
        s.cpu_owner = next;
        next->cv.notify_one();
    }
    std::longjmp(self->exit_jump, 1);
}

// Only sets the flag and wakes the thread; an executor holding the CPU notices it only when it
// next waits for the CPU.
void engine_executor_terminate(EngineExecutor* executor) {
    EngineState& s = engine_state();
    std::lock_guard<std::mutex> lock(s.cpu_mutex);
    executor->terminate = true;
    executor->cv.notify_one();
}

// The thread is detached and blocks in executor_main until it becomes cpu_owner; failing to create
// it aborts the process.
void engine_executor_start(EngineExecutor* executor, std::size_t host_stack_bytes, void (*entry)(void*),
                           void* arg) {
    EngineHostScope host;
    executor->entry = entry;
    executor->arg = arg;
    executor->host_stack_bytes = host_stack_bytes;
    executor->started = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, host_stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int cpu = engine_state().host_cpu;
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, executor_main, executor);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "engine: cannot start a host thread for '%s': %s\n", executor->name.c_str(),
                     std::strerror(rc));
        std::abort();
    }
}

std::size_t engine_executor_stack_unused(const EngineExecutor* executor) {
    // Zero when the thread found too little room to paint or could not read its stack bounds.
    if (!executor->stack_low) return 0;
    return count_unused(executor->stack_low, executor->stack_size);
}

std::size_t engine_executor_stack_size(const EngineExecutor* executor) {
    return executor->stack_size;
}

const char* engine_executor_name(const EngineExecutor* executor) {
    return executor->name.c_str();
}

std::uint64_t engine_executor_runtime_ns(const EngineExecutor* executor) {
    std::uint64_t total = executor->runtime_ns;
    // For the calling thread's own executor, adds the slice since its last switch_in, which
    // runtime_ns does not yet hold.
    if (executor == engine_tls_executor) total += engine_thread_cpu_ns() - executor->cpu_time_at_switch_in;
    return total;
}

void engine_watchdog_start() {
    EngineState& s = engine_state();
    if (s.config.watchdog_seconds <= 0) return;
    std::thread([&s] {
        std::uint64_t last = s.progress.load();
        std::int64_t since = engine_wall_now_ns();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::uint64_t now_progress = s.progress.load();
            const std::int64_t now = engine_wall_now_ns();
            // A hand-over or time step since the last poll, or a CPU parked on purpose, restarts
            // the count.
            if (now_progress != last || s.parked.load()) {
                last = now_progress;
                since = now;
                continue;
            }
            const double held = static_cast<double>(now - since) / 1e9;
            // With a 5 s limit it exits at the first poll at least 5 s after the one that last saw
            // progress.
            if (held < s.config.watchdog_seconds) continue;
            EngineExecutor* culprit = s.running.load();
            std::fprintf(stderr,
                         "watchdog: thread \"%s\" has kept the CPU for %.0f s without blocking or spinning "
                         "(a polling loop must wait or spin)\n",
                         culprit ? culprit->name.c_str() : "?", held);
            std::fflush(stderr);
            // _Exit skips exit handlers, so stderr is flushed first.
            std::_Exit(kWatchdogExitStatus);
        }
    }).detach();
}
