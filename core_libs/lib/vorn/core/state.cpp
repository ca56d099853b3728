/*
 * Holds one fixed-size value behind a normal mutex, stored inline after the header, with
 * subscribers in a doubly linked list kept in subscription order. A writer calls acquire, edits
 * the value in place, then calls release, which runs every callback and only then unlocks. Get
 * copies the value under the same lock. Callbacks run with the lock held.
 */
#include "core/state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/check.h"
#include "core/mutex.h"

struct VornStateSub {
    VornState* state;
    VornStateCallback callback;
    void* context;
    // prev lets unsubscribe unlink a node without walking the list.
    VornStateSub* prev;
    VornStateSub* next;
};

struct VornState {
    VornMutex* mutex;
    VornStateSub* sub_head;
    VornStateSub* sub_tail;
    std::size_t item_size;
    // The value's bytes follow the header, aligned for any type, and alloc sizes the block as
    // sizeof(VornState) plus item_size.
    alignas(std::max_align_t) std::uint8_t item[];
};

namespace {

// A lock held this long means something is stuck: better a crash report than a hang.
constexpr std::uint32_t kVornStateLockTimeoutMs = 5000;

void state_lock(VornState* state) {
    // A wait that runs past the timeout fails the status and halts.
    vorn_check(vorn_mutex_acquire(state->mutex, kVornStateLockTimeoutMs) == VornStatusOk);
}

void state_unlock(VornState* state) {
    vorn_check(vorn_mutex_release(state->mutex) == VornStatusOk);
}

}  // namespace

VornState* vorn_state_alloc(std::size_t item_size) {
    vorn_check(item_size > 0);
    auto* state = new (std::malloc(sizeof(VornState) + item_size)) VornState{};
    state->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void* vorn_state_acquire(VornState* state) {
    vorn_check(state);
    state_lock(state);
    return state->item;
}

void vorn_state_release(VornState* state) {
    vorn_check(state);
    // Halts when nobody holds the lock, e.g. on a release without an acquire.
    vorn_check(vorn_mutex_get_owner(state->mutex) != nullptr);
    for (VornStateSub* sub = state->sub_head; sub; sub = sub->next) sub->callback(state->item, sub->context);
    state_unlock(state);
}

void vorn_state_get(VornState* state, void* out) {
    vorn_check(state);
    vorn_check(out);
    state_lock(state);
    std::memcpy(out, state->item, state->item_size);
    state_unlock(state);
}

VornStateSub* vorn_state_subscribe(VornState* state, VornStateCallback callback, void* context) {
    vorn_check(state);
    vorn_check(callback);
    auto* sub = new VornStateSub{state, callback, context, nullptr, nullptr};
    state_lock(state);
    sub->prev = state->sub_tail;
    if (state->sub_tail) {
        state->sub_tail->next = sub;
    } else {
        state->sub_head = sub;
    }
    state->sub_tail = sub;
    // The new subscriber hears the current value once, still under the lock, so no change can slip
    // in between joining and that first call.
    callback(state->item, context);
    state_unlock(state);
    return sub;
}

void vorn_state_unsubscribe(VornStateSub* sub) {
    vorn_check(sub);
    VornState* state = sub->state;
    state_lock(state);
    if (sub->prev) {
        sub->prev->next = sub->next;
    } else {
        state->sub_head = sub->next;
    }
    if (sub->next) {
        sub->next->prev = sub->prev;
    } else {
        state->sub_tail = sub->prev;
    }
    state_unlock(state);
    delete sub;
}
