/*
 * Checks the semaphore and mutex wrappers in a simulated chip. It covers the status a take or give
 * returns when it succeeds, finds nothing, times out or overfills, how a recursive mutex nests,
 * and how a mutex held by another task refuses.
 */
#include "core/semaphore.h"

#include "core/kernel.h"
#include "core/mutex.h"
#include "vorn_test_support.h"

namespace {

TEST(Semaphore, BinaryGivenOnceIsTakenOnceThenRefused) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornSemaphore* semaphore = vorn_semaphore_alloc(1, 1);
        EXPECT_EQ(vorn_semaphore_get_count(semaphore), 1u);
        // The count goes from 1 to 0. The next zero-timeout take finds nothing (ErrorResource) and
        // a 3-tick wait ends in ErrorTimeout.
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusOk);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 3), VornStatusErrorTimeout);
        EXPECT_EQ(vorn_semaphore_get_space(semaphore), 1u);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        // The count is back at its maximum of 1, so a second give fails.
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusErrorResource);
        vorn_semaphore_free(semaphore);
        done = true;
    });
    chip.run_until(done);
}

TEST(Semaphore, CountingKeepsItsMaximum) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornSemaphore* semaphore = vorn_semaphore_alloc(3, 1);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        // Starting at 1, two gives reach the maximum of 3 and the third is refused, leaving space
        // 0.
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusErrorResource);
        EXPECT_EQ(vorn_semaphore_get_count(semaphore), 3u);
        EXPECT_EQ(vorn_semaphore_get_space(semaphore), 0u);
        vorn_semaphore_free(semaphore);
        done = true;
    });
    chip.run_until(done);
}

TEST(Semaphore, InitialAboveMaximumHalts) {
    VornTestChip chip;
    // initial_count 2 exceeds max_count 1 and fails the alloc check.
    chip.boot_task([] { vorn_semaphore_alloc(1, 2); });
    chip.expect_halt("vorn_check failed");
}

TEST(Mutex, RecursiveNestsAndReportsItsOwner) {
    VornTestChip chip;
    bool done = false;
    chip.boot_task([&] {
        VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeRecursive);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        // Two acquires by the same task both succeed and leave it as owner, and the two releases
        // below clear the owner.
        EXPECT_EQ(vorn_mutex_get_owner(mutex), kernel_task_get_current());
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), nullptr);
        vorn_mutex_free(mutex);
        done = true;
    });
    chip.run_until(done);
}

TEST(Mutex, HeldByAnotherTimesOutAndReleaseByNonOwnerFails) {
    VornTestChip chip;
    VornMutex* mutex = nullptr;
    bool done = false;
    chip.sim.spawn("Holder", 17, [&] {
        mutex = vorn_mutex_alloc(VornMutexTypeNormal);
        EXPECT_EQ(vorn_mutex_acquire(mutex, VornWaitForever), VornStatusOk);
        // Holds the mutex for 50 ticks, longer than the 10-tick wait below.
        vorn_delay_tick(50);
    });
    chip.boot_task([&] {
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 10), VornStatusErrorTimeout);
        // The boot task never took the mutex, so releasing it fails.
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusErrorResource);
        done = true;
    });
    chip.run_until(done);
}

}  // namespace
