// Observable state: a fixed-size value under a lock whose subscribers learn the current
// value at once on subscription and again on every change.
#pragma once

#include <cstddef>

struct VornState;
struct VornStateSub;

typedef void (*VornStateCallback)(const void* value, void* context);

VornState* vorn_state_alloc(std::size_t item_size);
// Locks the state and returns the value to change in place; release publishes it.
void* vorn_state_acquire(VornState* state);
// Calls every subscriber in subscription order, then unlocks.
void vorn_state_release(VornState* state);
// Copies the value (item_size bytes) to `out`.
void vorn_state_get(VornState* state, void* out);
VornStateSub* vorn_state_subscribe(VornState* state, VornStateCallback callback, void* context);
void vorn_state_unsubscribe(VornStateSub* sub);
