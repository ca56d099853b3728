// A first-hit logger: its callback runs on the first hit after each reset (HitOnce) or on
// every hit (HitAlways), so a per-connection event is logged once, not per packet.
#pragma once

#include <cstdint>

struct VornMutex;

enum BleCanaryType : std::uint8_t {
    BleCanaryTypeHitOnce = 0,
    BleCanaryTypeHitAlways = 1,
};

typedef void (*BleCanaryCallback)(const void* argument);

struct BleDebugCanary {
    bool state;
    BleCanaryType type;
    std::uint32_t hit_count;
    VornMutex* lock;
    BleCanaryCallback callback;
};

BleDebugCanary* ble_canary_alloc(BleCanaryType type, BleCanaryCallback callback);
// Calls the callback with `argument` when the canary fires; true then.
bool ble_canary_test(BleDebugCanary* canary, const void* argument);
void ble_canary_reset(BleDebugCanary* canary);
