// zoz-sim: the simulated board. Until the firmware image runs on it, it boots the
// kernel with a small demonstration workload in real time, and says so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "kernel/kernel.h"

namespace {

// Statically allocated blocks, stacks and queue storage for the static create calls in boot; they
// must outlive the scheduler.
StaticTask_t g_producer_block, g_consumer_block;
std::uint32_t g_producer_stack[512], g_consumer_stack[512];
StaticQueue_t g_queue_block;
// Sized for the queue in boot: 8 items of sizeof(int) each.
std::uint8_t g_queue_storage[8 * sizeof(int)];
KernelQueueHandle g_queue;
StaticTimer_t g_timer_block;

void say(const char* who, const std::string& what) {
    EngineHostScope host;
    const SimTime now = engine_now();
    // The time is in nanoseconds, printed as seconds and milliseconds: for example 2,345,678,901
    // ns prints as "2.345 s".
    std::printf("%6llu.%03llu s  %-9s %s\n", static_cast<unsigned long long>(now / sim_s(1)),
                static_cast<unsigned long long>(now % sim_s(1) / sim_ms(1)), who, what.c_str());
    std::fflush(stdout);
}

void producer(void*) {
    for (int reading = 1;; reading++) {
        kernel_task_delay(700);
        kernel_queue_send(g_queue, &reading, kKernelWaitForever);
        say("producer", "queued reading " + std::to_string(reading));
    }
}

void consumer(void*) {
    for (;;) {
        int reading = 0;
        kernel_queue_receive(g_queue, &reading, kKernelWaitForever);
        // Busy for 3 ms of simulated time, keeping the CPU instead of blocking.
        kernel_spin_ns(sim_ms(3));  // pretend to work on it, keeping the CPU
        say("consumer", "handled reading " + std::to_string(reading) + " (tick " +
                            std::to_string(kernel_get_tick_count()) + ")");
    }
}

void boot() {
    g_queue = kernel_queue_create_static(8, sizeof(int), g_queue_storage, &g_queue_block);
    kernel_task_create_static(producer, "producer", 512, nullptr, 16, g_producer_stack, &g_producer_block);
    kernel_task_create_static(consumer, "consumer", 512, nullptr, 17, g_consumer_stack, &g_consumer_block);
    KernelTimerHandle timer = kernel_timer_create_static(
        "heartbeat", 1000, true, nullptr, [](KernelTimerHandle) { say("TimersSrv", "heartbeat"); },
        &g_timer_block);
    // Starts the auto-reloading heartbeat with a block time of 0.
    kernel_timer_start(timer, 0);
    kernel_start_scheduler();
}

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is not a number, and with any value of 0 or less the demo runs
    // until Ctrl+C.
    double seconds = 0;  // 0: until Ctrl+C
    for (int i = 1; i < argc; i++) {
        // A "--for" without a value, or any other argument, is a usage error with exit status 2.
        if (std::strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zoz-sim [--for SECONDS]\n");
            return 2;
        }
    }
    std::printf(
        "zoz-sim: the firmware image is not on this board yet; running a kernel demonstration\n"
        "workload in real time instead (a producer, a consumer and a 1 s timer). Ctrl+C stops it.\n\n");
    std::fflush(stdout);
    EngineConfig config;
    config.pacing = EnginePacing::Realtime;
    engine_configure(config);
    engine_power_on(boot);
    // For example "--for 2.5" gives a limit of 2,500,000,000 ns.
    const SimTime limit = seconds > 0 ? static_cast<SimTime>(seconds * 1e9) : kSimTimeNever;
    const EngineRunResult result = engine_run_for(limit);
    // A halt exits with status 3; reaching the limit exits with 0.
    if (result == EngineRunResult::Halted) {
        std::fprintf(stderr, "zoz-sim: the chip halted: %s\n", engine_halt_message().c_str());
        return 3;
    }
    return 0;
}
