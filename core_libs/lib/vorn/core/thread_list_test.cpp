/*
 * Runs the thread list on a simulated chip: one test takes three snapshots around a short worker
 * thread, checking the fields, the zero shares on the first snapshot, bounded shares on the second
 * and removal once the worker is reaped. The other test checks that reading one index past the end
 * halts on a failed check.
 */
#include "core/thread_list.h"

#include <string>

#include "core/kernel.h"
#include "core/thread.h"
#include "vorn_test_support.h"

namespace {

// Returns the first item with the exact name, or null when no task has it.
const VornThreadListItem* find(VornThreadList* list, const std::string& name) {
    for (std::size_t i = 0; i < vorn_thread_list_size(list); i++) {
        const VornThreadListItem* item = vorn_thread_list_get_at(list, i);
        if (name == item->name) return item;
    }
    return nullptr;
}

TEST(ThreadList, SecondSnapshotGivesCpuSharesAndDropsTasksThatAreGone) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        // Running on the Test thread, the worker inherits its appid, which the test expects to be
        // "driver".
        VornThread* worker = vorn_thread_alloc_ex(
            "Short", 2048,
            [](void*) -> std::int32_t {
                vorn_delay_tick(5);
                return 0;
            },
            nullptr);
        vorn_thread_start(worker);
        vorn_delay_tick(1);  // lets it run and block
        VornThreadList* list = vorn_thread_list_alloc();
        ASSERT_TRUE(vorn_thread_enumerate(list));
        const VornThreadListItem* short_item = find(list, "Short");
        ASSERT_NE(short_item, nullptr);
        EXPECT_EQ(short_item->stack_size, 2048u);
        EXPECT_LE(short_item->stack_min_free, 2048u);
        // The worker is inside its 5-tick delay, so the kernel reports it as Blocked.
        EXPECT_STREQ(short_item->state, "Blocked");
        EXPECT_STREQ(short_item->app_id, "driver");
        EXPECT_EQ(short_item->priority, VornThreadPriorityNormal);
        const VornThreadListItem* self = find(list, "Test");
        ASSERT_NE(self, nullptr);
        EXPECT_STREQ(self->state, "Running");
        // Kernel tasks not created through the thread API have no VornThread, so their appid reads
        // "system".
        EXPECT_STREQ(find(list, "TimersSrv")->app_id, "system");
        for (std::size_t i = 0; i < vorn_thread_list_size(list); i++) {
            EXPECT_EQ(vorn_thread_list_get_at(list, i)->cpu, 0.0f);  // nothing to compare with yet
        }

        // The second snapshot has earlier counters to compare with, so shares become nonzero and
        // sum to about 100 at most.
        vorn_delay_tick(2);
        ASSERT_TRUE(vorn_thread_enumerate(list));
        float total = 0;
        for (std::size_t i = 0; i < vorn_thread_list_size(list); i++)
            total += vorn_thread_list_get_at(list, i)->cpu;
        EXPECT_GT(find(list, "Test")->cpu, 0.0f);
        EXPECT_LE(total, 100.01f);
        EXPECT_EQ(vorn_thread_list_get_isr_time(list), 0.0f);

        // Join waits until the task has been deleted, so the next snapshot no longer sees "Short"
        // and its item is dropped.
        vorn_thread_join(worker);
        vorn_thread_free(worker);
        ASSERT_TRUE(vorn_thread_enumerate(list));
        EXPECT_EQ(find(list, "Short"), nullptr);
        EXPECT_NE(find(list, "Test"), nullptr);
        vorn_thread_list_free(list);
        done = true;
    });
    chip.run_until(done);
}

TEST(ThreadList, IndexPastTheEndHalts) {
    VornTestChip chip;
    chip.boot([] {
        VornThreadList* list = vorn_thread_list_alloc();
        vorn_thread_enumerate(list);
        // Index equal to the size is one past the end and fails the bounds check.
        vorn_thread_list_get_at(list, vorn_thread_list_size(list));
    });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
