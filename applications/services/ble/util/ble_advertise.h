// The advertising payload: flags, appearance, maker, service class and the device name.
#pragma once

#include <cstddef>
#include <cstdint>

struct VornMutex;

constexpr std::size_t kBleAdvertiseDataMax = 31;
constexpr std::size_t kBleAdvertiseTemplateSize = 17;
// The longest name that fits; longer ones are cut to 11 characters and "...".
constexpr std::size_t kBleAdvertiseNameMax = 14;
// The one appearance of this device, advertised and in the GAP service alike (little-endian).
constexpr std::uint16_t kBleAppearance = 0x0880;
constexpr const char* kBleDefaultDeviceName = "ZORV Zoz";

struct BleAdvertiseContext {
    VornMutex* lock;
    std::size_t actual_size;
    std::uint8_t advertise_config[kBleAdvertiseDataMax];
};

BleAdvertiseContext* ble_advertise_alloc(void);
void ble_advertise_set_name(BleAdvertiseContext* context, const char* name);
// Gives the payload to the stack; false (logged) when it refused.
bool ble_advertise_refresh_data(BleAdvertiseContext* context);
void ble_advertise_print_data(BleAdvertiseContext* context);
// A copy of the payload under the lock; returns its size.
std::size_t ble_advertise_get_data(BleAdvertiseContext* context, std::uint8_t out[kBleAdvertiseDataMax]);
