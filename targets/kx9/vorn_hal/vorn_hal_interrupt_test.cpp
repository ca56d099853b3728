/*
 * Runs the interrupt layer on a kernel simulation. run spawns a thread that initializes the layer
 * and runs the test body, while boot attaches log capture and enables the cycle counter that the
 * time-in-interrupt total is measured with. Handlers record what they saw into a Seen passed as
 * their context. run reports PredicateHeld when the body finishes within 100 ms of simulated time,
 * or Halted when a check failure stops the chip, which every misuse case expects.
 */
#include "vorn_hal_interrupt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/log_test_support.h"
#include "kernel/kernel.h"
#include "soc/soc_clock.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"

namespace {

// Simulated time after which run gives up waiting for done.
constexpr SimTime kRunLimit = sim_ms(100);

struct Seen {
    int calls = 0;
    bool in_isr = false;
    std::uint8_t priority = 0;
};

void timer_isr(void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->calls++;
    seen->in_isr = kernel_is_in_isr();
    // Reads Timer2's hardware priority from inside the handler; only the Timer2 test checks this
    // value.
    seen->priority = soc_nvic_get_priority(kSocIrqTimer2);
}

class VornHalInterruptTest : public ::testing::Test {
   protected:
    EngineRunResult run(std::function<void()> body) {
        // The thread's name "IsrTest" is the prefix the misuse tests look for in the check-failure
        // log line.
        sim.spawn("IsrTest", 10, [this, body] {
            vorn_hal_interrupt_init();
            body();
            done = true;
        });
        sim.boot([this] {
            log.attach();
            // Time in interrupts is taken from the cycle count, so the counter is switched on at
            // boot, before any handler runs.
            soc_cycle_counter_enable(true);
        });
        return engine_run_until([this] { return done; }, kRunLimit);
    }

    KernelSim sim;
    LogCapture log;
    bool done = false;
};

TEST_F(VornHalInterruptTest, HandlerRunsWithItsContextAtTenMinusItsPriority) {
    Seen seen;
    ASSERT_EQ(run([&] {
                  vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTimer2, VornHalInterruptPriorityKamiSama,
                                                timer_isr, &seen);
                  soc_nvic_set_pending(kSocIrqTimer2);
              }),
              EngineRunResult::PredicateHeld);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.in_isr);
    // KamiSama is 6, so the line gets 10 - 6 = 4.
    EXPECT_EQ(seen.priority, 4);
    EXPECT_NE(log.text.find("[VornHalInterrupt] \x1b[0mInit OK"), std::string::npos) << log.text;
}

TEST_F(VornHalInterruptTest, ANullHandlerRemovesItAndDisablesTheLine) {
    Seen seen;
    ASSERT_EQ(run([&] {
                  vorn_hal_interrupt_set_isr(VornHalInterruptIdQEI, timer_isr, &seen);
                  vorn_hal_interrupt_set_isr(VornHalInterruptIdQEI, nullptr, nullptr);
                  // The line is disabled after the removal, so this pending bit does not run the
                  // handler; installing again clears it before re-enabling.
                  soc_nvic_set_pending(kSocIrqQei);
                  // A handler may be set again once removed.
                  vorn_hal_interrupt_set_isr(VornHalInterruptIdQEI, timer_isr, &seen);
              }),
              EngineRunResult::PredicateHeld);
    EXPECT_EQ(seen.calls, 0);  // the pending bit was cleared with the removal
    // Priority Normal is 0: 10 - 0 = 10.
    EXPECT_EQ(soc_nvic_get_priority(kSocIrqQei), 10);
}

void spinning_isr(void*) {
    kernel_spin_ns(10000);  // 10 µs of busy work: 1800 cycles
}

