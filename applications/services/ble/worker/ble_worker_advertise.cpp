// What a phone sees before it connects: advertising (open, or to the bonded phone only),
// the device name and the GAP appearance; and forgetting the bond.
#include <cstring>

#include "ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "util/ble_advertise.h"
#include "util/ble_security.h"
#include "util/ble_util.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr std::uint16_t kBleAdvIntervalMin = 0x0100;  // 160 ms
constexpr std::uint16_t kBleAdvIntervalMax = 0x0200;  // 320 ms
// The GAP service lies within these handles.
constexpr std::uint16_t kBleGapLastHandle = 30;

// Acquires with no timeout and stops the program through vorn_check if the mutex call reports
// anything but success; unlock below is its counterpart.
void lock(VornMutex* mutex) {
    vorn_check(vorn_mutex_acquire(mutex, VornWaitForever) == VornStatusOk);
}
void unlock(VornMutex* mutex) {
    vorn_check(vorn_mutex_release(mutex) == VornStatusOk);
}

}  // namespace

// Builds one connectable undirected advertising request on all channels. The accept list is always
// cleared first, so an earlier bonded-only run never filters an open one. For the paired phone
// only, that phone's identity address from the stored keys becomes the single accept-list entry,
// the list filters both scans and connections, and the own address type is resolvable private or
// random. Accept-list failures are only logged; only a failed start returns false.
bool ble_worker_start_advertising(bool advertise_to_paired_only, BleSecurityData* key,
                                  BleAdvertiseContext* advertise) {
    rsi_ble_req_adv_t record{};
    record.status = 1;
    record.adv_type = RSI_BLE_ADV_TYPE_CONNECTABLE_UNDIRECTED;
    record.adv_int_min = kBleAdvIntervalMin;
    record.adv_int_max = kBleAdvIntervalMax;
    record.adv_channel_map = RSI_BLE_ADV_CHANNEL_MAP_ALL;
    int32_t status = rsi_ble_clear_acceptlist();
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to clear accept list: 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    if (advertise_to_paired_only) {
        const rsi_bt_event_le_security_keys_t* keys = ble_security_get_rpa_data(key);
        status = rsi_ble_addto_acceptlist(keys->Identity_addr, keys->Identity_addr_type);
        if (status != 0)
            VORN_LOG_W(kTag, "Failed to add to accept list: 0x%08lx",
                       static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        record.filter_type = RSI_BLE_ADV_FILTER_ACCEPTLIST_BOTH;
        record.own_addr_type = RSI_BLE_OWN_ADDR_RPA_OR_RANDOM;
        record.direct_addr_type = keys->Identity_addr_type;
        std::memcpy(record.direct_addr, keys->Identity_addr, sizeof record.direct_addr);
    } else {
        record.filter_type = RSI_BLE_ADV_FILTER_ANY;
        record.own_addr_type = 0;
    }
    // The advertising data is refreshed from `advertise` just before the start request, so the
    // start carries the context's current content, such as a newly set name.
    ble_advertise_refresh_data(advertise);
    status = rsi_ble_start_advertising_with_values(&record);
    if (status != 0) {
        VORN_LOG_W(kTag, "Failed to start advertising, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return false;
    }
    VORN_LOG_I(kTag, "Start advertising...");
    return true;
}

// The connection flag and phone address are copied under state_lock, and the stack calls then run
// without the lock held. A connected phone is disconnected before advertising stops. Both failures
// are only logged, and the result is true in every case.
bool ble_worker_stop_advertising(void) {
    BleWorker* worker = ble_worker;
    lock(worker->state_lock);
    const bool connected = worker->connected;
    std::uint8_t address[RSI_DEV_ADDR_LEN];
    std::memcpy(address, worker->remote_dev_address, sizeof address);
    unlock(worker->state_lock);
    if (connected) {
        const int32_t status = rsi_ble_disconnect(address);
        if (status != 0)
            VORN_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx",
                       static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        else
            VORN_LOG_I(kTag, "Disconnected");
    }
    const int32_t status = rsi_ble_stop_advertising();
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to stop advertising, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    else
        VORN_LOG_I(kTag, "Stop advertising...");
    return true;
}

// Looks up the appearance characteristic's value handle within the first kBleGapLastHandle handles
// and writes kBleAppearance there as two bytes, low byte first. When the characteristic is not
// found, nothing is written.
void ble_worker_set_appearance(void) {
    uuid_t appearance{};
    appearance.size = 2;
    appearance.val.val16 = RSI_BLE_APPEARANCE_UUID;
    std::uint16_t handle = 0;
    if (!ble_find_characteristic_value_handle_by_uuid(appearance, kBleGapLastHandle, &handle)) return;
    // The same value the advertising data carries.
    const std::uint8_t value[2] = {kBleAppearance & 0xFF, kBleAppearance >> 8};
    const int32_t status = rsi_ble_set_local_att_value(handle, sizeof value, value);
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to set appearance: 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

// Advertising is stopped around the rename and resumed only when the state was Advertising on
// entry, so an idle or connected worker just takes the new name. The name goes to three places:
// the advertising context, the worker's device_name (at most one byte short of its size is copied)
// and the stack's local name.
void ble_worker_set_name(const char* name) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr && name != nullptr);
    const bool advertising = ble_worker_get_state() == BleWorkerStateAdvertising;
    if (advertising) ble_worker_stop_advertising();
    ble_advertise_set_name(worker->advertise, name);
    std::strncpy(worker->device_name, name, sizeof worker->device_name - 1);
    const int32_t status = rsi_bt_set_local_name(name);
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to set local name, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    // Open to every phone, also with a bond stored.
    if (advertising) ble_worker_start_advertising(false, worker->security_data, worker->advertise);
}

// Uses the same stop and resume pattern as renaming. Privacy is turned off, the stored keys are
// deleted, and pairing_info_available is cleared under state_lock, so ble_worker_link_allows_data
// stops demanding a trusted link. The flag is cleared even when deletion fails; the result only
// reports the deletion.
bool ble_worker_forget_pairing(void) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr);
    const bool advertising = ble_worker_get_state() == BleWorkerStateAdvertising;
    if (advertising) ble_worker_stop_advertising();
    ble_security_rpa_disable();
    const bool deleted = ble_security_delete_data(worker->security_data);
    lock(worker->state_lock);
    worker->pairing_info_available = 0;
    unlock(worker->state_lock);
    if (advertising) ble_worker_start_advertising(false, worker->security_data, worker->advertise);
    if (deleted) VORN_LOG_I(kTag, "Security data removed");
    return deleted;
}
