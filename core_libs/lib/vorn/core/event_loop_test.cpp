/*
 * Drives the event loop through its public API on a simulated chip. Each test body runs on a
 * booted thread that owns a fresh loop, its queues and its timers, while helper threads spawned on
 * the simulator act as producers or foreign callers. Callbacks append names to a shared trace,
 * often tagged with the tick offset from the loop's allocation, and the test compares that trace
 * once the chip has run to the end. A one-shot timer ends most runs, and each body unsubscribes
 * and frees what it created before the loop is freed. The misuse cases expect wrong calls to halt
 * on a failed check.
 */
#include "core/event_loop.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/message_queue.h"
#include "vorn_test_support.h"

namespace {

using Trace = std::vector<std::string>;

// What a test's callbacks share: the loop and the lines they record.
struct Fixture {
    // Set inside the booted thread; helper threads and callbacks reach it through this fixture by
    // reference.
    VornEventLoop* loop = nullptr;
    Trace trace;
    // Tick at loop allocation, which note_tick subtracts; where a test leaves it 0 the recorded
    // tick is absolute.
    std::uint32_t start_tick = 0;

    void note(const std::string& line) {
        EngineHostScope host;
        trace.push_back(line);
    }
    // Appends "@" and the elapsed ticks, so "tick" noted 250 ticks after start_tick becomes
    // "tick@250".
    void note_tick(const std::string& line) {
        note(line + "@" + std::to_string(vorn_get_tick() - start_tick));
    }
};

struct Subscriber {
    Fixture* fixture;
    std::string name;
    // Aggregate initialisation fills the fields in order, so Subscriber{&f, "edge", false} leaves
    // the queue undrained.
    bool drain = true;
    bool unsubscribe = false;
};

void on_queue(void* object, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    auto* queue = static_cast<VornMessageQueue*>(object);
    // Takes one message with zero wait; a level subscription is only called while the queue holds
    // one, so this get must succeed.
    if (subscriber->drain) {
        int message = 0;
        EXPECT_EQ(vorn_message_queue_get(queue, &message, 0), VornStatusOk);
    }
    // Unsubscribes from inside its own callback, before noting; the self-unsubscribe test relies
    // on this.
    if (subscriber->unsubscribe) vorn_event_loop_unsubscribe(subscriber->fixture->loop, queue);
    subscriber->fixture->note(subscriber->name);
}

void stop_loop(void* context) {
    vorn_event_loop_stop(static_cast<Fixture*>(context)->loop);
}

VornMessageQueue* queue_with(int count) {
    // Capacity 4, so count must stay within 4 for the zero-wait puts to succeed; the messages are
    // 0 to count-1.
    VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(int));
    for (int i = 0; i < count; i++) EXPECT_EQ(vorn_message_queue_put(queue, &i, 0), VornStatusOk);
    return queue;
}

// Runs the loop until a one-shot timer of `ticks` stops it.
void run_for_ticks(Fixture& f, std::uint32_t ticks) {
    // The stopper is the run's only way out here; it is freed after run returns, still on the
    // owner thread.
    VornEventLoopTimer* stopper =
        vorn_event_loop_timer_alloc(f.loop, stop_loop, VornEventLoopTimerTypeOnce, &f);
    vorn_event_loop_timer_start(stopper, ticks);
    vorn_event_loop_run(f.loop);
    vorn_event_loop_timer_free(stopper);
}

// A test thread with a fresh loop in `f.loop`, freed once the body is done.
class EventLoopTest : public ::testing::Test {
   protected:
    void run(const std::function<void()>& body) {
        bool done = false;
        // The body runs on the chip's booted thread and the loop is freed right after it, so each
        // body must release its subscriptions and timers first.
        chip.boot([&] {
            f.loop = vorn_event_loop_alloc();
            f.start_tick = vorn_get_tick();
            body();
            vorn_event_loop_free(f.loop);
            done = true;
        });
        // Blocks the test until the booted thread has set done.
        chip.run_until(done);
    }

    VornTestChip chip;
    Fixture f;
};

TEST_F(EventLoopTest, LevelSubscriptionsTakeTurnsUntilTheirQueuesAreEmpty) {
    run([&] {
        VornMessageQueue* a = queue_with(3);
        VornMessageQueue* b = queue_with(3);
        // Each call drains one message, so with three in each queue the expected trace alternates
        // a and b three times and then stops once both are empty, well before the 20-tick stopper.
        Subscriber sa{&f, "a"}, sb{&f, "b"};
        // Already holding messages: served without any further put.
        vorn_event_loop_subscribe_message_queue(f.loop, a, VornEventLoopEventIn, on_queue, &sa);
        vorn_event_loop_subscribe_message_queue(f.loop, b, VornEventLoopEventIn, on_queue, &sb);
        run_for_ticks(f, 20);
        vorn_event_loop_unsubscribe(f.loop, a);
        vorn_event_loop_unsubscribe(f.loop, b);
        vorn_message_queue_free(a);
        vorn_message_queue_free(b);
    });
    EXPECT_EQ(f.trace, (Trace{"a", "b", "a", "b", "a", "b"}));
}

