// The port must be the one lwIP runs on: its core thread a kernel thread, its clock the
// kernel's tick in simulated time.
#include "lwip_glue.h"

#include <string>

#include "core/kernel.h"
#include "core/memmgr_heap.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vorn_test_support.h"
#include "kernel/kernel.h"
#include "lwip/memp.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"

namespace {

// Blocks until lwIP's core thread has run the init callback, which releases the semaphore passed
// to it as context. The test fails if the acquire times out at 1000. The semaphore is freed only
// after the acquire returns, since the callback still uses it until then.
void lwip_start() {
    VornSemaphore* started = vorn_semaphore_alloc(1, 0);
    tcpip_init([](void* context) { vorn_semaphore_release(static_cast<VornSemaphore*>(context)); }, started);
    ASSERT_EQ(vorn_semaphore_acquire(started, 1000), VornStatusOk);
    vorn_semaphore_free(started);
}

// Written on lwIP's core thread and read by the test thread only after `fired` is released, so the
// release orders the writes before the reads.
struct TimerProbe {
    std::string thread;
    std::uint32_t armed_tick = 0;
    std::uint32_t fired_tick = 0;
    std::uint32_t sys_now_at_fire = 0;
    VornSemaphore* fired = nullptr;
};

// The 123 ms delay before arming makes a clock that starts at zero fail the armed_tick check. A
// 5000 ms timeout that fires exactly 5000 ticks after arming shows that one kernel tick is one
// lwIP millisecond. A sys_now equal to the tick at firing shows that lwIP reads the kernel's tick.
TEST(LwipGlue, CoreThreadIsAKernelThreadAndItsTimersRunOnTheKernelsTicks) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        lwip_start();
        ASSERT_NE(lwip_glue_tcpip_thread(), nullptr);
        EXPECT_STREQ(vorn_thread_get_name(lwip_glue_tcpip_thread()), "LwipWorker");
        EXPECT_EQ(vorn_thread_get_stack_size(lwip_glue_tcpip_thread()), 2048u);

        TimerProbe probe;
        probe.fired = vorn_semaphore_alloc(1, 0);
        vorn_delay_ms(123);  // the clock must follow simulated time, not start at 0
        // The callback runs on the core thread, so the name it records is that thread's name, and
        // the timer is armed from there. The probe lives on this stack and stays valid because the
        // test waits on `fired` before leaving.
        ASSERT_EQ(tcpip_callback(
                      [](void* context) {
                          auto* p = static_cast<TimerProbe*>(context);
                          p->thread = kernel_task_get_name(kernel_task_get_current());
                          p->armed_tick = vorn_get_tick();
                          sys_timeout(
                              5000,
                              [](void* context) {
                                  auto* p = static_cast<TimerProbe*>(context);
                                  p->fired_tick = vorn_get_tick();
                                  p->sys_now_at_fire = sys_now();
                                  vorn_semaphore_release(p->fired);
                              },
                              p);
                      },
                      &probe),
                  ERR_OK);
        // 6000 leaves a margin over the 5000 ms timer, so only a timer that never fires fails
        // here.
        ASSERT_EQ(vorn_semaphore_acquire(probe.fired, 6000), VornStatusOk);
        EXPECT_EQ(probe.thread, "LwipWorker");
        EXPECT_GE(probe.armed_tick, 123u);
        EXPECT_EQ(probe.fired_tick - probe.armed_tick, 5000u);
        EXPECT_EQ(probe.sys_now_at_fire, probe.fired_tick);
        vorn_semaphore_free(probe.fired);
        done = true;
    });
    // The 30 s simulated limit covers the 123 ms delay plus the 5 s timer.
    chip.run_until(done, sim_s(30));
}

// With capacity 2, the third trypost gets ERR_MEM. A fetch that finds a message returns 1, and a
// null msg pointer drops that message. On the empty mailbox a fetch with timeout 10 returns
// SYS_ARCH_TIMEOUT after exactly 10 ticks and writes null to msg, which is why msg is preset to &b
// first.
TEST(LwipGlue, MailboxFetchTimesOutWithANullMessageAfterItsTimeout) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        sys_mbox_t mbox = nullptr;
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int a = 1;
        int b = 2;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &b), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_MEM);
        void* msg = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, &a);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 10), 1u);
        msg = &b;
        const std::uint32_t start = vorn_get_tick();
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 10), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(vorn_get_tick() - start, 10u);
        sys_mbox_free(&mbox);
        done = true;
    });
    chip.run_until(done);
}

// Initialising twice trips a vorn_check, and the chip halts with that message.
TEST(LwipGlue, SecondSysInitStopsTheChip) {
    VornTestChip chip;
    chip.boot([&] {
        sys_init();
        sys_init();
    });
    chip.expect_halt("vorn_check failed");
}

// Takes exactly `available` elements, so one more allocation is refused. err counts that single
// refusal, and max keeps the high-water mark after all elements are freed.
TEST(LwipGlue, APoolRunsDryAtItsSizeAndCountsTheRefusals) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        sys_init();
        const LwipGluePoolStats before = lwip_glue_pool_stats(MEMP_UDP_PCB);
        EXPECT_STREQ(before.name, "UDP_PCB");
        ASSERT_GT(before.available, 0u);
        std::vector<void*> taken;
        for (std::uint32_t i = 0; i < before.available; i++) {
            taken.push_back(memp_malloc(MEMP_UDP_PCB));
            EXPECT_NE(taken.back(), nullptr);
        }
        EXPECT_EQ(memp_malloc(MEMP_UDP_PCB), nullptr);
        const LwipGluePoolStats full = lwip_glue_pool_stats(MEMP_UDP_PCB);
        EXPECT_EQ(full.used, before.available);
        EXPECT_EQ(full.max, before.available);
        EXPECT_EQ(full.err, 1u);
        for (void* element : taken) memp_free(MEMP_UDP_PCB, element);
        EXPECT_EQ(lwip_glue_pool_stats(MEMP_UDP_PCB).used, 0u);
        EXPECT_EQ(lwip_glue_pool_stats(MEMP_UDP_PCB).max, before.available);
        done = true;
    });
    chip.run_until(done);
}

// 1514 bytes is a full Ethernet frame without its checksum (14-byte header + 1500). Since next is
// null, len covers the whole frame. The distance from the pbuf header to the payload's end must
// not exceed the usable size memmgr_heap reports for p's block.
TEST(LwipGlue, AFullSizeFrameFitsInTheHeapBlockOfItsPoolBuffer) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        sys_init();
        // One Ethernet frame in one pool buffer, as the Wi-Fi path receives it.
        pbuf* p = pbuf_alloc(PBUF_RAW, 1514, PBUF_POOL);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->next, nullptr);
        const auto* block = static_cast<const std::uint8_t*>(static_cast<void*>(p));
        const auto* end = static_cast<const std::uint8_t*>(p->payload) + p->len;
        EXPECT_LE(static_cast<std::size_t>(end - block), memmgr_heap_get_block_payload(p));
        pbuf_free(p);
        done = true;
    });
    chip.run_until(done);
}

}  // namespace
