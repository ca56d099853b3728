/*
 * Keeps the single bond record in memory and in the NVM store under one key, and sets up
 * private-address resolution from it. The record is the security-keys event and the encryption
 * event, packed as 116 bytes. Init loads the record, then installs its local IRK and adds the
 * bonded identity to the stack's resolving list. With no IRK stored, it installs a fresh random
 * one instead and leaves resolution off. Each NVM access opens the record, does one read, write or
 * delete of the whole struct and closes it again; failures are logged and returned as false, not
 * retried.
 */
#include "ble_security.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "nvm/nvm.h"
#include "vorn_hal_crypto.h"

namespace {

constexpr const char* kTag = "BleSecurity";
// The stack renews its private address this often, in seconds.
constexpr std::uint16_t kBleRpaTimeoutS = 900;
constexpr std::size_t kBleIrkSize = 16;

Nvm* open_nvm() {
    return static_cast<Nvm*>(vorn_record_open(kNvmRecord));
}

// The generated IRK goes only to the stack and is not written into any record, so a later load
// does not find it.
void ble_security_generate_and_set_irk() {
    std::uint8_t irk[kBleIrkSize];
    if (vorn_hal_crypto_gen_random_buf(irk, sizeof irk) != VornHalCryptoStatusOk) {
        VORN_LOG_W(kTag, "Failed to generate IRK");
        return;
    }
    const int32_t status = rsi_ble_set_local_irk_value(irk);
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to set generated IRK: %08lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

// A record whose local IRK has no nonzero byte counts as having none: a fresh IRK is installed and
// the resolving list is left untouched.
void ble_security_rpa_init(BleSecurityData* record) {
    if (!ble_security_key_is_present(record->irk.local_irk, sizeof record->irk.local_irk)) {
        ble_security_generate_and_set_irk();
        return;
    }
    const int32_t status = rsi_ble_set_local_irk_value(record->irk.local_irk);
    if (status != 0) {
        VORN_LOG_W(kTag, "Failed to set IRK: %08lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return;
    }
    if (ble_security_rpa_enable(record))
        VORN_LOG_I(kTag, "RPA init done");
    else
        VORN_LOG_W(kTag, "RPA init failed");
}

// Logs a status with a small tag number (1 to 3 here) naming the step that failed, and yields
// false so callers can return it directly.
bool failed_at(int line, int32_t status) {
    VORN_LOG_W(kTag, "line %d -> status: 0x%lx", line,
               static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    return false;
}

}  // namespace

BleSecurityData* ble_security_alloc(void) {
    return static_cast<BleSecurityData*>(std::calloc(1, sizeof(BleSecurityData)));
}

bool ble_security_init(BleSecurityData* record) {
    vorn_check(record != nullptr);
    // The load result is ignored. On failure the record keeps what it held, which is zero after
    // ble_security_alloc, so no bond is reported.
    ble_security_load_data(record);
    ble_security_rpa_init(record);
    return ble_security_pairing_present(record);
}

bool ble_security_load_data(BleSecurityData* record) {
    vorn_check(record != nullptr);
    Nvm* nvm = open_nvm();
    bool ok = false;
    std::size_t length = 0;
    // Only an entry of exactly sizeof(BleSecurityData), 116 bytes, is read; an entry of any other
    // size is refused whole.
    if (!nvm_exists(nvm, kNvmKeyBlePairing, &length)) {
        VORN_LOG_W(kTag, "Security data missing");
    } else if (length != sizeof(BleSecurityData)) {
        VORN_LOG_W(kTag, "Wrong entity size %d != %d", static_cast<int>(length),
                   static_cast<int>(sizeof(BleSecurityData)));
    } else {
        // Read aside, so a failed read leaves the record as it was.
        BleSecurityData loaded;
        ok = nvm_read(nvm, kNvmKeyBlePairing, &loaded, sizeof loaded);
        if (ok)
            std::memcpy(record, &loaded, sizeof loaded);
        else
            VORN_LOG_W(kTag, "Failed to read security data");
    }
    vorn_record_close(kNvmRecord);
    return ok;
}

bool ble_security_save_data(BleSecurityData* record) {
    vorn_check(record != nullptr);
    Nvm* nvm = open_nvm();
    const bool ok = nvm_write(nvm, kNvmKeyBlePairing, record, sizeof(BleSecurityData));
    vorn_record_close(kNvmRecord);
    return ok;
}

bool ble_security_delete_data(BleSecurityData* record) {
    vorn_check(record != nullptr);
    Nvm* nvm = open_nvm();
    const bool ok = nvm_delete(nvm, kNvmKeyBlePairing);
    vorn_record_close(kNvmRecord);
    // The in-memory record is zeroed even when the NVM delete fails, so the pairing looks absent
    // here until the next load.
    std::memset(record, 0, sizeof(BleSecurityData));
    return ok;
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(BleSecurityData* record) {
    vorn_check(record != nullptr);
    return &record->irk;
}

void ble_security_set_rpa_data(BleSecurityData* record, const rsi_bt_event_le_security_keys_t* keys) {
    vorn_check(record != nullptr && keys != nullptr);
    std::memcpy(&record->irk, keys, sizeof record->irk);
}

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(BleSecurityData* record) {
    vorn_check(record != nullptr);
    return &record->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* record,
                                   const rsi_bt_event_encryption_enabled_t* encryption) {
    vorn_check(record != nullptr && encryption != nullptr);
    std::memcpy(&record->ltk, encryption, sizeof record->ltk);
}

bool ble_security_pairing_present(BleSecurityData* record) {
    vorn_check(record != nullptr);
    return ble_security_key_is_present(record->ltk.localltk, sizeof record->ltk.localltk);
}

// Present means at least one nonzero byte; a size of 0 gives false.
bool ble_security_key_is_present(const std::uint8_t* key, std::size_t size) {
    for (std::size_t i = 0; i < size; i++)
        if (key[i] != 0) return true;
    return false;
}

bool ble_security_rpa_enable(BleSecurityData* record) {
    vorn_check(record != nullptr);
    std::uint8_t size = 0;
    // The size is only logged; it is not checked against the entries already in the list.
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if (status != 0) {
        VORN_LOG_W(kTag, "Failed to get resolving list size: 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return false;
    }
    VORN_LOG_I(kTag, "Resolving list size: %d", size);
    const rsi_bt_event_le_security_keys_t& keys = record->irk;
    // Adds the bonded identity address with both IRKs, letting the stack resolve the phone's
    // private addresses back to that identity.
    status = rsi_ble_resolvlist(RSI_BLE_ADD_TO_RESOLVE_LIST, keys.Identity_addr_type, keys.Identity_addr,
                                keys.remote_irk, keys.local_irk);
    if (status != 0) {
        VORN_LOG_W(kTag, "rsi_ble_resolvlist status: 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return false;
    }
    // Resolution on, with the stack renewing private addresses every 900 s.
    status = rsi_ble_set_addr_resolution_enable(1, kBleRpaTimeoutS);
    if (status != 0) return failed_at(1, status);
    status =
        rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, RSI_BLE_NETWORK_PRIVACY_MODE);
    if (status != 0) return failed_at(2, status);
    return true;
}

bool ble_security_rpa_disable(void) {
    // Undoes enable in reverse order: resolution off, the list cleared, then a new local IRK
    // replaces the old one.
    int32_t status = rsi_ble_set_addr_resolution_enable(0, kBleRpaTimeoutS);
    if (status != 0) return failed_at(3, status);
    const std::uint8_t zero[kBleIrkSize] = {};
    status = rsi_ble_resolvlist(RSI_BLE_CLEAR_RESOLVE_LIST, 0, zero, zero, zero);
    if (status != 0) {
        VORN_LOG_W(kTag, "Unable to clear resolvlist %08lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return false;
    }
    ble_security_generate_and_set_irk();
    VORN_LOG_I(kTag, "RPA disabled");
    return true;
}
