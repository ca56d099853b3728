// Test support for the runtime: boots the simulated chip with a test body running as a
// firmware thread, and reads back how the chip halted.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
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

    // `body` runs in the VornThread "Test"; the thread "Init" reaps finished threads, as
    // on the device.
    void boot(std::function<void()> body, VornThreadPriority priority = VornThreadPriorityNormal) {
        body_ = std::move(body);
        sim.boot([this, priority] {
            vorn_thread_init();
            vorn_log_init();
            vorn_record_init();
            VornThread* init = vorn_thread_alloc_ex("Init", kInitStackSize, init_entry, nullptr);
            vorn_thread_set_priority(init, VornThreadPriorityInit);
            vorn_thread_start(init);
            test_thread = vorn_thread_alloc_ex("Test", kTestStackSize, test_entry, this);
            vorn_thread_set_priority(test_thread, priority);
            vorn_thread_start(test_thread);
        });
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
        EXPECT_NE(engine_halt_message().find(text), std::string::npos) << engine_halt_message();
    }

    void log(const std::string& line) { sim.log(line); }

    KernelSim sim;
    VornThread* test_thread = nullptr;

   private:
    static constexpr std::uint32_t kInitStackSize = 1024;
    static constexpr std::uint32_t kTestStackSize = 8192;

    static std::int32_t init_entry(void*) { vorn_thread_scrub(); }

    static std::int32_t test_entry(void* context) {
        static_cast<VornTestChip*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
};
