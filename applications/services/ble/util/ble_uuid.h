// UUIDs between the service tables' form and the radio stack's.
#pragma once

#include <cstdint>

#include "rsi_ble.h"
#include "service/ble_service_config.h"

// The stack's form of a table UUID (16-bit, or 128-bit in its written order).
uuid_t ble_uuid_from_table(const Char_UUID_t& uuid, std::uint8_t size);
// The stack's form of canonical bytes b0..b15.
uuid128_t ble_worker_prepare_128bit_uuid(const std::uint8_t canonical[16]);
// Same size and same value.
bool ble_compare_uuid(const uuid_t& a, const uuid_t& b);
