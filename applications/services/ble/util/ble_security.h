// The one bond this device keeps: the keys the radio stack reported while pairing, stored
// whole in the NVM store so the bond survives restarts, and the private-address set-up
// (local IRK, resolving list) that lets the bonded phone be recognised and filtered to.
#pragma once

#include <cstdint>

#include "rsi_ble.h"

struct __attribute__((packed)) BleSecurityData {
    rsi_bt_event_le_security_keys_t irk;    // from the security-keys event
    rsi_bt_event_encryption_enabled_t ltk;  // from the encryption-started event
};
static_assert(sizeof(BleSecurityData) == 116);

BleSecurityData* ble_security_alloc(void);
// Loads the record and sets up private addresses; true when a bond is present.
bool ble_security_init(BleSecurityData* record);
bool ble_security_load_data(BleSecurityData* record);
bool ble_security_save_data(BleSecurityData* record);
// Deletes the stored record and zeroes this one; the deletion's result.
bool ble_security_delete_data(BleSecurityData* record);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(BleSecurityData* record);
void ble_security_set_rpa_data(BleSecurityData* record, const rsi_bt_event_le_security_keys_t* keys);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(BleSecurityData* record);
void ble_security_set_pairing_data(BleSecurityData* record,
                                   const rsi_bt_event_encryption_enabled_t* encryption);
bool ble_security_pairing_present(BleSecurityData* record);
bool ble_security_key_is_present(const std::uint8_t* key, std::size_t size);
// Resolution of the bonded phone's private addresses on; off with a fresh local IRK.
bool ble_security_rpa_enable(BleSecurityData* record);
bool ble_security_rpa_disable(void);
