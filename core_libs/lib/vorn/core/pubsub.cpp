/*
 * Keeps subscriptions in a singly linked list headed by the pubsub, each new one pushed at the
 * head, so publishing walks newest to oldest. One normal mutex guards the list. Subscribe,
 * unsubscribe and publish each take it, and publish keeps it for the whole walk while calling each
 * callback with the message and that subscriber's context.
 */
#include "core/pubsub.h"

#include "core/check.h"
#include "core/mutex.h"

struct VornPubSubSubscription {
    VornPubSubCallback callback;
    void* callback_context;
    VornPubSubSubscription* next;
};

struct VornPubSub {
    VornPubSubSubscription* items;
    VornMutex* mutex;
};

namespace {

// Waits without limit, and any status but Ok halts through vorn_check rather than running
// unlocked.
void pubsub_lock(VornPubSub* pubsub) {
    vorn_check(vorn_mutex_acquire(pubsub->mutex, VornWaitForever) == VornStatusOk);
}

void pubsub_unlock(VornPubSub* pubsub) {
    vorn_check(vorn_mutex_release(pubsub->mutex) == VornStatusOk);
}

}  // namespace

VornPubSub* vorn_pubsub_alloc(void) {
    auto* pubsub = new VornPubSub{};
    pubsub->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    return pubsub;
}

VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback,
                                              void* context) {
    vorn_check(pubsub);
    vorn_check(callback);
    auto* subscription = new VornPubSubSubscription{callback, context, nullptr};
    pubsub_lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription) {
    vorn_assert(pubsub);
    vorn_assert(subscription);
    pubsub_lock(pubsub);
    bool found = false;
    // Walks the address of each next pointer, so removing the head and removing an inner node are
    // the same single store.
    for (VornPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if (*link == subscription) {
            *link = subscription->next;
            found = true;
            break;
        }
    }
    pubsub_unlock(pubsub);
    // Checked after unlocking: a handle that is not in this list halts here, before it can be
    // deleted.
    vorn_check(found);
    delete subscription;
}

void vorn_pubsub_publish(VornPubSub* pubsub, const void* message) {
    vorn_check(pubsub);
    pubsub_lock(pubsub);
    for (VornPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    pubsub_unlock(pubsub);
}
