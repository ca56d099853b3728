/*
 * Counts the hits of a debug canary under its own mutex. When a hit fires, the callback runs only
 * after the mutex is released, so a callback can reset or test the canary without waiting on
 * itself.
 */
#include "ble_canary.h"

#include <cstdlib>

#include "core/check.h"
#include "core/mutex.h"

BleDebugCanary* ble_canary_alloc(BleCanaryType type, BleCanaryCallback callback) {
    auto* canary = static_cast<BleDebugCanary*>(std::calloc(1, sizeof(BleDebugCanary)));
    canary->type = type;
    canary->callback = callback;
    canary->lock = vorn_mutex_alloc(VornMutexTypeNormal);
    return canary;
}

bool ble_canary_test(BleDebugCanary* canary, const void* argument) {
    vorn_check(canary != nullptr);
    vorn_check(vorn_mutex_acquire(canary->lock, VornWaitForever) == VornStatusOk);
    // HitOnce fires only while state is false; the first hit sets it, and only ble_canary_reset
    // clears it again.
    const bool hit = canary->type == BleCanaryTypeHitAlways || !canary->state;
    if (hit) {
        canary->state = true;
        canary->hit_count++;
    }
    vorn_mutex_release(canary->lock);
    if (hit && canary->callback) canary->callback(argument);
    return hit;
}

void ble_canary_reset(BleDebugCanary* canary) {
    vorn_check(canary != nullptr);
    vorn_check(vorn_mutex_acquire(canary->lock, VornWaitForever) == VornStatusOk);
    canary->state = false;
    vorn_mutex_release(canary->lock);
}
