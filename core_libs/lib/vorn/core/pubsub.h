// Synchronous publish/subscribe: the publisher calls every subscriber, newest first,
// in its own thread with the pubsub's lock held.
#pragma once

struct VornPubSub;
struct VornPubSubSubscription;

typedef void (*VornPubSubCallback)(const void* message, void* context);

VornPubSub* vorn_pubsub_alloc(void);
VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback, void* context);
void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription);
// `message` is borrowed for the duration of the calls. Callbacks must not use this pubsub.
void vorn_pubsub_publish(VornPubSub* pubsub, const void* message);
