/*
 * Tests observable state in a simulated chip. It checks what each subscriber hears and when, that
 * get writes exactly item_size bytes, that a lock held too long halts a reader, and that releasing
 * without acquiring halts.
 */
#include "core/state.h"

#include <cstring>
#include <vector>

#include "vorn_test_support.h"

namespace {

struct Value {
    int number;
    char tag[3];
};

void on_value(const void* value, void* context) {
    auto* seen = static_cast<std::vector<int>*>(context);
    EngineHostScope host;
    seen->push_back(static_cast<const Value*>(value)->number);
}

TEST(State, SubscriberLearnsTheCurrentValueAtOnceAndEveryChange) {
    VornTestChip chip;
    std::vector<int> first, second;
    bool done = false;
    chip.boot([&] {
        VornState* state = vorn_state_alloc(sizeof(Value));
        static_cast<Value*>(vorn_state_acquire(state))->number = 1;
        vorn_state_release(state);
        // first hears 1 at once, then 2. second joins at 2 and hears 3, and first is gone before
        // 3.
        VornStateSub* sub1 = vorn_state_subscribe(state, on_value, &first);
        static_cast<Value*>(vorn_state_acquire(state))->number = 2;
        vorn_state_release(state);
        vorn_state_subscribe(state, on_value, &second);
        vorn_state_unsubscribe(sub1);
        static_cast<Value*>(vorn_state_acquire(state))->number = 3;
        vorn_state_release(state);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(first, (std::vector<int>{1, 2}));
    EXPECT_EQ(second, (std::vector<int>{2, 3}));
}

TEST(State, GetCopiesExactlyTheValue) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        VornState* state = vorn_state_alloc(sizeof(Value));
        Value* value = static_cast<Value*>(vorn_state_acquire(state));
        *value = Value{42, {'o', 'k', 0}};
        vorn_state_release(state);
        unsigned char out[sizeof(Value) + 4];
        // Filled with 0xAA so the four bytes past the Value show that get wrote nothing beyond
        // item_size.
        std::memset(out, 0xAA, sizeof out);
        vorn_state_get(state, out);
        Value copy;
        std::memcpy(&copy, out, sizeof copy);
        EXPECT_EQ(copy.number, 42);
        EXPECT_STREQ(copy.tag, "ok");
        for (std::size_t i = sizeof(Value); i < sizeof out; i++) EXPECT_EQ(out[i], 0xAA);
        done = true;
    });
    chip.run_until(done);
}

TEST(State, LockHeldPastFiveSecondsHalts) {
    VornTestChip chip;
    VornState* state = nullptr;
    chip.sim.spawn("Holder", 17, [&] {
        state = vorn_state_alloc(sizeof(int));
        vorn_state_acquire(state);
        // Keeps the lock for 6000, past the 5000 lock timeout a reader waits.
        kernel_task_delay(6000);
    });
    chip.boot([&] {
        Value out;
        // Copies item_size bytes, here sizeof(int), into out. It blocks on the held lock and halts
        // when the wait fails.
        vorn_state_get(state, &out);
    });
    chip.expect_halt("vorn_check failed");
    // The halt comes no earlier than 5000 simulated milliseconds.
    EXPECT_GE(engine_now(), sim_ms(5000));
}

TEST(State, ReleaseWithoutAcquireHalts) {
    VornTestChip chip;
    // The lock has no owner, so the owner check in release halts.
    chip.boot([] { vorn_state_release(vorn_state_alloc(sizeof(int))); });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
