#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Without a kernel the reset context simply lets time pass, as an idle CPU would.
void idle_forever() {
    engine_advance(kSimTimeNever);
}

std::vector<std::string> g_trace;

void note(const std::string& what) {
    g_trace.push_back(what + "@" + std::to_string(engine_now() / 1000));
}

TEST(EngineRandom, SameSeedSameSequenceOtherSeedOtherSequence) {
    EngineRandom a(7), b(7), c(8);
    std::vector<std::uint64_t> first, second;
    for (int i = 0; i < 64; i++) {
        first.push_back(a.next_u64());
        second.push_back(b.next_u64());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first.front(), c.next_u64());
    EXPECT_LT(EngineRandom(3).below(10), 10u);
}

TEST(EngineEvents, RunInTimeOrderAndEqualTimesInScheduleOrder) {
    engine_power_on(idle_forever);
    engine_schedule_at(sim_us(20), [] { note("late"); });
    engine_schedule_at(sim_us(10), [] { note("first"); });
    engine_schedule_at(sim_us(10), [] { note("second"); });
    const EngineEventId cancelled = engine_schedule_at(sim_us(15), [] { note("cancelled"); });
    engine_schedule_at(sim_us(10), [] {
        note("third");
        engine_schedule_after(0, [] { note("nested"); });
    });
    EXPECT_TRUE(engine_cancel(cancelled));
    EXPECT_FALSE(engine_cancel(cancelled));
    EXPECT_EQ(engine_run_for(sim_us(100)), EngineRunResult::LimitReached);
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"first@10", "second@10", "third@10", "nested@10", "late@20"}));
    EXPECT_EQ(engine_now(), sim_us(100));
}

TEST(EngineDriver, RunUntilStopsWhenThePredicateHolds) {
    engine_power_on(idle_forever);
    int count = 0;
    for (int i = 1; i <= 10; i++) engine_schedule_at(sim_ms(i), [&count] { count++; });
    EXPECT_EQ(engine_run_until([&] { return count == 4; }, sim_s(1)), EngineRunResult::PredicateHeld);
    EXPECT_EQ(engine_now(), sim_ms(4));
    EXPECT_EQ(engine_run_until([&] { return count == 99; }, sim_ms(3)), EngineRunResult::LimitReached);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(engine_now(), sim_ms(7));
}

// A model reached from firmware without its host gate would build the event's callback
// in the firmware's heap: the engine refuses, naming the mistake.
TEST(EngineDriver, SchedulingFromFirmwareContextHalts) {
    // Whatever the callback: the engine cannot tell whether its capture reached the heap.
    // (A captureless one keeps the abandoned stack free of heap temporaries.)
    engine_power_on([] { engine_schedule_after(sim_ms(1), [] {}); });
    EXPECT_EQ(engine_run_for(sim_s(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message().rfind("engine: engine_schedule_after from firmware thread context: the "
                                          "caller must enter host context first",
                                          0),
              0u)
        << engine_halt_message();
}

TEST(EngineDriver, HaltIsReportedAndFinal) {
    engine_power_on([] {
        {
            EngineHostScope host;
            engine_schedule_at(sim_ms(2), [] {});
        }
        engine_advance(sim_ms(5));
        engine_halt("fault at 5 ms");
    });
    EXPECT_EQ(engine_run_for(sim_s(1)), EngineRunResult::Halted);
    EXPECT_TRUE(engine_is_halted());
    EXPECT_EQ(engine_halt_message(), "fault at 5 ms");
    EXPECT_EQ(engine_now(), sim_ms(5));
    EXPECT_EQ(engine_run_for(sim_s(1)), EngineRunResult::Halted);
}

TEST(EngineInbox, OutsideInputEntersAtAnEventBoundaryInOrder) {
    engine_power_on(idle_forever);
    engine_schedule_at(sim_ms(1), [] { note("event"); });
    std::thread outside([] {
        for (int i = 0; i < 3; i++) engine_post([i] { note("input" + std::to_string(i)); });
    });
    outside.join();
    engine_run_for(sim_ms(2));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"input0@0", "input1@0", "input2@0", "event@1000"}));
}

// ---------------------------------------------------------------------------------
// Interrupts

constexpr int kLow = kEngineIrqFirst + 1;
constexpr int kHigh = kEngineIrqFirst + 2;

void configure(int line, std::uint8_t priority, EngineIsr isr) {
    engine_irq_set_handler(line, isr, nullptr);
    engine_irq_set_priority(line, priority);
    engine_irq_enable(line);
}

TEST(EngineInterrupts, MoreUrgentLinePreemptsAHandlerThatSpins) {
    engine_power_on(idle_forever);
    configure(kLow, 10, [](void*) {
        note("low in " + std::to_string(engine_irq_active_exception()));
        engine_advance(engine_now() + sim_us(50));  // a handler that busy-waits
        note("low out");
    });
    configure(kHigh, 3, [](void*) { note("high in " + std::to_string(engine_irq_active_exception())); });
    engine_schedule_at(sim_us(10), [] { engine_irq_raise(kLow); });
    engine_schedule_at(sim_us(20), [] {
        engine_irq_raise(kHigh);
        engine_irq_raise(kLow);  // pending again: runs after the first one returns
    });
    engine_run_for(sim_us(200));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"low in 17@10", "high in 18@20", "low out@60",
                                                 "low in 17@60", "low out@110"}));
}

TEST(EngineInterrupts, MasksAndDisabledLinesHoldInterruptsPending) {
    engine_power_on([] {
        engine_irq_set_basepri(5);
        engine_advance(sim_us(30));  // line at priority 10 is masked, 3 is not
        note("basepri off");
        engine_irq_set_basepri(0);
        engine_irq_set_primask(true);
        engine_irq_raise(kHigh);
        engine_irq_disable(kLow);
        engine_irq_raise(kLow);
        note("primask off");
        engine_irq_set_primask(false);
        note("enable low");
        engine_irq_enable(kLow);
        idle_forever();
    });
    configure(kLow, 10, [](void*) { note("low"); });
    configure(kHigh, 3, [](void*) { note("high"); });
    engine_schedule_at(sim_us(10), [] {
        engine_irq_raise(kLow);
        engine_irq_raise(kHigh);
    });
    engine_run_for(sim_us(100));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"high@10", "basepri off@30", "low@30", "primask off@30",
                                                 "high@30", "enable low@30", "low@30"}));
}

}  // namespace
