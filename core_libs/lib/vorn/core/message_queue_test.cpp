/*
 * Runs each case in a task booted on a VornTestChip and drives the chip until the task sets done,
 * or until the expected halt. The cases check that a full queue refuses at once or times out, that
 * counts follow puts, gets and reset, and that a zero count halts.
 */
#include "core/message_queue.h"

#include "core/kernel.h"

#include "vorn_test_support.h"

namespace {

TEST(MessageQueue, FullQueueOfOneRefusesAtOnceOrTimesOutAfterTheTimeout) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(std::uint32_t));
        const std::uint32_t value = 42;
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        EXPECT_EQ(vorn_message_queue_get_space(queue), 0u);
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusErrorResource);
        const std::uint32_t before = vorn_get_tick();
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 10), VornStatusErrorTimeout);
        // The blocking put must wait exactly its 10 ticks before giving up.
        EXPECT_EQ(vorn_get_tick() - before, 10u);
        std::uint32_t out = 0;
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 0), VornStatusOk);
        EXPECT_EQ(out, 42u);
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 5), VornStatusErrorTimeout);
        // A null message is rejected before the queue is touched, even though the queue has room
        // here.
        EXPECT_EQ(vorn_message_queue_put(queue, nullptr, 0), VornStatusErrorParameter);
        vorn_message_queue_free(queue);
        done = true;
    });
    chip.run_until(done);
}

TEST(MessageQueue, ResetEmptiesAndCountsFollowPutsAndGets) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornMessageQueue* queue = vorn_message_queue_alloc(3, 8);
        // Seven letters plus the terminator fill exactly the 8-byte message size.
        const char message[8] = "abcdefg";
        for (int i = 0; i < 2; i++) ASSERT_EQ(vorn_message_queue_put(queue, message, 0), VornStatusOk);
        EXPECT_EQ(vorn_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vorn_message_queue_get_space(queue), 1u);
        EXPECT_EQ(vorn_message_queue_reset(queue), VornStatusOk);
        EXPECT_EQ(vorn_message_queue_get_count(queue), 0u);
        EXPECT_EQ(vorn_message_queue_get_space(queue), 3u);
        vorn_message_queue_free(queue);
        done = true;
    });
    chip.run_until(done);
}

TEST(MessageQueue, ZeroSizedQueueHalts) {
    VornTestChip chip;
    // A zero count fails the alloc's vorn_check, so the task never finishes and the chip halts.
    chip.boot_task([] { vorn_message_queue_alloc(0, 4); });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