TEST_F(EventLoopTest, EdgeSubscriptionGetsOneCallPerPutEvenWhenNotDrained) {
    VornMessageQueue* queue = nullptr;
    // Puts at ticks 10, 20 and 30; the queue pointer is read only after the first delay, by which
    // time the booted thread has allocated it.
    chip.sim.spawn("Producer", 15, [&] {
        for (int i = 0; i < 3; i++) {
            vorn_delay_tick(10);
            EXPECT_EQ(vorn_message_queue_put(queue, &i, 0), VornStatusOk);
        }
    });
    run([&] {
        queue = vorn_message_queue_alloc(4, sizeof(int));
        // drain is false, so the queue keeps every message; edge calls come only from the puts,
        // not from the queue being readable.
        Subscriber s{&f, "edge", false};
        vorn_event_loop_subscribe_message_queue(
            f.loop, queue, VornEventLoopEventIn | VornEventLoopEventFlagEdge,
            [](void* object, void* context) {
                on_queue(object, context);
                auto* sub = static_cast<Subscriber*>(context);
                sub->fixture->trace.back() +=
                    "@" + std::to_string(vorn_get_tick() - sub->fixture->start_tick);
            },
            &s);
        run_for_ticks(f, 100);
        // All three messages remain, so the three calls came from the three puts.
        EXPECT_EQ(vorn_message_queue_get_count(queue), 3u);
        vorn_event_loop_unsubscribe(f.loop, queue);
        vorn_message_queue_free(queue);
    });
    EXPECT_EQ(f.trace, (Trace{"edge@10", "edge@20", "edge@30"}));
}

TEST_F(EventLoopTest, OnceSubscriptionIsRemovedAfterItsFirstCall) {
    run([&] {
        VornMessageQueue* queue = queue_with(3);
        Subscriber s{&f, "once"};
        vorn_event_loop_subscribe_message_queue(
            f.loop, queue, VornEventLoopEventIn | VornEventLoopEventFlagOnce, on_queue, &s);
        // After one call the queue still holds 2 messages yet is no longer watched, so it can be
        // freed without unsubscribing.
        run_for_ticks(f, 10);
        EXPECT_FALSE(vorn_event_loop_is_subscribed(f.loop, queue));
        EXPECT_EQ(vorn_message_queue_get_count(queue), 2u);
        vorn_message_queue_free(queue);
    });
    EXPECT_EQ(f.trace, (Trace{"once"}));
}

TEST_F(EventLoopTest, UnsubscribingInsideItsOwnCallbackEndsTheCalls) {
    run([&] {
        VornMessageQueue* queue = queue_with(2);
        // drain false, unsubscribe true: the queue stays readable with 2 messages, so only the
        // removal ends the calls.
        Subscriber s{&f, "self", false, true};
        vorn_event_loop_subscribe_message_queue(f.loop, queue, VornEventLoopEventIn, on_queue, &s);
        run_for_ticks(f, 10);
        EXPECT_FALSE(vorn_event_loop_is_subscribed(f.loop, queue));
        // The queue is free to be watched again and to be freed.
        vorn_event_loop_subscribe_message_queue(f.loop, queue, VornEventLoopEventOut, on_queue, &s);
        vorn_event_loop_unsubscribe(f.loop, queue);
        vorn_message_queue_free(queue);
    });
    EXPECT_EQ(f.trace, (Trace{"self"}));
}

struct TimerProbe {
    Fixture* fixture;
    std::string name;
    VornEventLoopTimer* timer = nullptr;
    // With 0 the incremented call count never matches, so such a probe never stops the loop.
    int stop_after = 0;
    int calls = 0;
};

void on_timer(void* context) {
    auto* probe = static_cast<TimerProbe*>(context);
    probe->fixture->note_tick(probe->name);
    if (++probe->calls == probe->stop_after) vorn_event_loop_stop(probe->fixture->loop);
}

