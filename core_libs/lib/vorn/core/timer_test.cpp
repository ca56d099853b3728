/*
 * Timer tests that run a task body on a simulated chip and record the tick of each firing. They
 * check periodic firing and stopping, restarting a running one-shot timer, and the halt when a
 * timer is started with VornWaitForever.
 */
#include "core/timer.h"

#include <vector>

#include "core/kernel.h"
#include "vorn_test_support.h"

namespace {

struct Fired {
    std::vector<std::uint32_t> ticks;
};

// Timer callback. It runs on the timer task and appends the current tick under an EngineHostScope.
void record_tick(void* context) {
    EngineHostScope host;
    static_cast<Fired*>(context)->ticks.push_back(vorn_get_tick());
}

// Period 10 from `start` fires at +10, +20 and +30. The stop at +35 means there is no firing at
// +40, even though 30 more ticks pass before the free.
TEST(Timer, PeriodicFiresEachPeriodUntilStopped) {
    VornTestChip chip;
    Fired fired;
    bool done = false;
    chip.boot_task([&] {
        VornTimer* timer = vorn_timer_alloc(record_tick, VornTimerTypePeriodic, &fired);
        const std::uint32_t start = vorn_get_tick();
        EXPECT_EQ(vorn_timer_start(timer, 10), VornStatusOk);
        vorn_delay_tick(35);
        EXPECT_EQ(vorn_timer_stop(timer), VornStatusOk);
        vorn_delay_tick(30);
        vorn_timer_free(timer);
        EngineHostScope host;
        EXPECT_EQ(fired.ticks, (std::vector<std::uint32_t>{start + 10, start + 20, start + 30}));
        done = true;
    });
    chip.run_until(done);
}

// The one-shot timer is restarted at +6, so it fires once at 6 + 10 = +16 and never at +10.
TEST(Timer, StartingARunningTimerRestartsItsPeriod) {
    VornTestChip chip;
    Fired fired;
    bool done = false;
    chip.boot_task([&] {
        VornTimer* timer = vorn_timer_alloc(record_tick, VornTimerTypeOnce, &fired);
        const std::uint32_t start = vorn_get_tick();
        vorn_timer_start(timer, 10);
        vorn_delay_tick(6);
        vorn_timer_start(timer, 10);
        vorn_delay_tick(30);
        vorn_timer_free(timer);
        EngineHostScope host;
        EXPECT_EQ(fired.ticks, (std::vector<std::uint32_t>{start + 16}));
        done = true;
    });
    chip.run_until(done);
}

// Starting with VornWaitForever as the period halts the chip.
TEST(Timer, StartWithWaitForeverHalts) {
    VornTestChip chip;
    chip.boot_task([] {
        VornTimer* timer = vorn_timer_alloc([](void*) {}, VornTimerTypeOnce, nullptr);
        vorn_timer_start(timer, VornWaitForever);
    });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
