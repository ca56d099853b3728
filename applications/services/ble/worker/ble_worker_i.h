// The worker's state, shared by its modules. Fields marked (worker) belong to the worker
// thread; `state_lock` guards what the service thread reads or changes too.
#pragma once

#include <cstdint>

#include "ble_worker.h"
#include "rsi_ble.h"
#include "service/ble_intercom_frame.h"

struct BleAdvertiseContext;
struct BleDebugCanary;
struct BleSecurityData;
struct VornEventFlag;
struct VornMessageQueue;
struct VornMutex;
struct VornSemaphore;
struct VornThread;
struct VornTimer;

enum BleWorkerEvent : std::uint32_t {
    BleWorkerEventStop = 0x1,
    BleWorkerEventConnect = 0x4,
    BleWorkerEventDisconnect = 0x8,
    BleWorkerEventPhyUpdate = 0x10,
    BleWorkerEventConnUpdate = 0x20,
    BleWorkerEventDataLength = 0x40,
    BleWorkerEventRemoteFeatures = 0x80,
    BleWorkerEventMoreData = 0x100,
    BleWorkerEventWrite = 0x200,
    BleWorkerEventMtu = 0x800,
    BleWorkerEventIndicationConfirmed = 0x1000,
    BleWorkerEventSmpResponse = 0x2000,
    BleWorkerEventEncryptionStarted = 0x4000,
    BleWorkerEventLtkRequest = 0x8000,
    BleWorkerEventSecurityKeys = 0x10000,
    BleWorkerEventSmpFailed = 0x20000,
    BleWorkerEventReconfigure = 0x40000,
    // The host's time to confirm a phone write ran out.
    BleWorkerEventReceiveTimeout = 0x80000,
    BleWorkerEventAll = 0xFFFFD,
};

// A handle of the GATT database and the characteristic behind it.
struct BleServiceEntry {
    std::uint16_t handle;
    BleServiceObject* service;
    std::uint16_t char_index;
};

// Every value and CCCD handle of the four services.
constexpr std::size_t kBleWorkerHandleMapSize = 24;
constexpr std::size_t kBleWorkerWriteQueueLength = 4;

struct BleWorker {
    VornThread* thread;
    VornEventFlag* events;
    VornSemaphore* receive_sem;     // held while a phone write waits for the host
    VornSemaphore* indication_sem;  // given when the phone confirms an indication
    VornTimer* retry_phy_timer;
    VornTimer* receive_timer;
    VornMutex* state_lock;
    VornMutex* rx_lock;     // the pending phone write and its answer
    VornMutex* event_lock;  // the event copies, between the event context and the worker
    VornMessageQueue* write_queue;
    std::uint8_t pairing_info_available;
    std::uint16_t rx_pending_handle;
    std::uint16_t tx_pending_handle;
    bool connected;
    BleDebugCanary* first_tx_pack_canary;
    BleDebugCanary* first_tx_method_canary;
    BleDebugCanary* indicate_error_canary;
    BleWorkerState state;
    std::uint16_t max_payload_size;
    std::uint8_t device_found;
    std::uint8_t conn_params_updated;
    char str_remote_address[kBleAddressTextSize];
    std::uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    // Event copies (event_lock).
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    rsi_bt_event_encryption_enabled_t encryption_event;
    rsi_bt_event_le_security_keys_t security_keys_event;
    std::uint8_t connect_address[RSI_DEV_ADDR_LEN];
    std::uint8_t disconnect_address[RSI_DEV_ADDR_LEN];
    // (worker) A phone write waiting for receive_sem, since `held_since`.
    bool write_held;
    rsi_ble_event_write_t held_write;
    std::uint32_t held_since;
    // (worker) Pairing progress of this connection.
    bool pairing_in_progress;
    bool ltk_replied;
    // The link is encrypted with the stored bond, or carried the bond just made.
    bool link_trusted;
    BleSecurityData* security_data;
    BleAdvertiseContext* advertise;
    BleServiceEntry service_dict[kBleWorkerHandleMapSize];
    std::size_t service_dict_count;
    BleWorkerConnectionChangedCallback on_connection_changed_cb;
    void* on_connection_changed_ctx;
    // The GAP name as last set, whole (advertising may carry it cut), to set up the stack again.
    char device_name[RSI_BLE_NAME_MAX + 1];
    // (service thread) A test tool holds the processor: no service goes into its database.
    bool stack_lent;
};

// The one worker; null before the first Init.
extern BleWorker* ble_worker;

// ble_worker_advertise.cpp
bool ble_worker_start_advertising(bool advertise_to_paired_only, BleSecurityData* key,
                                  BleAdvertiseContext* advertise);
bool ble_worker_stop_advertising(void);
void ble_worker_set_appearance(void);

// ble_worker_gatt.cpp (worker thread)
const BleServiceEntry* ble_worker_find_entry(std::uint16_t handle);
void ble_worker_handle_writes(BleWorker* worker);
void ble_worker_receive_timeout(BleWorker* worker);
// Releases every wait of the connection that ended.
void ble_worker_release_waits(BleWorker* worker);
// Whether values may travel over the current link (state_lock held by the caller).
bool ble_worker_link_allows_data(BleWorker* worker);
// Milliseconds the worker may sleep before a held write times out; VornWaitForever when none.
std::uint32_t ble_worker_next_deadline(BleWorker* worker);