TEST_F(EventLoopTest, OneShotTimersDueTogetherFireInStartOrder) {
    run([&] {
        TimerProbe first{&f, "first"}, second{&f, "second"}, early{&f, "early"};
        // Allocated in an order different from the start order, so the trace shows that ties
        // follow start order.
        for (TimerProbe* p : {&second, &first, &early}) {
            p->timer = vorn_event_loop_timer_alloc(f.loop, on_timer, VornEventLoopTimerTypeOnce, p);
        }
        vorn_event_loop_timer_start(first.timer, 5);
        vorn_event_loop_timer_start(second.timer, 5);
        // early, due at 3, goes ahead of both; first and second share the deadline 5 and keep
        // their start order.
        vorn_event_loop_timer_start(early.timer, 3);
        run_for_ticks(f, 20);
        EXPECT_FALSE(vorn_event_loop_timer_is_running(first.timer));
        for (TimerProbe* p : {&first, &second, &early}) vorn_event_loop_timer_free(p->timer);
    });
    EXPECT_EQ(f.trace, (Trace{"early@3", "first@5", "second@5"}));
}

TEST_F(EventLoopTest, PeriodicTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    run([&] {
        TimerProbe periodic{&f, "tick", nullptr, 2};
        periodic.timer =
            vorn_event_loop_timer_alloc(f.loop, on_timer, VornEventLoopTimerTypePeriodic, &periodic);
        vorn_event_loop_timer_start(periodic.timer, 100);
        // The loop is kept busy for 250 ticks right after the timer started.
        vorn_event_loop_pend_callback(
            f.loop, [](void*) { vorn_delay_tick(250); }, nullptr);
        // The pending call blocks the loop for 250 ticks, so the firings due at 100 and 200 are
        // missed; at 250 one call is made and the start moves to 200, putting the next firing at
        // 300, whose second call stops the loop.
        vorn_event_loop_run(f.loop);
        // A periodic timer stays active after it fires.
        EXPECT_TRUE(vorn_event_loop_timer_is_running(periodic.timer));
        vorn_event_loop_timer_free(periodic.timer);
    });
    EXPECT_EQ(f.trace, (Trace{"tick@250", "tick@300"}));
}

TEST_F(EventLoopTest, TimerStoppedAndFreedInsideItsOwnCallbackFiresOnce) {
    run([&] {
        TimerProbe probe{&f, "gone"};
        probe.timer = vorn_event_loop_timer_alloc(
            f.loop,
            [](void* context) {
                auto* p = static_cast<TimerProbe*>(context);
                on_timer(p);
                // The free request replaces the stop, and the loop deletes the timer, so nothing
                // frees it after run_for_ticks.
                vorn_event_loop_timer_stop(p->timer);
                vorn_event_loop_timer_free(p->timer);
            },
            VornEventLoopTimerTypePeriodic, &probe);
        vorn_event_loop_timer_start(probe.timer, 10);
        // 50 ticks would cover five periods; only the firing at 10 is expected.
        run_for_ticks(f, 50);
    });
    EXPECT_EQ(f.trace, (Trace{"gone@10"}));
}

struct Restarter {
    TimerProbe probe;
    VornEventLoopTimer* target;
};

TEST_F(EventLoopTest, RestartingARunningTimerCountsFromTheLastStart) {
    run([&] {
        TimerProbe late{&f, "late"};
        late.timer = vorn_event_loop_timer_alloc(f.loop, on_timer, VornEventLoopTimerTypeOnce, &late);
        Restarter restarter{{&f, "restart"}, late.timer};
        restarter.probe.timer = vorn_event_loop_timer_alloc(
            f.loop,
            [](void* context) {
                auto* r = static_cast<Restarter*>(context);
                on_timer(&r->probe);
                // Restarted at tick 6, late counts its 10 ticks from there and fires at 16 instead
                // of 10.
                vorn_event_loop_timer_start(r->target, 10);
            },
            VornEventLoopTimerTypeOnce, &restarter);
        vorn_event_loop_timer_start(late.timer, 10);
        vorn_event_loop_timer_start(restarter.probe.timer, 6);
        run_for_ticks(f, 40);
        vorn_event_loop_timer_free(late.timer);
        vorn_event_loop_timer_free(restarter.probe.timer);
    });
    EXPECT_EQ(f.trace, (Trace{"restart@6", "late@16"}));
}

TEST_F(EventLoopTest, CustomEventsSetBeforeTheLoopWakesArriveInOneCall) {
    std::vector<std::uint32_t> delivered;
    run([&] {
        // Both bits are set before any callback exists and before the loop runs; they are expected
        // as one call with 1 | 2 = 3.
        vorn_event_loop_set_custom_event(f.loop, 1);
        vorn_event_loop_set_custom_event(f.loop, 2);
        vorn_event_loop_set_custom_event_callback(
            f.loop,
            [](std::uint32_t events, void* context) {
                auto* list = static_cast<std::vector<std::uint32_t>*>(context);
                EngineHostScope host;
                list->push_back(events);
            },
            &delivered);
        run_for_ticks(f, 10);
    });
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{3}));
}

