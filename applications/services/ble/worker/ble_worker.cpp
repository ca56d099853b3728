// The worker: its creation, the stack's callbacks (copy and flag), and the worker thread
// that handles connections, link set-up and pairing.
#include "ble_worker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ble_worker_i.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/timer.h"
#include "service/ble_service_base.h"
#include "util/ble_advertise.h"
#include "util/ble_canary.h"
#include "util/ble_security.h"
#include "util/ble_util.h"

// The single worker. It is null until ble_worker_init, and the stack callbacks and timers reach
// the worker only through it.
BleWorker* ble_worker = nullptr;

namespace {

constexpr const char* kTag = "BleWorker";
constexpr std::uint32_t kBleWorkerStackSize = 3072;
// Default and upper limit of the per-packet payload; handle_mtu clamps the negotiated value into
// 20..237.
constexpr std::uint16_t kBleDefaultPayloadSize = 237;
// Delay before setphy is tried again after the stack refused it as disallowed.
constexpr std::uint32_t kBlePhyRetryMs = 500;
// Requested data length for rsi_ble_set_data_len, in octets and in microseconds.
constexpr std::uint16_t kBleDataLengthOctets = 251;
constexpr std::uint16_t kBleDataLengthTimeUs = 17040;
constexpr std::uint8_t kBlePhy2M = 2;

// Any failure to take or release a mutex stops the program through vorn_check.
void lock(VornMutex* mutex) {
    vorn_check(vorn_mutex_acquire(mutex, VornWaitForever) == VornStatusOk);
}
void unlock(VornMutex* mutex) {
    vorn_check(vorn_mutex_release(mutex) == VornStatusOk);
}

// Goes through the global, so it must not run before ble_worker_init publishes the worker.
void signal(std::uint32_t event) {
    vorn_event_flag_set(ble_worker->events, event);
}

// Copies `size` bytes of an event under the copy lock, then wakes the worker.
void copy_and_signal(void* to, const void* from, std::size_t size, std::uint32_t event) {
    // The worker reads these fields under the same lock. If a second event of a kind arrives
    // before the worker runs, it overwrites the first, and the flag, already set, wakes the worker
    // once for the latest copy.
    lock(ble_worker->event_lock);
    std::memcpy(to, from, size);
    unlock(ble_worker->event_lock);
    signal(event);
}

// ---------------------------------------------------------------------------------
// Stack callbacks: the network processor's event context.

void on_enhance_conn_status(rsi_ble_event_enhance_conn_status_t* event) {
    // Failed connection attempts are dropped here, so the worker sees only links that exist.
    if (event->status != 0) return;
    copy_and_signal(ble_worker->connect_address, event->dev_addr, RSI_DEV_ADDR_LEN, BleWorkerEventConnect);
}

void on_disconnect(rsi_ble_event_disconnect_t* event, std::uint16_t) {
    copy_and_signal(ble_worker->disconnect_address, event->dev_addr, RSI_DEV_ADDR_LEN,
                    BleWorkerEventDisconnect);
}

void on_phy_update(std::uint16_t, rsi_ble_event_phy_update_t* event) {
    copy_and_signal(&ble_worker->app_phy_update_complete, event, sizeof *event, BleWorkerEventPhyUpdate);
}

void on_data_length_update(std::uint16_t, rsi_ble_event_data_length_update_t* event) {
    copy_and_signal(&ble_worker->data_length_update, event, sizeof *event, BleWorkerEventDataLength);
}

void on_conn_update_complete(rsi_ble_event_conn_update_t* event, std::uint16_t) {
    copy_and_signal(&ble_worker->event_conn_update_complete, event, sizeof *event, BleWorkerEventConnUpdate);
}

void on_remote_conn_params_request(rsi_ble_event_remote_conn_param_req_t*, std::uint16_t status) {
    VORN_LOG_W(kTag, "rsi_ble_on_remote_conn_params_request: %04X", status);
}

void on_directed_adv_report(rsi_ble_event_directedadv_report_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_directed_adv_report_event");
}

void on_remote_features(rsi_ble_event_remote_features_t* event) {
    copy_and_signal(&ble_worker->remote_dev_feature, event, sizeof *event, BleWorkerEventRemoteFeatures);
}

// Only wakes the worker; there is no data to copy.
void on_more_data_request(rsi_ble_event_le_dev_buf_ind_t*) {
    signal(BleWorkerEventMoreData);
}

void on_write(std::uint16_t, rsi_ble_event_write_t* event) {
    // Writes queue up: one may wait for the host while the next arrives.
    if (vorn_message_queue_put(ble_worker->write_queue, event, 0) != VornStatusOk) {
        // The put's timeout of 0 never blocks the stack's context; when the queue is full, this
        // write is dropped and not retried.
        VORN_LOG_W(kTag, "Write to %04X lost: queue full", event->handle);
        return;
    }
    // The flag is set for each queued write, but the worker may wake on it only once, so the
    // queue, not the flag, counts the writes.
    signal(BleWorkerEventWrite);
}

void on_mtu(rsi_ble_event_mtu_t* event) {
    copy_and_signal(&ble_worker->app_ble_mtu_event, event, sizeof *event, BleWorkerEventMtu);
}

void on_indication_confirmation(std::uint16_t status, rsi_ble_set_att_resp_t*) {
    if (status != 0) VORN_LOG_W(kTag, "Indicate_CB: %d", status);
    // Signalled even when status reports an error, so the worker's check for a pending indication
    // runs either way.
    signal(BleWorkerEventIndicationConfirmed);
}

void on_char_services_response(std::uint16_t status, rsi_ble_resp_char_services_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_char_services_resp status: %04X", status);
}
void on_att_desc_response(std::uint16_t, rsi_ble_resp_att_descs_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_att_desc_resp_t");
}
void on_error_response(std::uint16_t status, rsi_ble_event_error_resp_t* event) {
    VORN_LOG_W(kTag, "Status: %04X, err: %04X, handle: %04X", status, event->error, event->handle);
}
void on_prepare_write(std::uint16_t status, rsi_ble_event_prepare_write_t*) {
    VORN_LOG_W(kTag, "Prep: %04X", status);
}
void on_execute_write(std::uint16_t status, rsi_ble_execute_write_t*) {
    VORN_LOG_W(kTag, "Exec: %04X", status);
}

void on_smp_response(rsi_bt_event_smp_resp_t* event) {
    copy_and_signal(&ble_worker->rsi_bt_event_smp_resp, event, sizeof *event, BleWorkerEventSmpResponse);
}

void on_encrypt_started(std::uint16_t, rsi_bt_event_encryption_enabled_t* event) {
    // Kept aside: the pairing store belongs to the worker thread.
    copy_and_signal(&ble_worker->encryption_event, event, sizeof *event, BleWorkerEventEncryptionStarted);
}

void on_le_ltk_request(rsi_bt_event_le_ltk_request_t* event) {
    copy_and_signal(&ble_worker->ble_ltk_req, event, sizeof *event, BleWorkerEventLtkRequest);
}

void on_le_security_keys(rsi_bt_event_le_security_keys_t* event) {
    copy_and_signal(&ble_worker->security_keys_event, event, sizeof *event, BleWorkerEventSecurityKeys);
}

// Only a flag; the worker restores the bond and disconnects.
void on_smp_failed(std::uint16_t, rsi_bt_event_smp_failed_t*) {
    signal(BleWorkerEventSmpFailed);
}

void on_smp_request(rsi_bt_event_smp_req_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_smp_request");
}
void on_smp_passkey(rsi_bt_event_smp_passkey_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_smp_passkey");
}
void on_sc_method(rsi_bt_event_sc_method_t*) {
    VORN_LOG_W(kTag, "rsi_ble_on_sc_method");
}
void on_cli_smp_response(rsi_bt_event_smp_resp_t*) {
    VORN_LOG_W(kTag, "ble_on_cli_smp_response_event");
}

void ble_worker_register_callbacks() {
    // Zero-initialised so that every callback not set here stays null in the structures handed to
    // the stack.
    rsi_ble_gap_callbacks_t gap{};
    gap.disconnect = on_disconnect;
    gap.phy_update = on_phy_update;
    gap.data_length_update = on_data_length_update;
    gap.enhance_conn_status = on_enhance_conn_status;
    gap.directed_adv_report = on_directed_adv_report;
    gap.conn_update_complete = on_conn_update_complete;
    gap.remote_conn_params_request = on_remote_conn_params_request;
    rsi_ble_gap_register_callbacks(&gap);

    rsi_ble_gap_extended_callbacks_t extended{};
    extended.remote_features = on_remote_features;
    extended.more_data_request = on_more_data_request;
    rsi_ble_gap_extended_register_callbacks(&extended);

    rsi_ble_smp_callbacks_t smp{};
    smp.smp_request = on_smp_request;
    smp.smp_response = on_smp_response;
    smp.smp_passkey = on_smp_passkey;
    smp.smp_failed = on_smp_failed;
    smp.encrypt_started = on_encrypt_started;
    smp.le_ltk_request = on_le_ltk_request;
    smp.le_security_keys = on_le_security_keys;
    smp.cli_smp_response = on_cli_smp_response;
    smp.sc_method = on_sc_method;
    rsi_ble_smp_register_callbacks(&smp);

    rsi_ble_gatt_callbacks_t gatt{};
    gatt.char_services_response = on_char_services_response;
    gatt.att_desc_response = on_att_desc_response;
    gatt.write = on_write;
    gatt.prepare_write = on_prepare_write;
    gatt.execute_write = on_execute_write;
    gatt.mtu = on_mtu;
    gatt.error_response = on_error_response;
    gatt.indication_confirmation = on_indication_confirmation;
    rsi_ble_gatt_register_callbacks(&gatt);
}

void on_retry_phy_timer(void*) {
    // Raises the data-length event again, so handle_data_length runs once more and retries setphy.
    signal(BleWorkerEventDataLength);
}

void on_receive_timer(void*) {
    // Runs in the timer's context; the receive timeout itself is handled on the worker thread.
    signal(BleWorkerEventReceiveTimeout);
}

// Callback of the first-packet canary: the argument given to ble_canary_test must point at a
// record laid out exactly as Chunk.
void log_first_packet(const void* argument) {
    struct Chunk {
        std::uint16_t handle;
        std::size_t number;
        std::size_t size;
        const std::uint8_t* data;
    };
    const auto* chunk = static_cast<const Chunk*>(argument);
    ble_util_print_first_packet(chunk->handle, chunk->number, chunk->size, chunk->data);
}

// ---------------------------------------------------------------------------------
// Worker thread

void report_connection(BleWorker* worker, bool connected) {
    // Address, callback and context are copied under the lock, and the callback runs after the
    // lock is released, so the callback may call worker functions that take state_lock.
    lock(worker->state_lock);
    char address[kBleAddressTextSize];
    std::memcpy(address, worker->str_remote_address, sizeof address);
    const BleWorkerConnectionChangedCallback callback = worker->on_connection_changed_cb;
    void* context = worker->on_connection_changed_ctx;
    unlock(worker->state_lock);
    callback(context, connected, address);
}

// A pairing that did not finish leaves the bond as it was before it began.
void restore_bond(BleWorker* worker) {
    // Only a pairing started by this worker is undone; with none in progress, the bond in memory
    // stays as it is.
    if (!worker->pairing_in_progress) return;
    worker->pairing_in_progress = false;
    // Zeroed first, so a failed or missing load leaves no keys and pairing_info_available then
    // becomes 0.
    std::memset(worker->security_data, 0, sizeof(BleSecurityData));
    ble_security_load_data(worker->security_data);
    lock(worker->state_lock);
    worker->pairing_info_available = ble_security_pairing_present(worker->security_data) ? 1 : 0;
    unlock(worker->state_lock);
    VORN_LOG_W(kTag, "Pairing not completed, bond state restored");
}

void handle_connect(BleWorker* worker) {
    // The connect address is copied out under event_lock before state_lock is taken, so the two
    // locks are never held together here.
    lock(worker->event_lock);
    std::uint8_t address[RSI_DEV_ADDR_LEN];
    std::memcpy(address, worker->connect_address, sizeof address);
    unlock(worker->event_lock);
    lock(worker->state_lock);
    std::memcpy(worker->remote_dev_address, address, sizeof address);
    ble_util_address_to_text(address, worker->str_remote_address);
    worker->state = BleWorkerStateConnected;
    worker->connected = true;
    worker->link_trusted = false;
    // Back to the default until this connection's MTU event sets it.
    worker->max_payload_size = kBleDefaultPayloadSize;
    unlock(worker->state_lock);
    // Kept outside state_lock; they are read and written by the worker thread's handlers.
    worker->pairing_in_progress = false;
    worker->ltk_replied = false;
    VORN_LOG_I(kTag, "Connected, str_remote_address : %s", worker->str_remote_address);
    // Reset so that each HitOnce canary fires once again on this connection.
    ble_canary_reset(worker->first_tx_pack_canary);
    ble_canary_reset(worker->first_tx_method_canary);
    ble_canary_reset(worker->indicate_error_canary);
}

// The link is gone: every wait it held is released and the phone's subscriptions end.
void drop_connection(BleWorker* worker) {
    // A pairing cut off by the disconnection is undone before the link state is cleared.
    restore_bond(worker);
    lock(worker->state_lock);
    worker->device_found = 0;
    worker->conn_params_updated = 0;
    worker->connected = false;
    worker->link_trusted = false;
    unlock(worker->state_lock);
    ble_worker_release_waits(worker);
    // Clears the CCCD value of every registered characteristic, so nothing is sent to the next
    // phone until it subscribes again.
    for (std::size_t i = 0; i < worker->service_dict_count; i++) {
        const BleServiceEntry& entry = worker->service_dict[i];
        ble_characteristic_set_cccd_value(&entry.service->chars[entry.char_index], 0);
    }
}

void handle_disconnect(BleWorker* worker) {
    lock(worker->state_lock);
    const bool connected = worker->connected;
    unlock(worker->state_lock);
    // A link the worker already let go when it stopped.
    if (!connected) return;
    VORN_LOG_I(kTag, "Disconnected, str_remote_address : %s", worker->str_remote_address);
    drop_connection(worker);
    lock(worker->state_lock);
    const bool bonded = worker->pairing_info_available != 0;
    unlock(worker->state_lock);
    // Advertising restarts with the bond state as it is after restore_bond, so an unfinished
    // pairing does not count as bonded.
    const bool advertising = ble_worker_start_advertising(bonded, worker->security_data, worker->advertise);
    lock(worker->state_lock);
    // A failed restart leaves the worker in the error state instead of advertising.
    worker->state = advertising ? BleWorkerStateAdvertising : BleWorkerStateError;
    std::memset(worker->str_remote_address, 0, sizeof worker->str_remote_address);
    std::memset(worker->remote_dev_address, 0, sizeof worker->remote_dev_address);
    unlock(worker->state_lock);
    // Reported last, after the address is cleared, so the callback receives an empty address.
    report_connection(worker, false);
}

bool peer_supports(BleWorker* worker, std::size_t byte, std::uint8_t mask) {
    lock(worker->event_lock);
    // byte indexes the remote feature bytes and mask picks the bit; the copy is read under
    // event_lock because the stack's callback writes the same field.
    const bool supported = (worker->remote_dev_feature.remote_features[byte] & mask) != 0;
    unlock(worker->event_lock);
    return supported;
}

void handle_data_length(BleWorker* worker) {
    // Reached from the stack's data-length event, from reconfigure when the peer lacks the bit it
    // checks, and from the retry timer; a peer without this bit keeps its current PHY.
    if (!peer_supports(worker, 1, 0x01)) {
        VORN_LOG_W(kTag, "[BLEWorkerEvtDataLengthChange] 2M Phy not supported");
        return;
    }
    VORN_LOG_I(kTag, "[BLEWorkerEvtDataLengthChange] rsi_ble_setphy");
    const int32_t status = rsi_ble_setphy(worker->remote_dev_address, kBlePhy2M, kBlePhy2M, 0);
    if (status == 0) {
        lock(worker->event_lock);
        // Copied under event_lock because the stack's data-length callback writes the same field.
        const rsi_ble_event_data_length_update_t length = worker->data_length_update;
        unlock(worker->event_lock);
        VORN_LOG_I(
            kTag, "PHY set done max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
            length.MaxTxOctets, length.MaxTxTime, length.MaxRxOctets, length.MaxRxTime);
    } else if (status == RSI_ERROR_BLE_CMD_DISALLOWED) {
        // Only a disallowed command is retried, after 500 ms through the one-shot retry timer; any
        // other error ends the attempt.
        VORN_LOG_W(kTag, "Retry setphy");
        vorn_timer_start(worker->retry_phy_timer, kBlePhyRetryMs);
    } else {
        VORN_LOG_W(kTag, "Failed to set phy, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    }
}

void handle_reconfigure(BleWorker* worker) {
    // First step of link set-up once the link is trusted: it asks for a longer data length if the
    // peer has the feature bit, and otherwise goes straight to the PHY step.
    if (!peer_supports(worker, 0, 0x20)) {
        signal(BleWorkerEventDataLength);
        return;
    }
    VORN_LOG_I(kTag, "[BLEWorkerReconfigure] rsi_ble_set_data_len");
    const int32_t status =
        rsi_ble_set_data_len(worker->remote_dev_address, kBleDataLengthOctets, kBleDataLengthTimeUs);
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to set data length, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    else
        VORN_LOG_I(kTag, "LEN set done");
}

void handle_mtu(BleWorker* worker) {
    lock(worker->event_lock);
    const rsi_ble_event_mtu_t mtu = worker->app_ble_mtu_event;
    unlock(worker->event_lock);
    VORN_LOG_I(kTag, "MTU size received from remote device(%s) is %u", worker->str_remote_address,
               mtu.mtu_size);
    // A payload below 20 or above what a value holds would stall or overrun the chunking.
    constexpr std::uint16_t kMin = 20;
    // The ATT header takes 3 bytes of the MTU. Examples: MTU 247 gives 244, clamped to 237; MTU 23
    // gives 20; an MTU of 3 or less gives 0, raised to 20.
    const std::uint16_t payload = mtu.mtu_size > 3 ? static_cast<std::uint16_t>(mtu.mtu_size - 3) : 0;
    const std::uint16_t clamped = payload < kMin                     ? kMin
                                  : payload > kBleDefaultPayloadSize ? kBleDefaultPayloadSize
                                                                     : payload;
    lock(worker->state_lock);
    worker->max_payload_size = clamped;
    unlock(worker->state_lock);
    VORN_LOG_I(kTag, "Max payload size: %u", clamped);
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 1);
    if (status != 0)
        VORN_LOG_W(kTag, "Failed to set the buffer configuration mode, error: 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    else
        VORN_LOG_I(kTag,
                   "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                   1, 1);
}

void handle_smp_response(BleWorker* worker) {
    VORN_LOG_I(kTag, "BLEWorkerSmpResponse");
    lock(worker->state_lock);
    const bool bonded = worker->pairing_info_available != 0;
    unlock(worker->state_lock);
    if (bonded) {
        // One bonded phone at a time: a new one is admitted only after ForgetPairing.
        VORN_LOG_W(kTag, "Pairing refused: a phone is bonded already");
        const int32_t status =
            rsi_ble_smp_pair_failed(worker->remote_dev_address, RSI_BLE_SMP_ERROR_PAIRING_NOT_SUPPORTED);
        if (status != 0)
            VORN_LOG_W(kTag, "Passkey Status: %lX",
                       static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return;
    }
    // pairing_in_progress is set only once the stack accepts this response, so a refused response
    // leaves nothing for restore_bond to undo.
    const int32_t status =
        rsi_ble_smp_pair_response(worker->remote_dev_address, RSI_BLE_IO_CAPABILITY_NO_INPUT_NO_OUTPUT, 1);
    if (status != 0) {
        VORN_LOG_W(kTag, "Passkey Status: %lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return;
    }
    worker->pairing_in_progress = true;
}

void handle_encryption_started(BleWorker* worker) {
    VORN_LOG_I(kTag, "BLEWorkerSmpEncryptStarted");
    lock(worker->event_lock);
    const rsi_bt_event_encryption_enabled_t encryption = worker->encryption_event;
    unlock(worker->event_lock);
    // During pairing the encryption data goes into the in-memory record only. It reaches NVM
    // together with the security keys in handle_security_keys, or restore_bond drops it.
    if (worker->pairing_in_progress) {
        // Kept until the keys arrive; stored only with them.
        ble_security_set_pairing_data(worker->security_data, &encryption);
        return;
    }
    // Encryption not preceded by this worker's LTK reply is neither trusted nor reported.
    if (!worker->ltk_replied) return;
    worker->ltk_replied = false;
    lock(worker->state_lock);
    worker->link_trusted = true;
    unlock(worker->state_lock);
    VORN_LOG_I(kTag, "Paired device");
    report_connection(worker, true);
    // Starts link set-up for a returning bonded phone; a new pairing reports through
    // handle_security_keys instead and does not raise this event.
    signal(BleWorkerEventReconfigure);
}

void handle_ltk_request(BleWorker* worker) {
    VORN_LOG_I(kTag, "BLEWorkerSmpLtkRequest");
    lock(worker->state_lock);
    const bool bonded = worker->pairing_info_available != 0;
    unlock(worker->state_lock);
    if (bonded) {
        const rsi_bt_event_encryption_enabled_t* stored =
            ble_security_get_pairing_data(worker->security_data);
        // Built from the stored event: enabled, sc_enable shifted to bit 7, and bit 0 always set.
        const auto type = static_cast<std::uint8_t>(stored->enabled | (stored->sc_enable << 7) | 1);
        const int32_t status = rsi_ble_ltk_req_reply(worker->remote_dev_address, type, stored->localltk);
        if (status != 0) {
            VORN_LOG_W(kTag, "ltk req reply cmd failed with reason = %lx",
                       static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
            return;
        }
        // Reported once the link is actually encrypted with it.
        worker->ltk_replied = true;
        return;
    }
    VORN_LOG_I(kTag, "Not paired device");
    // Without a bond the reply carries no key.
    const int32_t status = rsi_ble_ltk_req_reply(worker->remote_dev_address, 0, nullptr);
    if (status != 0)
        VORN_LOG_W(kTag, "ltk negative req reply cmd failed with reason = %lx \n",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

void handle_security_keys(BleWorker* worker) {
    VORN_LOG_I(kTag, "BLEWorkerSmpSecurityKeys");
    // Keys that arrive outside a pairing this worker accepted are not stored, so a refused or
    // unrequested pairing cannot replace the bond.
    if (!worker->pairing_in_progress) {
        VORN_LOG_W(kTag, "Security keys without a pairing, ignored");
        return;
    }
    lock(worker->event_lock);
    const rsi_bt_event_le_security_keys_t keys = worker->security_keys_event;
    unlock(worker->event_lock);
    ble_security_set_rpa_data(worker->security_data, &keys);
    // Resolution is enabled before the save, and a failure of either drops the whole pairing
    // through restore_bond. The record saved holds both these keys and the encryption data kept
    // earlier.
    if (!ble_security_rpa_enable(worker->security_data) || !ble_security_save_data(worker->security_data)) {
        VORN_LOG_W(kTag, "Failed to save Security");
        restore_bond(worker);
        return;
    }
    worker->pairing_in_progress = false;
    lock(worker->state_lock);
    worker->pairing_info_available = 1;
    worker->link_trusted = true;
    // From now on the phone is known by its identity, whatever private address it uses.
    ble_util_address_to_text(keys.Identity_addr, worker->str_remote_address);
    unlock(worker->state_lock);
    report_connection(worker, true);
    VORN_LOG_I(kTag, "Security keys saved");
}

void handle_smp_failed(BleWorker* worker) {
    VORN_LOG_I(kTag, "BleWorkerSmpPairingFailed");
    // The unfinished pairing is undone before the link is dropped; the disconnect event that
    // follows runs the usual cleanup.
    restore_bond(worker);
    const int32_t status = rsi_ble_disconnect(worker->remote_dev_address);
    if (status != 0)
        VORN_LOG_W(kTag, "failed disconnect status = %lx \n",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

// Returns false when the thread must end.
bool ble_worker_handle_events(BleWorker* worker, std::uint32_t events) {
    if (events & BleWorkerEventIndicationConfirmed) {
        // Only an indication still waited for; a late confirmation must not satisfy the next one.
        lock(worker->state_lock);
        if (worker->tx_pending_handle != 0 && vorn_semaphore_get_count(worker->indication_sem) == 0)
            vorn_semaphore_release(worker->indication_sem);
        unlock(worker->state_lock);
    }
    // Connect is handled before Disconnect and before the link-setup and pairing events of the
    // same pass, so a connection made and lost within one wake ends disconnected.
    if (events & BleWorkerEventConnect) handle_connect(worker);
    if (events & BleWorkerEventReceiveTimeout) ble_worker_receive_timeout(worker);
    if (events & BleWorkerEventDisconnect) handle_disconnect(worker);
    if (events & BleWorkerEventRemoteFeatures) {
        lock(worker->event_lock);
        const unsigned features = worker->remote_dev_feature.remote_features[0] |
                                  (worker->remote_dev_feature.remote_features[1] << 8);
        unlock(worker->event_lock);
        VORN_LOG_I(kTag, "Feature received is 0x%04X", features);
    }
    if (events & BleWorkerEventDataLength) handle_data_length(worker);
    if (events & BleWorkerEventReconfigure) handle_reconfigure(worker);
    if (events & BleWorkerEventPhyUpdate) {
        lock(worker->event_lock);
        const rsi_ble_event_phy_update_t phy = worker->app_phy_update_complete;
        unlock(worker->event_lock);
        VORN_LOG_I(kTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", phy.TxPhy, phy.RxPhy);
    }
    if (events & BleWorkerEventConnUpdate) {
        lock(worker->event_lock);
        const rsi_ble_event_conn_update_t update = worker->event_conn_update_complete;
        unlock(worker->event_lock);
        VORN_LOG_I(
            kTag,
            "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
            "Timeout = %d",
            update.conn_interval, update.conn_latency, update.timeout);
    }
    if (events & BleWorkerEventMtu) handle_mtu(worker);
    // Stop returns before the pairing events and writes of this pass, which are left unhandled;
    // ble_worker_start clears any flags left over when it runs next.
    if (events & BleWorkerEventStop) {
        ble_worker_stop_advertising();
        // The disconnection event comes after this thread has ended: let the link go now.
        lock(worker->state_lock);
        const bool connected = worker->connected;
        unlock(worker->state_lock);
        if (connected) drop_connection(worker);
        lock(worker->state_lock);
        // Idle is the only state from which ble_worker_start runs again.
        worker->state = BleWorkerStateIdle;
        std::memset(worker->str_remote_address, 0, sizeof worker->str_remote_address);
        std::memset(worker->remote_dev_address, 0, sizeof worker->remote_dev_address);
        unlock(worker->state_lock);
        return false;
    }
    if (events & BleWorkerEventSmpResponse) handle_smp_response(worker);
    if (events & BleWorkerEventEncryptionStarted) handle_encryption_started(worker);
    if (events & BleWorkerEventLtkRequest) handle_ltk_request(worker);
    if (events & BleWorkerEventSecurityKeys) handle_security_keys(worker);
    if (events & BleWorkerEventSmpFailed) handle_smp_failed(worker);
    // Writes last: a pairing or disconnection of this pass decides what they may do.
    ble_worker_handle_writes(worker);
    return true;
}

std::int32_t ble_worker_thread_callback(void* context) {
    auto* worker = static_cast<BleWorker*>(context);
    VORN_LOG_D(kTag, "Worker Thread Start");
    for (;;) {
        // The wait ends at the time given by ble_worker_next_deadline; a timeout with no event
        // only lets pending writes progress.
        const std::uint32_t events = vorn_event_flag_wait(worker->events, BleWorkerEventAll, VornFlagWaitAny,
                                                          ble_worker_next_deadline(worker));
        if (events == VornFlagErrorTimeout) {
            ble_worker_handle_writes(worker);
            continue;
        }
        // Any other error from the wait stops the program.
        vorn_check((events & VornFlagError) == 0);
        if (!ble_worker_handle_events(worker, events)) break;
    }
    return 0;
}

void ble_hw_config(BleWorker* worker) {
    // Loads the bond and sets up private addresses before any callback is registered.
    worker->pairing_info_available = ble_security_init(worker->security_data) ? 1 : 0;
    std::uint8_t address[RSI_DEV_ADDR_LEN] = {};
    const int32_t status = rsi_bt_get_local_device_address(address);
    if (status != 0) {
        VORN_LOG_W(kTag, "Get local device address failed = 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        // Without the local address the stack is not configured further; this is treated as fatal.
        vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    }
    char text[kBleAddressTextSize];
    ble_util_address_to_text(address, text);
    VORN_LOG_I(kTag, "Local device address %s", text);
    ble_worker_register_callbacks();
    int32_t result = rsi_bt_set_local_name(worker->device_name);
    if (result != 0)
        VORN_LOG_W(kTag, "Failed to set default local name, error code : 0x%08lx",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    ble_advertise_print_data(worker->advertise);
    // The random address is set to the value of the local device address read above.
    result = rsi_ble_set_random_address_with_value(address);
    if (result != 0)
        VORN_LOG_W(kTag, "Failed to set address: %08lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
}

}  // namespace

void ble_worker_init(BleWorkerConnectionChangedCallback callback, void* context) {
    // Both callback and context must be non-null; report_connection calls the callback without
    // checking it.
    vorn_check(callback != nullptr && context != nullptr);
    if (ble_worker != nullptr) {
        // One worker for the whole run: a repeated Init keeps it.
        lock(ble_worker->state_lock);
        ble_worker->on_connection_changed_cb = callback;
        ble_worker->on_connection_changed_ctx = context;
        unlock(ble_worker->state_lock);
        return;
    }
    auto* worker = static_cast<BleWorker*>(std::calloc(1, sizeof(BleWorker)));
    worker->state = BleWorkerStateIdle;
    worker->thread =
        vorn_thread_alloc_ex("BleWorker", kBleWorkerStackSize, ble_worker_thread_callback, worker);
    worker->events = vorn_event_flag_alloc();
    worker->first_tx_pack_canary = ble_canary_alloc(BleCanaryTypeHitOnce, log_first_packet);
    worker->first_tx_method_canary = ble_canary_alloc(BleCanaryTypeHitOnce, nullptr);
    worker->indicate_error_canary = ble_canary_alloc(BleCanaryTypeHitOnce, nullptr);
    worker->on_connection_changed_cb = callback;
    worker->on_connection_changed_ctx = context;
    worker->indication_sem = vorn_semaphore_alloc(1, 0);
    worker->receive_sem = vorn_semaphore_alloc(1, 1);
    worker->state_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    worker->rx_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    worker->event_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    // Holds whole write events; its length bounds how many writes may wait for the worker before
    // on_write drops them.
    worker->write_queue = vorn_message_queue_alloc(kBleWorkerWriteQueueLength, sizeof(rsi_ble_event_write_t));
    worker->max_payload_size = kBleDefaultPayloadSize;
    worker->security_data = ble_security_alloc();
    worker->advertise = ble_advertise_alloc();
    // The advertised name and device_name both start as kBleDefaultDeviceName; the calloc'd buffer
    // and the size - 1 limit keep device_name terminated.
    ble_advertise_set_name(worker->advertise, kBleDefaultDeviceName);
    std::strncpy(worker->device_name, kBleDefaultDeviceName, sizeof worker->device_name - 1);
    // Both timers are one-shot and only raise flags for the worker thread.
    worker->retry_phy_timer = vorn_timer_alloc(on_retry_phy_timer, VornTimerTypeOnce, worker);
    worker->receive_timer = vorn_timer_alloc(on_receive_timer, VornTimerTypeOnce, worker);
    // Published before the stack can call back.
    ble_worker = worker;
    // Runs on the caller's thread while the worker thread is not yet running; that thread starts
    // only in ble_worker_start.
    ble_hw_config(worker);
    ble_worker_set_appearance();
}

bool ble_worker_exists(void) {
    return ble_worker != nullptr;
}

void ble_worker_start(void) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr);
    lock(worker->state_lock);
    const BleWorkerState state = worker->state;
    const bool bonded = worker->pairing_info_available != 0;
    unlock(worker->state_lock);
    // Only an idle worker starts, so a second start while advertising or connected does nothing.
    if (state != BleWorkerStateIdle) {
        VORN_LOG_W(kTag, "BLE not in Idle state, skip advertise start");
        return;
    }
    // Events of an earlier run mean nothing now.
    vorn_event_flag_clear(worker->events, BleWorkerEventAll);
    // The state becomes Advertising whatever this call returns.
    ble_worker_start_advertising(bonded, worker->security_data, worker->advertise);
    lock(worker->state_lock);
    worker->state = BleWorkerStateAdvertising;
    unlock(worker->state_lock);
    vorn_thread_start(worker->thread);
}

void ble_worker_stop(void) {
    BleWorker* worker = ble_worker;
    // Nothing to do without a worker or once its thread has ended. Otherwise Stop makes the
    // thread's handler return false, and the join waits for that.
    if (worker == nullptr || vorn_thread_get_state(worker->thread) == VornThreadStateStopped) return;
    signal(BleWorkerEventStop);
    vorn_thread_join(worker->thread);
    VORN_LOG_I(kTag, "BLE Stopped");
}

bool ble_worker_pairing_exists(void) {
    vorn_check(ble_worker != nullptr);
    lock(ble_worker->state_lock);
    const bool bonded = ble_worker->pairing_info_available != 0;
    unlock(ble_worker->state_lock);
    return bonded;
}

BleWorkerState ble_worker_get_state(void) {
    vorn_check(ble_worker != nullptr);
    lock(ble_worker->state_lock);
    const BleWorkerState state = ble_worker->state;
    unlock(ble_worker->state_lock);
    return state;
}

void ble_worker_set_stack_lent(bool lent) {
    // Only records the flag; ble_worker_restore_stack clears it.
    if (ble_worker != nullptr) ble_worker->stack_lent = lent;
}

void ble_worker_restore_stack(BleServiceObject* const* services, std::size_t count) {
    BleWorker* worker = ble_worker;
    if (worker == nullptr) return;
    worker->stack_lent = false;
    // The address, callbacks, name and appearance are set again, as after init.
    ble_hw_config(worker);
    ble_worker_set_appearance();
    // The database starts empty after a boot; the services go back in the order they first
    // went in, so each lands on the handles it had.
    BleServiceObject* ordered[kBleWorkerHandleMapSize] = {};
    std::size_t n = 0;
    // Only ready services are kept, at most kBleWorkerHandleMapSize of them; any further ones are
    // neither ordered nor registered.
    for (std::size_t i = 0; i < count && n < kBleWorkerHandleMapSize; i++)
        if (ble_service_is_ready(services[i])) ordered[n++] = services[i];
    std::sort(ordered, ordered + n,
              [](const BleServiceObject* a, const BleServiceObject* b) { return a->handle < b->handle; });
    // Counted from zero again before the services are registered.
    worker->service_dict_count = 0;
    for (std::size_t i = 0; i < n; i++) {
        const std::uint16_t before = ordered[i]->handle;
        // A failed registration, or a service landing on another handle, is only logged; the loop
        // goes on with the rest.
        if (!ble_worker_register_service(ordered[i]) || ordered[i]->handle != before)
            VORN_LOG_W(kTag, "%s - not restored at handle %u", ordered[i]->config->name,
                       static_cast<unsigned>(before));
    }
    VORN_LOG_I(kTag, "Stack set up again after a test tool");
}
