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

// Lending the network processor to a test tool, which boots it with its own configuration
// and callbacks. Refused while BLE is enabled; while lent the host's Init and Enable are
// refused.
enum BleLendStatus : std::uint8_t {
    BleLendStatusOk = 0,
    BleLendStatusEnabled = 1,  // advertising or a phone connected: the host must disable BLE first
    BleLendStatusBusy = 2,     // another tool has it
};
// Any thread but the service's; waits for the service thread.
BleLendStatus ble_radio_lend(Ble* ble);
// Only after a lend that answered Ok. `restarted`: the processor was booted anew since the
// lend, so the service sets the stack up again (callbacks, name, GATT database) as it had it.
void ble_radio_return(Ble* ble, bool restarted);

// Service thread "BleSrv".
std::int32_t ble_srv(void* context);