TEST_F(EventLoopTest, DeferredCallsRunOldestFirstIncludingThoseTheyQueue) {
    run([&] {
        vorn_event_loop_pend_callback(
            f.loop,
            [](void* context) {
                auto* fx = static_cast<Fixture*>(context);
                fx->note("first");
                // Queued while the pending calls are being served, it lands behind "second", which
                // was already waiting.
                vorn_event_loop_pend_callback(
                    fx->loop, [](void* c) { static_cast<Fixture*>(c)->note("nested"); }, fx);
            },
            &f);
        vorn_event_loop_pend_callback(
            f.loop, [](void* context) { static_cast<Fixture*>(context)->note("second"); }, &f);
        run_for_ticks(f, 10);
    });
    EXPECT_EQ(f.trace, (Trace{"first", "second", "nested"}));
}

TEST(EventLoop, StopsOnRequestFromAnotherThreadOrOnTheExitSignal) {
    VornTestChip chip;
    Fixture f;
    bool done = false;
    // Stops the loop from another thread at tick 10.
    chip.sim.spawn("Stopper", 15, [&] {
        vorn_delay_tick(10);
        vorn_event_loop_stop(f.loop);
    });
    chip.boot([&] {
        f.loop = vorn_event_loop_alloc();
        vorn_event_loop_run(f.loop);
        // start_tick is never set in this test, so the tick recorded is absolute.
        f.note_tick("stopped");
        VornThread* self = vorn_thread_get_current();
        // The test expects Exit to be accepted and AboutToExit refused while the loop exists.
        EXPECT_TRUE(vorn_thread_signal(self, VornSignalExit, nullptr));
        EXPECT_FALSE(vorn_thread_signal(self, VornSignalAboutToExit, nullptr));
        vorn_event_loop_run(f.loop);  // the exit signal's stop ends this run at once
        f.note_tick("signalled");
        vorn_event_loop_free(f.loop);
        // Freeing the loop is expected to leave the thread with no signal callback.
        EXPECT_EQ(vorn_thread_get_signal_callback(self), nullptr);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(f.trace, (Trace{"stopped@10", "signalled@10"}));
}

struct EventLoopMisuse {
    const char* name;
    // Runs in the test thread; `chip` is not booted yet when `prepare` runs.
    void (*prepare)(VornTestChip& chip, Fixture& f);
    void (*misuse)(Fixture& f);
};

// Lets gtest print a case by its name.
void PrintTo(const EventLoopMisuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

const EventLoopMisuse kEventLoopMisuses[] = {
    {"FreeingAWatchedQueue", nullptr,
     [](Fixture& f) {
         VornMessageQueue* queue = queue_with(0);
         static Subscriber s{&f, "q"};
         vorn_event_loop_subscribe_message_queue(f.loop, queue, VornEventLoopEventIn, on_queue, &s);
         // Freeing a queue whose link still holds a subscription must halt.
         vorn_message_queue_free(queue);
     }},
    {"SubscribingAnObjectTwice", nullptr,
     [](Fixture& f) {
         VornMessageQueue* queue = queue_with(0);
         static Subscriber s{&f, "q"};
         vorn_event_loop_subscribe_message_queue(f.loop, queue, VornEventLoopEventIn, on_queue, &s);
         // A second subscription for the same object halts even for the other direction.
         vorn_event_loop_subscribe_message_queue(f.loop, queue, VornEventLoopEventOut, on_queue, &s);
     }},
    {"UseFromAForeignThread",
     [](VornTestChip& chip, Fixture& f) {
         // Spawned before boot, it calls into the loop at tick 5 while the owner thread is inside
         // run, which must halt.
         chip.sim.spawn("Foreign", 15, [&f] {
             vorn_delay_tick(5);
             vorn_event_loop_pend_callback(
                 f.loop, [](void*) {}, nullptr);
         });
     },
     [](Fixture& f) { vorn_event_loop_run(f.loop); }},
};

class EventLoopMisuseTest : public ::testing::TestWithParam<EventLoopMisuse> {};

TEST_P(EventLoopMisuseTest, Halts) {
    VornTestChip chip;
    Fixture f;
    // prepare is optional and runs before boot, so helpers it spawns exist when the chip starts.
    if (GetParam().prepare) GetParam().prepare(chip, f);
    chip.boot([&] {
        f.loop = vorn_event_loop_alloc();
        GetParam().misuse(f);
    });
    // Every case must end in a failed check.
    chip.expect_halt("vorn_check failed");
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopMisuseTest, ::testing::ValuesIn(kEventLoopMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
