// The halted thread's backtrace as zoz-sim prints it: the function that halted, with its
// source line, for a thread and for an interrupt handler.
#include "halt_backtrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "soc/soc_irq.h"

namespace {

// open_memstream collects the printout in a malloc'd buffer; text and size are final only after
// fclose, and the buffer is then freed.
std::string printed() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    halt_backtrace_print(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// A frame of its own whatever the optimiser does.
[[gnu::noinline]] void firmware_gives_up() {
    engine_halt("given up");
}

// The line number is left off so the tests keep passing when lines move; the path is relative to
// the source directory, as source_path prints it.
constexpr const char* kHaltingFrame = "#0  firmware_gives_up at bench/halt_backtrace_test.cpp:";

TEST(HaltBacktrace, NamesTheHaltingFunctionAndItsLineFirst) {
    halt_backtrace_install();
    engine_power_on([] { firmware_gives_up(); });
    // The halt ends the run long before the one simulated second runs out.
    ASSERT_EQ(engine_run_for(sim_s(1)), EngineRunResult::Halted);
    const std::string text = printed();
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix.
    EXPECT_EQ(text.rfind("zoz-sim: backtrace of the halted thread \"", 0), 0u) << text;
    EXPECT_NE(text.find(kHaltingFrame), std::string::npos) << text;
    EXPECT_EQ(text.find("platform/engine/"), std::string::npos) << text;  // the simulation's frames stay out
}

TEST(HaltBacktrace, AHaltInAnInterruptHandlerNamesTheInterrupt) {
    halt_backtrace_install();
    // The thread idles forever, so only the interrupt handler can halt the chip.
    engine_power_on([] { engine_advance(kSimTimeNever); });
    engine_irq_set_handler(
        kSocIrqTimer0, [](void*) { firmware_gives_up(); }, nullptr);
    engine_irq_set_priority(kSocIrqTimer0, 10);
    engine_irq_enable(kSocIrqTimer0);
    // The raise happens at 10 µs, which puts the halt inside the TIMER0 handler.
    engine_schedule_at(sim_us(10), [] { engine_irq_raise(kSocIrqTimer0); });
    ASSERT_EQ(engine_run_for(sim_s(1)), EngineRunResult::Halted);
    const std::string text = printed();
    EXPECT_EQ(text.rfind("zoz-sim: backtrace of the halted interrupt handler (TIMER0, over thread \"", 0), 0u)
        << text;
    EXPECT_NE(text.find(kHaltingFrame), std::string::npos) << text;
}

TEST(HaltBacktrace, PrintsNothingWithoutAHalt) {
    halt_backtrace_install();
    engine_power_on([] { engine_advance(kSimTimeNever); });
    // No halt within 1 ms, so the run stops at the limit and the print must come out empty.
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(printed(), "");
}

}  // namespace
