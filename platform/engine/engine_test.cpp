#include "engine/engine.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_pacing.h"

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

// ---------------------------------------------------------------------------------
// Real-time pacing

constexpr double kRate = 1.25;
constexpr SimTime kBurst = sim_ms(2);
constexpr SimTime kLimit = sim_s(1);

// The pacer driven as the engine drives it, with a made-up wall clock: simulated time steps to an
// event every millisecond, the wall clock moves on to each step's release (or stays, when behind),
// and the host stalls `stall` of wall time before the step at `stall_at`.
std::vector<EnginePacingSample> paced_steps(double rate, SimTime stall_at, std::int64_t stall,
                                            SimTime until) {
    EnginePacer pacer;
    pacer.configure(rate, kBurst, kLimit);
    std::int64_t wall = 1'000'000'000;
    pacer.start(wall, 0);
    std::vector<EnginePacingSample> samples;
    for (SimTime t = sim_ms(1); t <= until; t += sim_ms(1)) {
        wall = std::max(wall, pacer.release_wall(t));
        if (t == stall_at) wall += stall;
        samples.push_back(pacer.step(wall, t));
    }
    return samples;
}

// The most simulated time that passed in excess of `rate` times the wall time, over any stretch.
double worst_excess_ns(const std::vector<EnginePacingSample>& samples, double rate) {
    double lowest = 0;
    double worst = 0;
    for (const EnginePacingSample& s : samples) {
        const double level =
            static_cast<double>(s.sim) - rate * static_cast<double>(s.wall_ns - samples[0].wall_ns);
        worst = std::max(worst, level - lowest);
        lowest = std::min(lowest, level);
    }
    return worst;
}

TEST(EnginePacing, OnTimeStepsWaitForTheWallClockAndShowNoLag) {
    const auto samples = paced_steps(kRate, 0, 0, sim_ms(500));
    for (const EnginePacingSample& s : samples) {
        EXPECT_EQ(s.lag_ns, 0) << s.sim;
        EXPECT_EQ(s.wall_ns - 1'000'000'000, static_cast<std::int64_t>(s.sim));
    }
}

// After a 0.6 s stall simulated time catches up at 1.25 times the wall clock, so a span of 1000 ms
// of simulated time never passes in less than 800 ms of wall time; caught up in one jump, it passes
// in 400 ms and a peer's 1000 ms limit trips.
TEST(EnginePacing, AStallIsCaughtUpAtTheBoundedRateNotInOneJump) {
    const std::int64_t stall = 600'000'000;
    const auto smooth = paced_steps(kRate, sim_s(1), stall, sim_s(6));
    EXPECT_LE(worst_excess_ns(smooth, kRate), static_cast<double>(kBurst));
    const auto worst_lag = std::max_element(smooth.begin(), smooth.end(),
                                            [](const auto& a, const auto& b) { return a.lag_ns < b.lag_ns; });
    EXPECT_EQ(worst_lag->lag_ns, stall);
    // Made good after stall / (rate - 1) = 2.4 s of wall time, give or take the burst, and on time after.
    const std::int64_t caught_up_by = worst_lag->wall_ns + 2'400'000'000;
    for (const EnginePacingSample& s : smooth) {
        if (s.wall_ns > caught_up_by) {
            EXPECT_EQ(s.lag_ns, 0) << s.sim;
        } else if (s.wall_ns < caught_up_by - 20'000'000 && s.wall_ns >= worst_lag->wall_ns) {
            EXPECT_GT(s.lag_ns, 0) << s.sim;
        }
    }
    EXPECT_EQ(smooth.back().written_off_ns, 0);

    const auto jump = paced_steps(0, sim_s(1), stall, sim_s(6));
    EXPECT_GT(worst_excess_ns(jump, kRate), static_cast<double>(stall) / 2);
}

// A lag beyond the catch-up limit is written off: only the limit is made good.
TEST(EnginePacing, LagBeyondTheLimitIsWrittenOff) {
    const auto samples = paced_steps(kRate, sim_s(1), 3'000'000'000, sim_s(8));
    EXPECT_EQ(samples.back().written_off_ns, 2'000'000'000);
    const auto first_behind =
        std::find_if(samples.begin(), samples.end(), [](const auto& s) { return s.lag_ns > 0; });
    ASSERT_NE(first_behind, samples.end());
    EXPECT_EQ(first_behind->lag_ns, 3'000'000'000);
    // The next step finds the lag cut to the limit, and takes its millisecond from the burst.
    EXPECT_EQ((first_behind + 1)->lag_ns, static_cast<std::int64_t>(kLimit - sim_ms(1)));
    EXPECT_LE(worst_excess_ns(samples, kRate), static_cast<double>(kBurst));
    EXPECT_EQ(samples.back().lag_ns, 0);
}

// The engine itself under a real stall: an event that keeps the CPU for 300 ms of wall time, with
// events every millisecond and outside input arriving throughout. Every step is seen, the stall shows
// as lag, and no stretch of wall time lets simulated time run faster than the rule allows.
std::vector<EnginePacingSample> g_samples;

void tick_every_ms() {
    engine_schedule_after(sim_ms(1), tick_every_ms);
}

TEST(EnginePacing, TheEngineKeepsTheRuleThroughAStallAndOutsideInput) {
    EngineConfig config;
    config.pacing = EnginePacing::Realtime;
    config.watchdog_seconds = 0;
    engine_configure(config);
    engine_power_on(idle_forever);
    engine_set_pacing_observer([](const EnginePacingSample& sample, void*) { g_samples.push_back(sample); },
                               nullptr);
    engine_schedule_after(0, tick_every_ms);
    engine_schedule_at(sim_ms(100), [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    std::atomic<bool> done{false};
    std::thread outside([&done] {
        while (!done) {
            engine_post([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    EXPECT_EQ(engine_run_for(sim_ms(600)), EngineRunResult::LimitReached);
    done = true;
    outside.join();
    ASSERT_GT(g_samples.size(), 500u);
    const auto worst = std::max_element(g_samples.begin(), g_samples.end(),
                                        [](const auto& a, const auto& b) { return a.lag_ns < b.lag_ns; });
    EXPECT_GE(worst->lag_ns, 299'000'000);
    EXPECT_LE(worst_excess_ns(g_samples, config.catch_up_rate),
              static_cast<double>(config.catch_up_burst) + 1e3);
    for (std::size_t i = 1; i < g_samples.size(); i++) {
        EXPECT_GE(g_samples[i].sim, g_samples[i - 1].sim);
        EXPECT_GE(g_samples[i].lag_ns, -1000) << "ahead of the wall clock at " << g_samples[i].sim;
    }
}

}  // namespace
