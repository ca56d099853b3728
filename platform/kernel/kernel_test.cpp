/*
 * Drives the simulated kernel from kernel_sim.h end to end. Each test builds a KernelSim, spawns
 * prioritised tasks and boots it with a callback that creates kernel objects. It then runs a span
 * of simulated time and compares the lines the tasks logged with an exact expected trace. log adds
 * a plain line, while log_at adds "@" and the simulated time in microseconds, so the traces also
 * check timing against a 1 ms tick (SimTime counts nanoseconds). Parameterised suites share one
 * body across mechanisms, timeout cases and misuses, with globals wherever an interrupt handler or
 * captureless lambda needs state.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_sim.h"

namespace {

using Trace = std::vector<std::string>;

// Interrupt line shared by every interrupt-raising test below; the BlockInInterrupt misuse case
// expects the halt message to name this line by number.
constexpr int kTestIrq = kEngineIrqFirst + 3;

// Raises the test interrupt line at `at`; the handler runs `isr` in interrupt context.
void raise_test_irq_at(SimTime at, void (*isr)(void*), void* context, std::uint8_t priority = 10) {
    // Handler, priority and enable are all set before the raise is scheduled, so the line is fully
    // armed when the scheduled event fires.
    engine_irq_set_handler(kTestIrq, isr, context);
    engine_irq_set_priority(kTestIrq, priority);
    engine_irq_enable(kTestIrq);
    // Needed because this helper is also called from inside a task (the BlockInInterrupt misuse
    // case), not only from the test body.
    EngineHostScope host;  // the test's own world side, called from its tasks
    // The lambda captures nothing and relies on the constant kTestIrq; at `at` the engine raises
    // the line and the ISR runs on top of whichever task holds the CPU.
    engine_schedule_at(at, [] { engine_irq_raise(kTestIrq); });
}

// ---------------------------------------------------------------------------------
// Preemption: whatever readies a more urgent task hands it the CPU at once, from a
// thread or from an interrupt.

enum class Mechanism { SemaphoreGive, QueueSend, Notify, EventGroupSet, StreamBufferSend };

// One object of each waitable kind, plus the task to notify, kept in the global g_objects so the
// function-pointer ISR signal_from_isr can reach them with a null context; the static blocks and
// arrays back the handles for their whole life.
struct Objects {
    StaticSemaphore_t semaphore_block;
    KernelSemaphoreHandle semaphore;
    StaticQueue_t queue_block;
    // Room for four int items, matching the length 4 passed at creation.
    std::uint8_t queue_storage[4 * sizeof(int)];
    KernelQueueHandle queue;
    StaticEventGroup_t group_block;
    KernelEventGroupHandle group;
    StaticStreamBuffer_t stream_block;
    std::uint8_t stream_storage[16];
    KernelStreamBufferHandle stream;
    // Set in each Preemption boot callback to the "high" task; only the Notify mechanism reads it.
    KernelTaskHandle waiter;
};

Objects g_objects;

// Must run in the boot callback before any task calls wait_on or a signal function, since those
// read the handles; the stream buffer gets trigger level 1 so a single byte wakes its reader.
void create_objects() {
    Objects& o = g_objects;
    o.semaphore = kernel_semaphore_create_binary_static(&o.semaphore_block);
    o.queue = kernel_queue_create_static(4, sizeof(int), o.queue_storage, &o.queue_block);
    o.group = kernel_event_group_create_static(&o.group_block);
    o.stream =
        kernel_stream_buffer_create_static(sizeof o.stream_storage, 1, o.stream_storage, &o.stream_block);
}

// Blocks forever on the chosen object and asserts the wake delivered what the signal side sends:
// one give, one int, a notify bit, bit 1 of the group or one byte; a failing ASSERT here returns
// only from this helper, not from the task lambda.
void wait_on(Mechanism mechanism) {
    Objects& o = g_objects;
    int item = 0;
    std::uint8_t byte = 0;
    switch (mechanism) {
        case Mechanism::SemaphoreGive:
            ASSERT_TRUE(kernel_semaphore_take(o.semaphore, kKernelWaitForever));
            break;
        case Mechanism::QueueSend:
            ASSERT_TRUE(kernel_queue_receive(o.queue, &item, kKernelWaitForever));
            break;
        case Mechanism::Notify:
            // Slot 0, nothing cleared on entry, all bits cleared on exit, value not read out.
            ASSERT_TRUE(kernel_task_notify_wait(0, 0, ~0u, nullptr, kKernelWaitForever));
            break;
        case Mechanism::EventGroupSet:
            // Waits for bit 1, clearing it on exit, in any-bit mode; the mask keeps the check to
            // the awaited bit.
            ASSERT_EQ(kernel_event_group_wait_bits(o.group, 1, true, false, kKernelWaitForever) & 1, 1u);
            break;
        case Mechanism::StreamBufferSend:
            ASSERT_EQ(kernel_stream_buffer_receive(o.stream, &byte, 1, kKernelWaitForever), 1u);
            break;
    }
}

// Signals exactly once; sends use a zero timeout so this call never blocks, and any switch to the
// waiter happens inside the call.
void signal_from_thread(Mechanism mechanism) {
    Objects& o = g_objects;
    int item = 1;
    std::uint8_t byte = 1;
    switch (mechanism) {
        case Mechanism::SemaphoreGive:
            kernel_semaphore_give(o.semaphore);
            break;
        case Mechanism::QueueSend:
            kernel_queue_send(o.queue, &item, 0);
            break;
        case Mechanism::Notify:
            kernel_task_notify(o.waiter, 0, 1, KernelNotifyAction::SetBits, nullptr);
            break;
        case Mechanism::EventGroupSet:
            kernel_event_group_set_bits(o.group, 1);
            break;
        case Mechanism::StreamBufferSend:
            kernel_stream_buffer_send(o.stream, &byte, 1, 0);
            break;
    }
}

// Chosen by the test before the interrupt is raised, because the handler receives only a null
// context.
Mechanism g_isr_mechanism;

// Runs in interrupt context: each *_from_isr call reports in woken whether it readied a task that
// should preempt, and kernel_yield_from_isr passes that on so the switch is taken as the interrupt
// returns.
void signal_from_isr(void*) {
    Objects& o = g_objects;
    bool woken = false;
    int item = 1;
    std::uint8_t byte = 1;
    switch (g_isr_mechanism) {
        case Mechanism::SemaphoreGive:
            kernel_semaphore_give_from_isr(o.semaphore, &woken);
            break;
        case Mechanism::QueueSend:
            kernel_queue_send_from_isr(o.queue, &item, &woken);
            break;
        case Mechanism::Notify:
            kernel_task_notify_from_isr(o.waiter, 0, 1, KernelNotifyAction::SetBits, nullptr, &woken);
            break;
        case Mechanism::EventGroupSet:
            kernel_event_group_set_bits_from_isr(o.group, 1, &woken);
            break;
        case Mechanism::StreamBufferSend:
            kernel_stream_buffer_send_from_isr(o.stream, &byte, 1, &woken);
            break;
    }
    kernel_yield_from_isr(woken);
}

class Preemption : public ::testing::TestWithParam<Mechanism> {};

// Indexed by the Mechanism value, so the entries must stay in the enum's order.
const char* const kMechanismNames[] = {"SemaphoreGive", "QueueSend", "Notify", "EventGroupSet",
                                       "StreamBufferSend"};

// Names each instantiated case after its mechanism.
std::string mechanism_name(const ::testing::TestParamInfo<Mechanism>& info) {
    return kMechanismNames[static_cast<int>(info.param)];
}

// Lets gtest print a failing parameter by name instead of as a raw enum value.
void PrintTo(Mechanism mechanism, std::ostream* out) {
    *out << kMechanismNames[static_cast<int>(mechanism)];
}

// "high" (20) runs first and blocks in wait_on; "low" (5) then signals, and the expected trace
// puts "high woke" between low's two lines, so the switch happened before the signalling call
// returned.
TEST_P(Preemption, FromAThreadHappensInsideTheSignallingCall) {
    KernelSim sim;
    sim.spawn("high", 20, [&] {
        wait_on(GetParam());
        sim.log("high woke");
    });
    sim.spawn("low", 5, [&] {
        sim.log("low signals");
        signal_from_thread(GetParam());
        sim.log("low continues");
    });
    // Objects and the waiter handle are set up here so they exist when high first runs wait_on.
    sim.boot([&] {
        create_objects();
        g_objects.waiter = sim.handle("high");
    });
    EXPECT_EQ(sim.run_for(sim_ms(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(sim.trace, (Trace{"low signals", "high woke", "low continues"}));
}

// low spins, so no thread-level signal occurs; the interrupt at 1500 us wakes high at exactly 1500
// us, and the expected "low spun@5000" shows the interruption did not stretch low's spin.
TEST_P(Preemption, FromAnInterruptHappensWhenTheInterruptReturns) {
    KernelSim sim;
    // Set before running because signal_from_isr reads the mechanism from this global.
    g_isr_mechanism = GetParam();
    sim.spawn("high", 20, [&] {
        wait_on(GetParam());
        sim.log_at("high woke");
    });
    sim.spawn("low", 5, [&] {
        kernel_spin_ns(sim_ms(5));  // busy: only an interrupt can get the waiter going
        sim.log_at("low spun");
    });
    sim.boot([&] {
        create_objects();
        g_objects.waiter = sim.handle("high");
    });
    raise_test_irq_at(sim_us(1500), signal_from_isr, nullptr);
    EXPECT_EQ(sim.run_for(sim_ms(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(sim.trace, (Trace{"high woke@1500", "low spun@5000"}));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, Preemption,
                         ::testing::Values(Mechanism::SemaphoreGive, Mechanism::QueueSend, Mechanism::Notify,
                                           Mechanism::EventGroupSet, Mechanism::StreamBufferSend),
                         mechanism_name);

// ---------------------------------------------------------------------------------
// Who runs next

TEST(KernelScheduling, WaitersWakeMostUrgentFirstThenOldestFirst) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle semaphore;
    // Builds one task body per name; the inner lambda copies name and refers to sim, and the
    // static semaphore outlives this call.
    auto waiter = [&](const char* name) {
        return [&sim, name] {
            kernel_semaphore_take(semaphore, kKernelWaitForever);
            sim.log(name);
        };
    };
    // Equal priorities queue up in the order they blocked; the late, more urgent one
    // still goes first.
    sim.spawn("a", 10, waiter("a"));
    sim.spawn("b", 10, waiter("b"));
    sim.spawn("c", 10, waiter("c"));
    // giver runs last at priority 5, after a, b and c have blocked in that order. "urgent" (12),
    // spawned from inside giver, must already be blocked before the gives, otherwise "a" would log
    // first. Each of the four gives wakes one waiter, which preempts giver and logs at once.
    sim.spawn("giver", 5, [&] {
        sim.spawn("urgent", 12, waiter("urgent"));
        for (int i = 0; i < 4; i++) kernel_semaphore_give(semaphore);
    });
    // Each waiter blocks at start, so the count begins at zero and only the four gives release
    // them.
    sim.boot([] { semaphore = kernel_semaphore_create_counting_static(4, 0, &block); });
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"urgent", "a", "b", "c"}));
}

TEST(KernelScheduling, EqualPrioritiesShareTheCpuByTickWhenBusy) {
    KernelSim sim;
    for (const char* name : {"x", "y"}) {
        // Worked timeline with 1 ms slices and spins that end at fixed simulated times. x runs 0
        // to 600 (x@600), then is sliced at 1000 in a spin due at 1200. y runs 1000 to 1600
        // (y@1600) and is sliced at 2000 in a spin due at 2200. x resumes past its deadline
        // (x@2000) and spins to 2600. y, past 2200, logs y@2600 and spins to 3200.
        sim.spawn(name, 10, [&sim, name] {
            for (int i = 0; i < 3; i++) {
                kernel_spin_ns(sim_us(600));
                sim.log_at(name);
            }
        });
    }
    sim.boot();
    sim.run_for(sim_ms(10));
    // x is sliced out at the 1 ms boundary inside its second spin; its deadline has
    // passed when it gets the CPU back at 2 ms, and so on.
    EXPECT_EQ(sim.trace, (Trace{"x@600", "y@1600", "x@2000", "x@2600", "y@2600", "y@3200"}));
}

// The give readies "high" without switching while the scheduler is suspended. The switch is taken
// inside kernel_resume_all, which returns true here, so "high" logs between low's two remaining
// lines.
TEST(KernelScheduling, SuspendingTheSchedulerDefersTheSwitchToResume) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle semaphore;
    sim.spawn("high", 20, [&] {
        kernel_semaphore_take(semaphore, kKernelWaitForever);
        sim.log("high");
    });
    sim.spawn("low", 5, [&] {
        kernel_suspend_all();
        kernel_semaphore_give(semaphore);
        sim.log("low still runs");
        const bool switched = kernel_resume_all();
        sim.log(switched ? "resume switched" : "resume did not switch");
    });
    sim.boot([] { semaphore = kernel_semaphore_create_binary_static(&block); });
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"low still runs", "high", "resume switched"}));
}

TEST(KernelScheduling, CriticalSectionHoldsAnInterruptUntilItEnds) {
    KernelSim sim;
    // Static so the captureless ISR lambda, converted to a plain function pointer, can reach sim.
    static KernelSim* self = &sim;
    sim.spawn("worker", 10, [&] {
        kernel_enter_critical();
        kernel_spin_ns(sim_ms(3));
        sim.log_at("leaving critical");
        kernel_exit_critical();
        sim.log_at("after critical");
    });
    sim.boot();
    // Raised at 1 ms inside worker's 3 ms critical section; the expected trace shows the handler
    // held until kernel_exit_critical at 3000 us, then run before worker's next statement.
    raise_test_irq_at(
        sim_ms(1), [](void*) { self->log_at("isr"); }, nullptr);
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"leaving critical@3000", "isr@3000", "after critical@3000"}));
}

TEST(KernelScheduling, InterruptAboveTheKernelLevelIsNotMaskedByCriticalSections) {
    KernelSim sim;
    static KernelSim* self = &sim;
    sim.spawn("worker", 10, [&] {
        kernel_enter_critical();
        kernel_spin_ns(sim_ms(3));
        kernel_exit_critical();
    });
    sim.boot();
    // A priority number one below kKernelSyscallPriority is more urgent than the level critical
    // sections mask, so the handler runs on time at 1000 us despite the critical section.
    raise_test_irq_at(
        sim_ms(1), [](void*) { self->log_at("urgent isr"); }, nullptr, kKernelSyscallPriority - 1);
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"urgent isr@1000"}));
}

TEST(KernelScheduling, PriorityInheritanceLetsTheHolderFinishBeforeAMiddleTask) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle mutex;
    // low takes the free mutex at 0 and spins to 2 ms. At tick 1, high (15) preempts and blocks on
    // the mutex, lifting low to 15 above middle (10), so low finishes its spin first. Giving the
    // mutex drops low to 5 and hands it to high; middle's 5 ms spin then runs before low's last
    // line.
    sim.spawn("low", 5, [&] {
        kernel_semaphore_take(mutex, kKernelWaitForever);
        kernel_spin_ns(sim_ms(2));  // high and middle wake meanwhile
        // With nullptr, kernel_task_get_priority reads the calling task's current, possibly
        // inherited, priority.
        sim.log("low holds at priority " + std::to_string(kernel_task_get_priority(nullptr)));
        kernel_semaphore_give(mutex);
        sim.log("low back at priority " + std::to_string(kernel_task_get_priority(nullptr)));
    });
    sim.spawn("middle", 10, [&] {
        kernel_task_delay(1);
        kernel_spin_ns(sim_ms(5));
        sim.log("middle done");
    });
    sim.spawn("high", 15, [&] {
        kernel_task_delay(1);
        kernel_semaphore_take(mutex, kKernelWaitForever);
        sim.log("high got the mutex");
        kernel_semaphore_give(mutex);
    });
    sim.boot([] { mutex = kernel_mutex_create_static(&block); });
    sim.run_for(sim_ms(20));
    EXPECT_EQ(sim.trace, (Trace{"low holds at priority 15", "high got the mutex", "middle done",
                                "low back at priority 5"}));
}

TEST(KernelScheduling, InheritedPriorityIsReturnedWhenTheWaiterTimesOut) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle mutex;
    // low spins to 1500 us holding the mutex. high blocks from 1000 us with a 2-tick timeout,
    // boosting low to 15. At 3000 us high gives up and low drops back to 5 though it still holds
    // the mutex. The spin runs on to 4500 us before the last log.
    sim.spawn("low", 5, [&] {
        kernel_semaphore_take(mutex, kKernelWaitForever);
        kernel_spin_ns(sim_us(1500));
        sim.log("boosted to " + std::to_string(kernel_task_get_priority(nullptr)));
        kernel_spin_ns(sim_ms(3));
        sim.log("after timeout " + std::to_string(kernel_task_get_priority(nullptr)));
        kernel_semaphore_give(mutex);
    });
    sim.spawn("high", 15, [&] {
        kernel_task_delay(1);
        EXPECT_FALSE(kernel_semaphore_take(mutex, 2));
        sim.log("high gave up");
    });
    sim.boot([] { mutex = kernel_mutex_create_static(&block); });
    sim.run_for(sim_ms(10));
    EXPECT_EQ(sim.trace, (Trace{"boosted to 15", "high gave up", "after timeout 5"}));
}

TEST(KernelScheduling, RecursiveMutexNeedsAsManyGivesAsTakes) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle mutex;
    // owner (10) takes twice and gives once, so the mutex stays held while it sleeps to 2000 us
    // and other (9) fails at 1000 us. The second give frees it, and a third give by the
    // no-longer-holder fails. other's zero-wait take then succeeds at 3000 us.
    sim.spawn("owner", 10, [&] {
        EXPECT_TRUE(kernel_mutex_take_recursive(mutex, 0));
        EXPECT_TRUE(kernel_mutex_take_recursive(mutex, 0));
        EXPECT_TRUE(kernel_mutex_give_recursive(mutex));
        kernel_task_delay(2);  // still held: the other task must fail
        EXPECT_TRUE(kernel_mutex_give_recursive(mutex));
        EXPECT_FALSE(kernel_mutex_give_recursive(mutex));
        kernel_task_delay(2);
    });
    sim.spawn("other", 9, [&] {
        kernel_task_delay(1);
        sim.log(kernel_mutex_take_recursive(mutex, 0) ? "taken while held" : "refused while held");
        kernel_task_delay(2);
        sim.log(kernel_mutex_take_recursive(mutex, 0) ? "taken when free" : "refused when free");
        // Releases the mutex taken just above; the result is not checked.
        kernel_mutex_give_recursive(mutex);
    });
    sim.boot([] { mutex = kernel_recursive_mutex_create_static(&block); });
    sim.run_for(sim_ms(10));
    EXPECT_EQ(sim.trace, (Trace{"refused while held", "taken when free"}));
}

// ---------------------------------------------------------------------------------
// Time

struct TimeoutCase {
    SimTime start;     // when the wait begins
    KernelTick ticks;  // the timeout
    SimTime expected;  // when it ends
};

class Timeouts : public ::testing::TestWithParam<TimeoutCase> {};

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.ticks << " ticks from " << c.start << " ns";
}

TEST_P(Timeouts, ExpireOnTickBoundaries) {
    KernelSim sim;
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle semaphore;
    const TimeoutCase c = GetParam();
    // The waiter spins to c.start, then waits on the empty binary semaphore; engine_now afterwards
    // gives the expiry in nanoseconds.
    sim.spawn("waiter", 10, [&] {
        kernel_spin_ns(c.start);
        EXPECT_FALSE(kernel_semaphore_take(semaphore, c.ticks));
        sim.log(std::to_string(engine_now()));
    });
    sim.boot([] { semaphore = kernel_semaphore_create_binary_static(&block); });
    sim.run_for(sim_ms(10));
    EXPECT_EQ(sim.trace, (Trace{std::to_string(c.expected)}));
}

// Every case fits one rule: n ticks from start end at the n-th tick boundary after the boundary at
// or before start. For example, 999 us plus 2 ticks ends at 2 ms, and 1 us plus 3 ticks at 3 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timeouts,
    ::testing::Values(TimeoutCase{sim_us(500), 1, sim_ms(1)},  // one tick begun mid-tick: the next boundary
                      TimeoutCase{sim_us(999), 2, sim_ms(2)},  // two ticks: at least one full millisecond
                      TimeoutCase{sim_ms(1), 1, sim_ms(2)},    // begun on a boundary: one full tick
                      TimeoutCase{sim_us(1), 3, sim_ms(3)}),
    [](const auto& info) {
        // SimTime counts nanoseconds, so dividing by 1000 yields names such as
        // Wait2TicksFrom999us.
        return "Wait" + std::to_string(info.param.ticks) + "TicksFrom" +
               std::to_string(info.param.start / 1000) + "us";
    });

TEST(KernelTime, DelayAndTickCountFollowSimulatedTime) {
    KernelSim sim;
    // The 300 us spin puts the delay mid-tick, yet 5 ticks still wake at tick 5, i.e. 5,000,000
    // ns, matching the timeout rule above.
    sim.spawn("sleeper", 10, [&] {
        kernel_spin_ns(sim_us(300));
        kernel_task_delay(5);
        sim.log("woke at tick " + std::to_string(kernel_get_tick_count()) + ", " +
                std::to_string(engine_now()));
    });
    sim.boot();
    sim.run_for(sim_ms(10));
    EXPECT_EQ(sim.trace, (Trace{"woke at tick 5, 5000000"}));
}

// ---------------------------------------------------------------------------------
// Objects

TEST(KernelNotifications, SlotsAreIndependentAndActionsCombine) {
    KernelSim sim;
    // target (10) runs first and blocks on slot 1. notifier (5) bumps slot 2 twice without waking
    // it, then sets 0x5 on slot 1, which wakes target at once. Target later blocks again on slot 1
    // with 0x5 still stored. notifier's 0x2 makes it 0x7, and clear-on-exit of 0x1 leaves 0x6.
    sim.spawn("target", 10, [&] {
        std::uint32_t value = 0;
        // Slot 1 collects bits, slot 2 counts; slot 0 stays untouched.
        EXPECT_TRUE(kernel_task_notify_wait(1, 0, 0, &value, kKernelWaitForever));
        sim.log("slot1 " + std::to_string(value));
        // Without clear, each take returns the count and then decrements it: 2, then 1, then 0;
        // the zero timeout makes the final 0 mean empty rather than a wait.
        EXPECT_EQ(kernel_task_notify_take(2, false, 0), 2u);
        EXPECT_EQ(kernel_task_notify_take(2, false, 0), 1u);
        EXPECT_EQ(kernel_task_notify_take(2, false, 0), 0u);
        // Slot 0 was never notified, so a zero-wait wait there fails.
        EXPECT_FALSE(kernel_task_notify_wait(0, 0, 0, &value, 0));
        // Clear-on-exit keeps the bits it is not asked to clear.
        EXPECT_TRUE(kernel_task_notify_wait(1, 0, 0x1, &value, kKernelWaitForever));
        sim.log("slot1 again " + std::to_string(value));
        // A clear mask of 0 changes nothing and returns the slot's current value, 0x6.
        EXPECT_EQ(kernel_task_notify_value_clear(nullptr, 1, 0), 0x6u);
    });
    sim.spawn("notifier", 5, [&] {
        KernelTaskHandle target = sim.handle("target");
        kernel_task_notify(target, 2, 0, KernelNotifyAction::Increment, nullptr);
        kernel_task_notify(target, 2, 0, KernelNotifyAction::Increment, nullptr);
        kernel_task_notify(target, 1, 0x5, KernelNotifyAction::SetBits, nullptr);
        kernel_task_notify(target, 1, 0x2, KernelNotifyAction::SetBits, nullptr);
        // A value still pending is not overwritten unless asked to.
        KernelTaskHandle self = kernel_task_get_current();
        // Self-notify on slot 0: the first set succeeds since nothing is pending, the second fails
        // because 9 is still pending, and overwrite succeeds, handing back the replaced 9.
        EXPECT_TRUE(kernel_task_notify(self, 0, 9, KernelNotifyAction::SetValueWithoutOverwrite, nullptr));
        EXPECT_FALSE(kernel_task_notify(self, 0, 8, KernelNotifyAction::SetValueWithoutOverwrite, nullptr));
        std::uint32_t previous = 0;
        EXPECT_TRUE(kernel_task_notify(self, 0, 7, KernelNotifyAction::SetValueWithOverwrite, &previous));
        EXPECT_EQ(previous, 9u);
        std::uint32_t value = 0;
        // Zero-timeout wait that consumes the pending 7 without blocking.
        EXPECT_TRUE(kernel_task_notify_wait(0, 0, 0, &value, 0));
        EXPECT_EQ(value, 7u);
    });
    sim.boot();
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"slot1 5", "slot1 again 7"}));
}

TEST(KernelQueues, FullAndEmptyTimeOutAfterTheirTicks) {
    KernelSim sim;
    static StaticQueue_t block;
    static std::uint8_t storage[sizeof(int)];
    static KernelQueueHandle queue;
    // One-slot queue. The second send fails at once, and the third waits 10 ticks from 0 and fails
    // at 10000 us. Peek leaves the item, so receive still gets 42. The empty receive then waits 3
    // ticks to 13000 us.
    sim.spawn("user", 10, [&] {
        int item = 42;
        EXPECT_TRUE(kernel_queue_send(queue, &item, 0));
        EXPECT_FALSE(kernel_queue_send(queue, &item, 0));
        EXPECT_FALSE(kernel_queue_send(queue, &item, 10));
        sim.log_at("send timed out");
        int out = 0;
        EXPECT_TRUE(kernel_queue_peek(queue, &out, 0));
        EXPECT_TRUE(kernel_queue_receive(queue, &out, 0));
        EXPECT_EQ(out, 42);
        EXPECT_FALSE(kernel_queue_receive(queue, &out, 3));
        sim.log_at("receive timed out");
    });
    sim.boot([] { queue = kernel_queue_create_static(1, sizeof(int), storage, &block); });
    sim.run_for(sim_ms(20));
    EXPECT_EQ(sim.trace, (Trace{"send timed out@10000", "receive timed out@13000"}));
}

TEST(KernelStreamBuffers, ReaderWakesOnlyAtTheTriggerLevel) {
    KernelSim sim;
    static StaticStreamBuffer_t block;
    static std::uint8_t storage[17];
    static KernelStreamBufferHandle stream;
    sim.spawn("reader", 20, [&] {
        std::uint8_t data[16];
        // reader (20) blocks first, asking for up to 16 bytes; with trigger level 4, three bytes
        // do not wake it, so the writer logs "sent 3@0" itself.
        const std::size_t n = kernel_stream_buffer_receive(stream, data, sizeof data, kKernelWaitForever);
        sim.log_at("read " + std::to_string(n));
    });
    sim.spawn("writer", 5, [&] {
        const std::uint8_t bytes[4] = {1, 2, 3, 4};
        kernel_stream_buffer_send(stream, bytes, 3, 0);
        sim.log_at("sent 3");
        kernel_task_delay(1);
        // This fourth byte reaches the trigger level at 1 ms; reader preempts inside the send and
        // takes all 4 before writer logs.
        kernel_stream_buffer_send(stream, bytes + 3, 1, 0);
        sim.log_at("sent 1 more");
    });
    sim.boot([] { stream = kernel_stream_buffer_create_static(sizeof storage, 4, storage, &block); });
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"sent 3@0", "read 4@1000", "sent 1 more@1000"}));
}

TEST(KernelStreamBuffers, SendWaitsForRoomThenWritesWhatFits) {
    KernelSim sim;
    static StaticStreamBuffer_t block;
    // Nine bytes of storage; the expected 6 then 2 show the buffer accepts eight bytes before it
    // counts as full.
    static std::uint8_t storage[9];
    static KernelStreamBufferHandle stream;
    sim.spawn("writer", 10, [&] {
        const std::uint8_t bytes[12] = {};
        EXPECT_EQ(kernel_stream_buffer_send(stream, bytes, 6, 0), 6u);
        // Six more do not fit: wait 2 ticks for room, then take what fits.
        EXPECT_EQ(kernel_stream_buffer_send(stream, bytes, 6, 2), 2u);
        // Logged at 2000 us: two ticks after the wait began at 0.
        sim.log_at("partial");
        // Reset is expected to succeed here and leave nothing readable.
        EXPECT_TRUE(kernel_stream_buffer_reset(stream));
        EXPECT_EQ(kernel_stream_buffer_bytes_available(stream), 0u);
    });
    sim.boot([] { stream = kernel_stream_buffer_create_static(sizeof storage, 1, storage, &block); });
    sim.run_for(sim_ms(5));
    EXPECT_EQ(sim.trace, (Trace{"partial@2000"}));
}

TEST(KernelEventGroups, WaitForAllAndClearOnExit) {
    KernelSim sim;
    static StaticEventGroup_t block;
    static KernelEventGroupHandle group;
    sim.spawn("waiter", 10, [&] {
        // Waits for both 0x1 and 0x2, clearing on exit. 0x1 at 0 is not enough; 0x6 at 1 ms
        // completes the pair. The call returns the bits before clearing, 7, and leaves 4.
        const std::uint32_t bits = kernel_event_group_wait_bits(group, 0x3, true, true, kKernelWaitForever);
        sim.log_at("got " + std::to_string(bits) + " left " +
                   std::to_string(kernel_event_group_get_bits(group)));
        // Any-bit wait for 0x8 that never arrives: it times out 2 ticks later at 3000 us and
        // returns the bits then set, 4.
        const std::uint32_t none = kernel_event_group_wait_bits(group, 0x8, false, false, 2);
        sim.log_at("timed out with " + std::to_string(none));
    });
    sim.spawn("setter", 5, [&] {
        kernel_event_group_set_bits(group, 0x1);
        kernel_task_delay(1);
        kernel_event_group_set_bits(group, 0x6);
    });
    sim.boot([] { group = kernel_event_group_create_static(&block); });
    sim.run_for(sim_ms(10));
    EXPECT_EQ(sim.trace, (Trace{"got 7 left 4@1000", "timed out with 4@3000"}));
}

// ---------------------------------------------------------------------------------
// Timers

TEST(KernelTimers, CommandsTakeEffectInQueueOrder) {
    KernelSim sim;
    static StaticTimer_t blocks[3];
    static KernelTimerHandle a, b, c;
    static KernelSim* self = &sim;
    // Captureless, so it converts to the timer callback type; each timer's ID is its name string,
    // logged at expiry.
    auto fired = [](KernelTimerHandle timer) {
        self->log_at(static_cast<const char*>(kernel_timer_get_id(timer)));
    };
    sim.spawn("controller", 10, [&] {
        // Because the timer task outranks this task, each command is handled before the next
        // statement. a is stopped before it can expire. b reloads every 2 ticks (2000, 4000, 6000
        // us). c, started at 0 with period 3, fires once at 3000 us. The 6500 us limit cuts off
        // b's 8000.
        kernel_timer_start(a, 0);
        kernel_timer_start(b, 0);
        kernel_timer_stop(a, 0);              // a never fires
        kernel_timer_change_period(c, 3, 0);  // also starts c
        kernel_timer_pend_function_call([](void*, std::uint32_t) { self->log_at("pended"); }, nullptr, 0, 0);
        sim.log_at("controller queued");
    });
    sim.boot([=] {
        // Arguments: name, period in ticks, auto-reload flag, ID, callback and block; const_cast
        // is needed because the ID slot is non-const.
        a = kernel_timer_create_static("a", 2, false, const_cast<char*>("a"), fired, &blocks[0]);
        b = kernel_timer_create_static("b", 2, true, const_cast<char*>("b"), fired, &blocks[1]);
        c = kernel_timer_create_static("c", 10, false, const_cast<char*>("c"), fired, &blocks[2]);
    });
    sim.run_for(sim_us(6500));
    // The timer task outranks the controller: each command runs as it is queued.
    EXPECT_EQ(sim.trace, (Trace{"pended@0", "controller queued@0", "b@2000", "c@3000", "b@4000", "b@6000"}));
}

TEST(KernelTimers, PeriodicTimerCatchesUpMissedPeriods) {
    KernelSim sim;
    static StaticTimer_t block;
    static KernelTimerHandle timer;
    static KernelSim* self = &sim;
    // hog (31) sits above the timer task, which gets the CPU only at 3500 us. Expiries due at
    // 1000, 2000 and 3000 us all run then, back to back. The next one stays on the original
    // schedule at 4000 us.
    sim.spawn("hog", 31, [&] {
        kernel_timer_start(timer, 0);
        kernel_spin_ns(sim_us(3500));  // above the timer task: it cannot run
    });
    sim.boot([] {
        timer = kernel_timer_create_static(
            "t", 1, true, nullptr, [](KernelTimerHandle) { self->log_at("t"); }, &block);
    });
    sim.run_for(sim_us(4500));
    EXPECT_EQ(sim.trace, (Trace{"t@3500", "t@3500", "t@3500", "t@4000"}));
}

// ---------------------------------------------------------------------------------
// Task control

TEST(KernelTasks, SuspendResumeDeleteAndStateQueries) {
    KernelSim sim;
    sim.spawn("worker", 10, [&] {
        for (;;) {
            sim.log_at("tick");
            kernel_task_delay(2);
        }
    });
    // boss delays to 3000 us, while worker sleeps until 4000 and so is Blocked. Suspended, worker
    // misses 4000 and 6000. Resumed at 8000 it is only Ready while boss runs. boss then sleeps one
    // tick, worker ticks at 8000 and sleeps to 10000, and boss deletes it at 9000.
    sim.spawn("boss", 12, [&] {
        KernelTaskHandle worker = sim.handle("worker");
        kernel_task_delay(3);
        EXPECT_EQ(kernel_task_get_state(worker), KernelTaskState::Blocked);
        kernel_task_suspend(worker);
        EXPECT_EQ(kernel_task_get_state(worker), KernelTaskState::Suspended);
        kernel_task_delay(5);
        kernel_task_resume(worker);
        EXPECT_EQ(kernel_task_get_state(worker), KernelTaskState::Ready);
        // For this query a null handle reports Invalid rather than meaning the calling task.
        EXPECT_EQ(kernel_task_get_state(nullptr), KernelTaskState::Invalid);
        EXPECT_EQ(kernel_task_get_state(kernel_task_get_current()), KernelTaskState::Running);
        kernel_task_delay(1);
        kernel_task_delete(worker);
        EXPECT_EQ(kernel_task_get_state(worker), KernelTaskState::Deleted);
        sim.log_at("deleted");
    });
    sim.boot();
    sim.run_for(sim_ms(20));
    EXPECT_EQ(sim.trace, (Trace{"tick@0", "tick@2000", "tick@8000", "deleted@9000"}));
}

TEST(KernelTasks, SnapshotListsEveryTaskWithCountersAndStackMarks) {
    KernelSim sim;
    std::vector<KernelTaskStatus> statuses;
    std::uint64_t total = 0;
    sim.spawn(
        "deep", 10,
        [&] {
            // Volatile writes across 8 KiB force deep's stack into use, so its high-water mark
            // must come out below shallow's.
            volatile char scratch[8 * 1024];
            for (auto& c : scratch) c = 1;
            kernel_task_delay(1000);
        },
        1024);
    sim.spawn(
        "shallow", 10, [&] { kernel_task_delay(1000); }, 1024);
    sim.spawn("observer", 5, [&] {
        kernel_task_delay(1);
        EngineHostScope host;
        // Sized from the task count first; the second resize trims to the number of entries the
        // snapshot actually filled, and total must come back non-zero.
        statuses.resize(kernel_get_task_count());
        statuses.resize(kernel_get_system_state(statuses.data(), statuses.size(), &total));
    });
    sim.boot();
    sim.run_for(sim_ms(5));
    ASSERT_EQ(statuses.size(), 5u);  // three of ours, the idle task and the timer task
    std::map<std::string, KernelTaskStatus> by_name;
    for (const auto& s : statuses) by_name[s.name] = s;
    // The idle and timer tasks appear under these names in the snapshot.
    ASSERT_TRUE(by_name.count("(-_-)") && by_name.count("TimersSrv"));
    EXPECT_EQ(by_name["(-_-)"].priority, 0u);
    EXPECT_EQ(by_name["TimersSrv"].priority, kKernelTimerTaskPriority);
    // observer took the snapshot itself, so it reports Running.
    EXPECT_EQ(by_name["observer"].state, KernelTaskState::Running);
    EXPECT_EQ(by_name["deep"].state, KernelTaskState::Blocked);
    EXPECT_LT(by_name["deep"].stack_high_water_mark, by_name["shallow"].stack_high_water_mark);
    EXPECT_LE(by_name["shallow"].stack_high_water_mark, 1024u);
    EXPECT_GT(total, 0u);
}

// ---------------------------------------------------------------------------------
// Halt and misuse

TEST(KernelHalt, StopsEveryThread) {
    KernelSim sim;
    sim.spawn("chatty", 10, [&] {
        for (;;) {
            sim.log_at("chatty");
            kernel_task_delay(2);
        }
    });
    // fatal (11) halts at 3 ms, so chatty logs only at 0 and 2000 us. Simulated time stays at 3
    // ms, and a second run_for reports Halted again without moving it.
    sim.spawn("fatal", 11, [&] {
        kernel_task_delay(3);
        kernel_halt("stop here");
    });
    sim.boot();
    EXPECT_EQ(sim.run_for(sim_ms(20)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "stop here");
    EXPECT_EQ(sim.run_for(sim_ms(20)), EngineRunResult::Halted);
    EXPECT_EQ(sim.trace, (Trace{"chatty@0", "chatty@2000"}));
    EXPECT_EQ(engine_now(), sim_ms(3));
}

// Order must match kMisuseNames, which misuse_name and PrintTo index by this value.
enum class Misuse {
    BlockInInterrupt,
    BlockInCriticalSection,
    BlockWithSchedulerSuspended,
    DeleteMutexHolder,
    PriorityAbove31,
    TaskFunctionReturns
};

struct MisuseCase {
    Misuse misuse;
    const char* expected;  // part of the halt message
};

class KernelMisuse : public ::testing::TestWithParam<MisuseCase> {};

const char* const kMisuseNames[] = {
    "BlockInInterrupt",  "BlockInCriticalSection", "BlockWithSchedulerSuspended",
    "DeleteMutexHolder", "PriorityAbove31",        "TaskFunctionReturns"};

std::string misuse_name(const ::testing::TestParamInfo<MisuseCase>& info) {
    return kMisuseNames[static_cast<int>(info.param.misuse)];
}

void PrintTo(const MisuseCase& c, std::ostream* out) {
    *out << kMisuseNames[static_cast<int>(c.misuse)];
}

// Globals so the captureless boot and ISR lambdas can use them; g_misuse_semaphore actually holds
// a mutex, created in boot.
StaticSemaphore_t g_misuse_block;
KernelSemaphoreHandle g_misuse_semaphore;
StaticSemaphore_t g_misuse_binary_block;
KernelSemaphoreHandle g_misuse_binary;

// Target for PriorityAbove31: if this task were created and ran, its halt message would lack the
// expected text and the case would fail.
void misuse_task(void*) {
    kernel_halt("the misuse did not halt");
}

TEST_P(KernelMisuse, HaltsWithAMessageNamingTheThread) {
    KernelSim sim;
    static StaticTask_t extra_tcb;
    // Shared by the two task-creating cases; only one runs per instance.
    static std::uint32_t extra_stack[256];
    const MisuseCase c = GetParam();
    // holder (9) runs while culprit (10) sleeps its first tick, so the mutex is already held when
    // culprit acts at 1 ms; every case must halt within 50 ms with the expected text in the
    // message.
    sim.spawn("holder", 9, [&] {
        kernel_semaphore_take(g_misuse_semaphore, kKernelWaitForever);
        kernel_task_delay(100);
    });
    sim.spawn("culprit", 10, [&] {
        kernel_task_delay(1);
        switch (c.misuse) {
            case Misuse::BlockInInterrupt:
                raise_test_irq_at(
                    sim_ms(2), [](void*) { kernel_semaphore_take(g_misuse_binary, 5); }, nullptr);
                kernel_spin_ns(sim_ms(5));
                break;
            case Misuse::BlockInCriticalSection:
                kernel_enter_critical();
                kernel_task_delay(1);
                break;
            case Misuse::BlockWithSchedulerSuspended:
                kernel_suspend_all();
                // holder has the mutex, so even a 1-tick take would have to block.
                kernel_semaphore_take(g_misuse_semaphore, 1);
                break;
            case Misuse::DeleteMutexHolder:
                kernel_task_delete(sim.handle("holder"));
                break;
            case Misuse::PriorityAbove31:
                kernel_task_create_static(misuse_task, "extra", 256, nullptr, 32, extra_stack, &extra_tcb);
                break;
            case Misuse::TaskFunctionReturns:
                // At priority 20 this task outranks culprit, so it runs at once and its function
                // returns.
                kernel_task_create_static([](void*) {}, "returner", 256, nullptr, 20, extra_stack,
                                          &extra_tcb);
                break;
        }
        kernel_task_delay(100);
    });
    sim.boot([] {
        g_misuse_semaphore = kernel_mutex_create_static(&g_misuse_block);
        g_misuse_binary = kernel_semaphore_create_binary_static(&g_misuse_binary_block);
    });
    EXPECT_EQ(sim.run_for(sim_ms(50)), EngineRunResult::Halted);
    EXPECT_NE(engine_halt_message().find(c.expected), std::string::npos) << engine_halt_message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelMisuse,
    ::testing::Values(
        MisuseCase{Misuse::BlockInInterrupt,
                   "would block in an interrupt (interrupt 19, thread \"culprit\")"},
        MisuseCase{Misuse::BlockInCriticalSection,
                   "would block inside a critical section (thread \"culprit\")"},
        MisuseCase{Misuse::BlockWithSchedulerSuspended,
                   "would block with the scheduler suspended (thread \"culprit\")"},
        MisuseCase{Misuse::DeleteMutexHolder,
                   "deleting task \"holder\" while it holds a mutex (thread \"culprit\")"},
        MisuseCase{Misuse::PriorityAbove31, "task \"extra\" created with priority 32 (31 is the highest)"},
        MisuseCase{Misuse::TaskFunctionReturns, "a task function returned (thread \"returner\")"}),
    misuse_name);

// An assert hook that misuses the kernel again (it reports through a lock it cannot
// take) must not recurse: the second misuse halts at once.
void misuse_again_hook(const char* detail) {
    kernel_task_delay(1);
}

TEST(KernelMisuseHook, MisuseInsideTheHookHaltsInsteadOfRecursing) {
    KernelSim sim;
    sim.spawn("culprit", 10, [] {
        // The hook is installed first. The delay below, with the scheduler suspended, is the first
        // misuse and calls the hook. The hook's own delay is then a second misuse.
        kernel_set_assert_hook(misuse_again_hook);
        kernel_suspend_all();
        kernel_task_delay(1);
    });
    sim.boot();
    EXPECT_EQ(sim.run_for(sim_ms(10)), EngineRunResult::Halted);
    // The expected halt text carries a "kernel: " prefix and names the offending call.
    EXPECT_EQ(engine_halt_message(),
              "kernel: kernel_task_delay would block with the scheduler suspended (thread \"culprit\")");
}

TEST(KernelWatchdog, NamesAThreadThatNeverBlocks) {
    // The threadsafe style re-executes the test binary for the child, so the simulator's threads
    // start fresh instead of being forked mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EngineConfig config;
            config.watchdog_seconds = 0.5;
            KernelSim sim(config);
            sim.spawn("busy-loop", 10, [] {
                // The volatile counter keeps the loop in place; it never calls the kernel, so
                // simulated time cannot advance and only the 0.5 s wall-clock watchdog ends the
                // run.
                volatile unsigned spins = 0;
                for (;;) spins = spins + 1;
            });
            sim.boot();
            sim.run_for(sim_ms(10));
        },
        ::testing::ExitedWithCode(125), "watchdog: thread \"busy-loop\" has kept the CPU");
}

// ---------------------------------------------------------------------------------
// Determinism and pacing

// Four tasks with random delays and a contended mutex; the trace is all that varies.
std::string run_random_scenario(std::uint64_t seed) {
    EngineConfig config;
    config.seed = seed;
    KernelSim sim(config);
    static StaticSemaphore_t block;
    static KernelSemaphoreHandle mutex;
    for (int t = 0; t < 4; t++) {
        const std::string name = "t" + std::to_string(t);
        // Priorities alternate 8, 9, 8, 9; if all four tasks finish their 20 rounds within 1 s,
        // the trace has 80 lines.
        sim.spawn(name, 8 + static_cast<KernelPriority>(t % 2), [&sim, name] {
            for (int i = 0; i < 20; i++) {
                // Delay and spin lengths both come from engine_random, which config.seed drives,
                // so the seed alone decides the interleaving.
                kernel_task_delay(static_cast<KernelTick>(engine_random().below(4)));
                kernel_semaphore_take(mutex, kKernelWaitForever);
                kernel_spin_ns(engine_random().below(sim_us(700)));
                sim.log_at(name);
                kernel_semaphore_give(mutex);
            }
        });
    }
    sim.boot([] { mutex = kernel_mutex_create_static(&block); });
    sim.run_for(sim_s(1));
    std::string joined;
    // One newline per line, so counting '\n' counts trace entries.
    for (const auto& line : sim.trace) joined += line + "\n";
    return joined;
}

// Each run needs a fresh power-on, so each happens in a child process.
std::string trace_in_child(std::uint64_t seed) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child closes the read end, writes the whole trace and uses _exit, reporting 0 only on a
    // complete write; _exit skips the exit handlers it inherited from the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string trace = run_random_scenario(seed);
        const ssize_t written = write(fds[1], trace.data(), trace.size());
        _exit(written == static_cast<ssize_t>(trace.size()) ? 0 : 1);
    }
    // The parent must drop its copy of the write end, or read would never see end-of-file after
    // the child exits.
    close(fds[1]);
    std::string trace;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) trace.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child; the status must show a normal exit with code 0.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return trace;
}

TEST(KernelDeterminism, SameSeedGivesTheSameTrace) {
    const std::string first = trace_in_child(11);
    const std::string second = trace_in_child(11);
    const std::string other = trace_in_child(12);
    // 4 tasks times 20 rounds gives 80 lines when every round completes.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 80);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(KernelPacing, RealTimeNeverRunsAheadOfTheWallClock) {
    EngineConfig config;
    config.pacing = EnginePacing::Realtime;
    KernelSim sim(config);
    std::vector<std::pair<SimTime, std::int64_t>> samples;  // simulated, wall (ns since start)
    const auto start = std::chrono::steady_clock::now();
    sim.spawn("sampler", 10, [&] {
        for (int i = 0; i < 10; i++) {
            // Each round advances simulated time by 20 ticks plus 3 ms, 23 ms, so ten rounds end
            // near 230 ms, inside the 300 ms run.
            kernel_task_delay(20);
            kernel_spin_ns(sim_ms(3));
            // The wall-clock read and vector push run as host-side work.
            EngineHostScope host;
            const auto wall = std::chrono::steady_clock::now() - start;
            samples.emplace_back(engine_now(),
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
        }
    });
    sim.boot();
    EXPECT_EQ(sim.run_for(sim_ms(300)), EngineRunResult::LimitReached);
    const auto total = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(samples.size(), 10u);
    // At every sample, simulated nanoseconds must not exceed wall nanoseconds since start.
    for (const auto& [simulated, wall] : samples) EXPECT_LE(static_cast<std::int64_t>(simulated), wall);
    // Realtime pacing must stretch 300 ms of simulated time over at least 300 ms of wall time.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(total).count(), 300);
}

}  // namespace
