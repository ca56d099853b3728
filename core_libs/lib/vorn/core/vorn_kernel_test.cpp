/*
 * Tests for the vorn kernel helpers on a simulated chip. They measure delays in ticks and in
 * nanoseconds of simulated time, both while the scheduler runs and inside a critical section. They
 * also check the halt on a microsecond delay that is too long, and how the scheduler lock nests
 * and is restored.
 */
#include "core/kernel.h"

#include "core/critical.h"
#include "core/log_test_support.h"
#include "kernel/kernel.h"
#include "vorn_test_support.h"

namespace {

// Measured in ticks: 0 ms does not block, 1 ms blocks 2 ticks and 10 ms blocks 11 ticks.
TEST(VornKernel, DelayMsBlocksOneTickMoreThanAsked) {
    struct Case {
        std::uint32_t ms;
        std::uint32_t ticks;
    };
    const Case cases[] = {{0, 0}, {1, 2}, {10, 11}};
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        for (const Case& c : cases) {
            const std::uint32_t before = vorn_get_tick();
            vorn_delay_ms(c.ms);
            EXPECT_EQ(vorn_get_tick() - before, c.ticks) << c.ms << " ms";
        }
        done = true;
    });
    chip.run_until(done);
}

// A microsecond delay takes exactly 250000 ns of simulated time. Inside a critical section a
// millisecond delay cannot block, and it still takes exactly 3000000 ns.
TEST(VornKernel, DelaysSpinWhereBlockingIsImpossible) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        std::uint64_t before = kernel_time_ns();
        vorn_delay_us(250);
        EXPECT_EQ(kernel_time_ns() - before, 250000u);
        const __VornCriticalInfo info = __vorn_critical_enter();
        EXPECT_TRUE(vorn_kernel_is_irq_or_masked());
        before = kernel_time_ns();
        vorn_delay_ms(3);
        EXPECT_EQ(kernel_time_ns() - before, 3000000u);
        __vorn_critical_exit(info);
        EXPECT_FALSE(vorn_kernel_is_irq_or_masked());
        done = true;
    });
    chip.run_until(done);
}

// As the test name says, the cycle count no longer fits 32 bits: (UINT32_MAX / 180 + 1) * 180
// exceeds UINT32_MAX. The halt is reported from vorn_delay_us.
TEST(VornKernel, DelayUsWhoseCyclesOverflowHalts) {
    VornTestChip chip;
    chip.boot_task([] { vorn_delay_us(UINT32_MAX / 180 + 1); });
    chip.expect_halt("vorn_check failed");
    EXPECT_EQ(crash_site(), "vorn_delay_us");
}

// Lock returns the previous lock state: 0 at first, 1 when already locked. Restoring with the
// outer value 0 lets the scheduler run again, even though the inner lock was never restored
// separately. Restoring with 7 returns -1.
TEST(VornKernel, LockNestsAndRestores) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        EXPECT_TRUE(vorn_kernel_is_running());
        const std::int32_t outer = vorn_kernel_lock();
        EXPECT_EQ(outer, 0);
        EXPECT_FALSE(vorn_kernel_is_running());
        EXPECT_EQ(vorn_kernel_lock(), 1);
        EXPECT_EQ(vorn_kernel_restore_lock(outer), 0);
        EXPECT_TRUE(vorn_kernel_is_running());
        EXPECT_EQ(vorn_kernel_restore_lock(7), -1);
        done = true;
    });
    chip.run_until(done);
}

// The inner pair of a nested lock must leave the outer suspension as the only one.
TEST(VornKernel, NestedLockAndRestoreLeaveTheSchedulerRunning) {
    VornTestChip chip;
    bool done = false;
    // The initial value -2 matches none of the expected results, so a step that never ran fails
    // the checks.
    std::int32_t inner = -2, inner_restored = -2, outer_restored = -2;
    bool suspended_between = false, running_after = false;
    chip.boot_task([&] {
        const std::int32_t outer = vorn_kernel_lock();
        inner = vorn_kernel_lock();
        inner_restored = vorn_kernel_restore_lock(inner);
        suspended_between = !vorn_kernel_is_running();
        outer_restored = vorn_kernel_restore_lock(outer);
        running_after = vorn_kernel_is_running();
        // A leaked suspension would keep the test itself from ending.
        while (kernel_scheduler_state() == KernelSchedulerState::Suspended) kernel_resume_all();
        done = true;
    });
    chip.run_until(done);
    // Expected: the inner lock reports 1 and restoring it also reports 1, with the scheduler still
    // suspended. Restoring the outer value reports 0 and the scheduler runs again.
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(inner_restored, 1);
    EXPECT_TRUE(suspended_between);
    EXPECT_EQ(outer_restored, 0);
    EXPECT_TRUE(running_after);
}

}  // namespace
