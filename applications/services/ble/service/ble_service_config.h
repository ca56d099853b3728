// The four GATT services this chip offers, fixed at build time; their content comes from
// the host (each service's Init frame).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ble_intercom_frame.h"

struct BleServiceObject;

// A 16-bit UUID (little-endian in the first two bytes) or a 128-bit one in its written
// order, most significant byte first.
union Char_UUID_t {
    std::uint16_t Char_UUID_16;
    std::uint8_t Char_UUID_128[16];
};

enum BleCharProperty : std::uint8_t {
    BleCharPropertyRead = 0x02,
    BleCharPropertyWrite = 0x08,
    BleCharPropertyNotify = 0x10,
    BleCharPropertyIndicate = 0x20,
};

struct BleCharacteristicDescriptor {
    std::uint16_t intercom_index;
    Char_UUID_t uuid;
    std::uint8_t uuid_size;  // 2 or 16
    std::uint8_t char_properties;
    std::uint8_t initial_data_size;  // 0: no storage until the first value
    std::uint8_t security_permissions;
    const char* name;
};

enum BleServiceInitMethod : std::uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
};

typedef bool (*BleServiceHook)(BleServiceObject* service);

struct BleServiceDescriptor {
    Char_UUID_t uuid;
    std::uint8_t uuid_size;
    BleServiceIndex index;
    std::uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    // Content comes from the host on this chip: the hooks do nothing that matters.
    BleServiceHook init;
    BleServiceHook run;
};

extern const BleServiceDescriptor* const service_config[BleServiceIndexCount];

// The largest value an attribute holds, and so the cap of characteristics whose storage
// grows to their first value.
constexpr std::size_t kBleAttributeValueMax = 240;
