// The fuzz harnesses' chip tells a designed stop from a finding: a stop on the input's own
// thread comes back as Halted and the next input runs; a stop on another thread, or heap
// an input lost, ends the process with a line naming it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/check.h"
#include "core/thread.h"
#include "fuzz_chip.h"

namespace {

int g_inputs_run = 0;
void* volatile g_lost = nullptr;

void nothing_to_set_up() {}

int g_set_ups = 0;
void count_set_up() {
    g_set_ups++;
}

// Input byte 0: what the input does.
enum Action : std::uint8_t { Return, Check, Crash, Leak, CheckOnAnotherThread };

std::int32_t failing_thread(void*) {
    vorn_check(false);
    return 0;
}

void act(const std::uint8_t* data, std::size_t size) {
    g_inputs_run++;
    switch (data[0]) {
        case Check:
            vorn_check(size == 0);
            break;
        case Crash:
            vorn_crash("Invalid IntercomMetaFrameType");
        case Leak:
            g_lost = malloc(8);
            break;
        case CheckOnAnotherThread: {
            VornThread* thread = vorn_thread_alloc_ex("Other", 1024, failing_thread, nullptr);
            vorn_thread_start(thread);
            vorn_thread_join(thread);
            break;
        }
        default:
            break;
    }
}

const FuzzChipHarness kHarness = {nothing_to_set_up, act};

FuzzChipOutcome run(Action action) {
    const std::uint8_t input[] = {action};
    return fuzz_chip_run(kHarness, input, sizeof input);
}

TEST(FuzzChip, StopsOnTheInputsThreadComeBackAsHaltedAndTheNextInputRuns) {
    EXPECT_EQ(run(Return), FuzzChipOutcome::Completed);
    EXPECT_EQ(run(Check), FuzzChipOutcome::Halted);
    EXPECT_EQ(run(Crash), FuzzChipOutcome::Halted);
    EXPECT_EQ(run(Return), FuzzChipOutcome::Completed);
    EXPECT_EQ(g_inputs_run, 4);
}

// Harnesses hand over their {setup, run} as a temporary, whose address differs from one input
// to the next: the set-up still runs once per process, or it would allocate its fixture again.
TEST(FuzzChip, ASetUpRunsOnceHoweverTheHarnessIsHandedOver) {
    const std::uint8_t input[] = {Return};
    const FuzzChipHarness first{count_set_up, act};
    const FuzzChipHarness second{count_set_up, act};
    for (const FuzzChipHarness* harness : {&first, &second, &first})
        EXPECT_EQ(fuzz_chip_run(*harness, input, sizeof input), FuzzChipOutcome::Completed);
    EXPECT_EQ(g_set_ups, 1);
    EXPECT_EQ(g_inputs_run, 3);
}

TEST(FuzzChipDeathTest, HeapLostByACompletedInputIsAFinding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run(Leak), "the input lost 16 bytes of the firmware heap");
}

TEST(FuzzChipDeathTest, AStopOnAnotherThreadIsAFinding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run(CheckOnAnotherThread), "the chip stopped outside the input's own thread");
}

}  // namespace
