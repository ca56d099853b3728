// Small helpers of the BLE service: address text, the first-packet log line, and the
// search of the stack's attribute table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rsi_ble.h"

// "AA:BB:CC:DD:EE:FF" from an address given least significant byte first; 18 bytes.
void ble_util_address_to_text(const std::uint8_t address[RSI_DEV_ADDR_LEN], char out[18]);
// "H[%04X] C[%d] S[%d]: %s" with line feeds, carriage returns and zero bytes escaped.
void ble_util_print_first_packet(std::uint16_t handle, std::size_t chunk, std::size_t size,
                                 const std::uint8_t* data);
// The value handle of the characteristic of type `uuid` among handles 1..last_handle.
bool ble_find_characteristic_value_handle_by_uuid(const uuid_t& uuid, std::uint16_t last_handle,
                                                  std::uint16_t* handle);
