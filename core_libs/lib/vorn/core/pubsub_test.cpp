/*
 * Drives the pubsub inside a simulated chip. Listeners append "name:message" to a shared trace,
 * which records the call order, and a second case shows that a foreign handle halts.
 */
#include "core/pubsub.h"

#include <string>
#include <vector>

#include "vorn_test_support.h"

namespace {

using Trace = std::vector<std::string>;

struct Listener {
    Trace* trace;
    std::string name;
};

void on_message(const void* message, void* context) {
    auto* listener = static_cast<Listener*>(context);
    EngineHostScope host;
    listener->trace->push_back(listener->name + ":" + static_cast<const char*>(message));
}

// Subscribing a then b gives the list b,a, so "1" yields b:1,a:1. Dropping a and adding c gives
// c,b, so "2" yields c:2,b:2. Dropping b leaves only c:3.
TEST(PubSub, NewestSubscriberIsCalledFirst) {
    VornTestChip chip;
    Trace trace;
    bool done = false;
    chip.boot([&] {
        VornPubSub* pubsub = vorn_pubsub_alloc();
        Listener a{&trace, "a"}, b{&trace, "b"}, c{&trace, "c"};
        VornPubSubSubscription* sa = vorn_pubsub_subscribe(pubsub, on_message, &a);
        VornPubSubSubscription* sb = vorn_pubsub_subscribe(pubsub, on_message, &b);
        vorn_pubsub_publish(pubsub, "1");
        vorn_pubsub_unsubscribe(pubsub, sa);
        vorn_pubsub_subscribe(pubsub, on_message, &c);
        vorn_pubsub_publish(pubsub, "2");
        vorn_pubsub_unsubscribe(pubsub, sb);
        vorn_pubsub_publish(pubsub, "3");
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(trace, (Trace{"b:1", "a:1", "c:2", "b:2", "c:3"}));
}

TEST(PubSub, UnsubscribingAnUnknownHandleHalts) {
    VornTestChip chip;
    chip.boot([] {
        VornPubSub* pubsub = vorn_pubsub_alloc();
        VornPubSub* other = vorn_pubsub_alloc();
        Trace trace;
        Listener l{&trace, "l"};
        VornPubSubSubscription* sub = vorn_pubsub_subscribe(other, on_message, &l);
        // sub lives in other's list, so the walk over pubsub's empty list finds nothing and
        // vorn_check(found) halts.
        vorn_pubsub_unsubscribe(pubsub, sub);
    });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
