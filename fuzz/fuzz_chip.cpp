#include "fuzz_chip.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "engine/engine.h"
#include "kernel/kernel.h"

extern "C" [[noreturn]] void __real___vorn_crash_implementation(const char* message);

namespace {

// Far more simulated time than any input needs; running out means the input hung the chip.
constexpr SimTime kFuzzChipInputLimit = sim_s(600);
constexpr std::uint32_t kFuzzChipStackSize = 8192;
constexpr std::uint32_t kFuzzChipInitStackSize = 1024;

struct FuzzChipInput {
    const FuzzChipHarness* harness = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

FuzzChipInput g_input;
// Written by FuzzSrv, read by the driver between runs (the CPU hand-over orders them).
volatile bool g_pending = false;
volatile bool g_done = false;
volatile bool g_halted = false;
// The set-up that ran, known by its function: harnesses pass temporaries whose address can
// change from one input to the next, and a set-up must run once per process.
void (*g_set_up)() = nullptr;
std::size_t g_heap_baseline = 0;
volatile bool g_heap_lost = false;
std::size_t g_heap_now = 0;

thread_local bool t_on_fuzz_thread = false;
std::jmp_buf g_stop;

std::int32_t init_entry(void*) {
    vorn_thread_scrub();
    return 0;
}

std::int32_t fuzz_entry(void*) {
    t_on_fuzz_thread = true;
    for (;;) {
        while (!g_pending) vorn_delay_ms(1);
        const FuzzChipInput input = g_input;
        if (g_set_up != input.harness->setup) {
            input.harness->setup();
            g_set_up = input.harness->setup;
            g_heap_baseline = memmgr_get_free_heap();
        }
        if (setjmp(g_stop) == 0) {
            input.harness->run(input.data, input.size);
            g_halted = false;
            // Threads the input ended are freed by Init; let it run before weighing the heap.
            vorn_delay_ms(1);
            g_heap_now = memmgr_get_free_heap();
            g_heap_lost = g_heap_now != g_heap_baseline;
        } else {
            // Whatever the stopped input held stays lost, as on a halted chip: start counting afresh.
            g_halted = true;
            g_heap_lost = false;
            g_heap_baseline = memmgr_get_free_heap();
        }
        g_pending = false;
        g_done = true;
    }
}

void reset_entry() {
    vorn_thread_init();
    vorn_log_init();
    vorn_record_init();
    VornThread* init = vorn_thread_alloc_ex("Init", kFuzzChipInitStackSize, init_entry, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);
    VornThread* fuzz = vorn_thread_alloc_ex("FuzzSrv", kFuzzChipStackSize, fuzz_entry, nullptr);
    vorn_thread_start(fuzz);
    kernel_start_scheduler();
}

void boot_once() {
    static const bool booted = [] {
        EngineConfig config;
        config.watchdog_seconds = 0;
        engine_configure(config);
        engine_power_on(reset_entry);
        return true;
    }();
    (void)booted;
}

}  // namespace

extern "C" [[noreturn]] void __wrap___vorn_crash_implementation(const char* message) {
    if (t_on_fuzz_thread) std::longjmp(g_stop, 1);
    __real___vorn_crash_implementation(message);
}

FuzzChipOutcome fuzz_chip_run(const FuzzChipHarness& harness, const std::uint8_t* data, std::size_t size) {
    boot_once();
    g_input = {&harness, data, size};
    g_done = false;
    g_pending = true;
    const EngineRunResult result = engine_run_until([] { return g_done; }, kFuzzChipInputLimit);
    if (result == EngineRunResult::Halted) {
        std::fprintf(stderr, "fuzz_chip: the chip stopped outside the input's own thread: %s\n",
                     engine_halt_message().c_str());
        std::abort();
    }
    if (result != EngineRunResult::PredicateHeld) {
        std::fprintf(stderr, "fuzz_chip: the input did not finish within %llu s of simulated time\n",
                     static_cast<unsigned long long>(kFuzzChipInputLimit / sim_s(1)));
        std::abort();
    }
    if (g_heap_lost) {
        std::fprintf(stderr, "fuzz_chip: the input lost %lld bytes of the firmware heap\n",
                     static_cast<long long>(g_heap_baseline) - static_cast<long long>(g_heap_now));
        std::abort();
    }
    return g_halted ? FuzzChipOutcome::Halted : FuzzChipOutcome::Completed;
}
