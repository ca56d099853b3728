// Test support for the runtime: boots the simulated chip with a test body running as a
// firmware thread, and reads back how the chip halted.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel_sim.h"

constexpr KernelPriority kVornTestPriority = 16;

// A chip with one test task. Each test boots once (one power-on per process).
class VornTestChip {
   public:
    // `body` runs in a plain kernel task "Test".
    void boot_task(std::function<void()> body, KernelPriority priority = kVornTestPriority) {
        sim.spawn("Test", priority, std::move(body), 1024);
        sim.boot();
    }

    EngineRunResult run_for(SimTime duration) { return sim.run_for(duration); }

    // Runs until `done` holds; the test fails if the chip halts or time runs out.
    void run_until(const bool& done, SimTime limit = sim_s(10)) {
        const EngineRunResult result = engine_run_until([&] { return done; }, limit);
        ASSERT_NE(result, EngineRunResult::Halted) << engine_halt_message();
        ASSERT_TRUE(done) << "the test body did not finish";
    }

    // Runs and expects the chip to halt with a message containing `text`.
    void expect_halt(const std::string& text, SimTime limit = sim_s(10)) {
        EXPECT_EQ(sim.run_for(limit), EngineRunResult::Halted);
        EXPECT_TRUE(engine_is_halted());
        EXPECT_NE(engine_halt_message().find(text), std::string::npos) << engine_halt_message();
    }

    void log(const std::string& line) { sim.log(line); }

    KernelSim sim;
};

// Until the runtime's crash routine exists, a failed check halts with its fixed text.
extern "C" [[noreturn]] void __vorn_crash_implementation(const char* message) {
    static const char* const texts[] = {"Fatal Error", "vorn_assert failed", "vorn_check failed"};
    const auto code = reinterpret_cast<std::uintptr_t>(message);
    kernel_halt(code < 3 ? texts[code] : message);
}