TEST_F(VornHalInterruptTest, TimeInInterruptsCountsTheCyclesHandlersTake) {
    ASSERT_EQ(run([&] {
                  vorn_hal_interrupt_set_isr(VornHalInterruptIdTimer0, spinning_isr, nullptr);
                  soc_nvic_set_pending(kSocIrqTimer0);  // each runs at once: the line outranks the thread
                  soc_nvic_set_pending(kSocIrqTimer0);
              }),
              EngineRunResult::PredicateHeld);
    // Two separate runs of 1800 cycles each, with no nesting.
    EXPECT_EQ(vorn_hal_interrupt_get_time_in_isr_total(), 2 * 1800u);
}

void nested_spinning_isr(void*) {
    kernel_spin_ns(5000);
    soc_nvic_set_pending(kSocIrqTimer1);  // more urgent: runs at once, inside this one
    kernel_spin_ns(5000);
}

// 10 µs of the outer handler's own spinning around 10 µs of the inner one: 20 µs in
// interrupts, not the 30 µs that timing each handler alone would add up.
TEST_F(VornHalInterruptTest, ANestedHandlersTimeIsCountedOnce) {
    ASSERT_EQ(run([&] {
                  vorn_hal_interrupt_set_isr(VornHalInterruptIdTimer0, nested_spinning_isr, nullptr);
                  vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTimer1, VornHalInterruptPriorityKamiSama,
                                                spinning_isr, nullptr);
                  soc_nvic_set_pending(kSocIrqTimer0);
              }),
              EngineRunResult::PredicateHeld);
    // The outer handler spins 5 + 5 µs around the inner one's 10 µs; only the outermost enter and
    // exit add to the total, giving 20 µs or 2 × 1800 cycles.
    EXPECT_EQ(vorn_hal_interrupt_get_time_in_isr_total(), 2 * 1800u);
}

TEST_F(VornHalInterruptTest, NamesComeFromTheChipsInterruptTable) {
    // Names come from the chip's interrupt table through soc_irq_name.
    EXPECT_STREQ(vorn_hal_interrupt_get_name(kSocIrqTimer3), "TIMER3");
    EXPECT_STREQ(vorn_hal_interrupt_get_name(kSocIrqUlpssUart), "ULPSS_UART");
    // 15 is the SysTick exception number.
    EXPECT_STREQ(vorn_hal_interrupt_get_name(15), "SysTick");
    EXPECT_EQ(vorn_hal_interrupt_get_name(3), nullptr);  // the hard fault has no name of its own
}

struct MisuseCase {
    const char* name;
    void (*misuse)();
};

// Test names show the case, not its bytes.
void PrintTo(const MisuseCase& c, std::ostream* out) {
    *out << c.name;
}

class VornHalInterruptMisuseTest : public VornHalInterruptTest,
                                   public ::testing::WithParamInterface<MisuseCase> {};

void noop_isr(void*) {}

TEST_P(VornHalInterruptMisuseTest, StopsTheChipWithACheckFailure) {
    // Each case must halt with a vorn_check failure logged from the test thread.
    EXPECT_EQ(run(GetParam().misuse), EngineRunResult::Halted);
    EXPECT_NE(log.text.find("[IsrTest] vorn_check failed"), std::string::npos) << log.text;
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, VornHalInterruptMisuseTest,
    ::testing::Values(
        MisuseCase{"SecondHandler",
                   [] {
                       vorn_hal_interrupt_set_isr(VornHalInterruptIdTimer1, noop_isr, nullptr);
                       // A second install without removing the first fails the empty-slot check.
                       vorn_hal_interrupt_set_isr(VornHalInterruptIdTimer1, noop_isr, nullptr);
                   }},
        MisuseCase{"PriorityFour",
                   [] {
                       // 4 lies between Highest (3) and KamiSama (6), so the priority check
                       // rejects it.
                       vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTimer1,
                                                     static_cast<VornHalInterruptPriority>(4), noop_isr,
                                                     nullptr);
                   }},
        MisuseCase{"IdFive", [] { vorn_hal_interrupt_set_isr(VornHalInterruptIdMax, noop_isr, nullptr); }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
