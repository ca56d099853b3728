/*
 * Runs event flags on a simulated chip. The boot task checks wait results across options and
 * timeouts, a second thread releases a waiter blocked forever, and setting bit 24 must halt the
 * chip.
 */
#include "core/event_flag.h"

#include "core/kernel.h"
#include "vorn_test_support.h"

namespace {

TEST(EventFlag, WaitResultsFollowOptionsAndTimeouts) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornEventFlag* flag = vorn_event_flag_alloc();
        EXPECT_EQ(vorn_event_flag_set(flag, 0x1), 0x1u);
        // Only 0x1 is set, so WaitAll on 0x3 fails: as Resource with a zero timeout, and as
        // Timeout after the full 7 ticks.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 0), VornFlagErrorResource);
        const std::uint32_t before = vorn_get_tick();
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 7), VornFlagErrorTimeout);
        EXPECT_EQ(vorn_get_tick() - before, 7u);
        // Any of the bits suffices; NoClear leaves them for the next waiter.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAny | VornFlagNoClear, 0), 0x1u);
        EXPECT_EQ(vorn_event_flag_set(flag, 0x2), 0x3u);
        // This WaitAll succeeds and clears both bits, so the WaitAny poll that follows finds
        // nothing.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 0), 0x3u);
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAny, 0), VornFlagErrorResource);
        EXPECT_EQ(vorn_event_flag_set(flag, 0x804), 0x804u);
        // Clear returns the bits from before it ran: 0x804 first, then 0x800 once 0x4 is gone.
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x4), 0x804u);
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x800), 0x800u);
        vorn_event_flag_free(flag);
        done = true;
    });
    chip.run_until(done);
}

TEST(EventFlag, WaiterIsReleasedBySetFromAnotherThread) {
    VornTestChip chip;
    VornEventFlag* flag = nullptr;
    bool done = false;
    chip.sim.spawn("Setter", 15, [&] {
        // The delay lets the boot task allocate the flag and start waiting before the set arrives.
        vorn_delay_tick(20);
        vorn_event_flag_set(flag, 0x10);
    });
    chip.boot_task([&] {
        flag = vorn_event_flag_alloc();
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x10, VornFlagWaitAny, VornWaitForever), 0x10u);
        EXPECT_GE(vorn_get_tick(), 20u);
        vorn_event_flag_free(flag);
        done = true;
    });
    chip.run_until(done);
}

TEST(EventFlag, Bit24Halts) {
    VornTestChip chip;
    chip.boot_task([] {
        VornEventFlag* flag = vorn_event_flag_alloc();
        // Bit 24 lies in the kernel's reserved top byte, so the set's range check stops the chip.
        vorn_event_flag_set(flag, 1u << 24);
    });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
