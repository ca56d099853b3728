// The BLE service: this chip as a BLE peripheral on the host's behalf. The host drives it
// over the Ble channel (initialise, advertise, rename, forget the bonded phone) and owns the
// content of the GATT characteristics; the worker talks to the radio.
#pragma once

#include <cstdint>

// Holds the service instance (`Ble`).
constexpr const char* kBleRecordName = "ble";

struct Ble;

// True while BLE advertises or a phone is connected, so the radio is in use; any thread.
bool ble_is_enabled(Ble* ble);

// Service thread "BleSrv".
std::int32_t ble_srv(void* context);
