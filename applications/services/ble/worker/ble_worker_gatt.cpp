// The worker's GATT side: the database built from the service objects, host values sent to
// the phone, and phone writes handed to the host and answered once it has consumed them.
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
#include "core/timer.h"
#include "service/ble_service_base.h"
#include "util/ble_canary.h"
#include "util/ble_util.h"
#include "util/ble_uuid.h"

namespace {

constexpr const char* kTag = "BleWorker";
// How long the host has to consume a phone's write, and a second write to wait for the first.
constexpr std::uint32_t kBleReceiveTimeoutMs = 10000;
// An indication that finds the stack busy is tried up to four times, 100 ms apart, which gives a
// busy stack about 300 ms in all. After a successful send, the phone has one second to confirm.
constexpr std::uint32_t kBleIndicateRetryMs = 100;
constexpr int kBleIndicateAttempts = 4;
constexpr std::uint32_t kBleIndicateConfirmTimeoutMs = 1000;
constexpr std::uint16_t kBleCharacteristicUuid = RSI_BLE_CHAR_SERV_UUID;
constexpr std::uint16_t kBleCccdUuid = RSI_BLE_CLIENT_CHAR_UUID;
// This is the bit of the host's CCCD value that selects indications. Without it, values are sent
// by setting the local attribute.
constexpr std::uint8_t kBleCccdIndicate = 0x02;

void lock(VornMutex* mutex) {
    vorn_check(vorn_mutex_acquire(mutex, VornWaitForever) == VornStatusOk);
}
void unlock(VornMutex* mutex) {
    vorn_check(vorn_mutex_release(mutex) == VornStatusOk);
}

// Appends one handle-to-characteristic entry to the table that ble_worker_find_entry searches
// linearly. The check stops the program once kBleWorkerHandleMapSize entries exist.
void map_handle(BleWorker* worker, std::uint16_t handle, BleServiceObject* service,
                std::uint16_t char_index) {
    vorn_check(worker->service_dict_count < kBleWorkerHandleMapSize);
    worker->service_dict[worker->service_dict_count++] = {handle, service, char_index};
}

// Builds one attribute request in a zeroed heap buffer, hands it to the stack and frees it at
// once. Every attribute gets RSI_BLE_ATT_CONFIG_AUTH_READ as its config_bitmap. A non-zero status
// is logged and returned as false.
bool add_attribute(void* serv_handler, std::uint16_t handle, const uuid_t& type, std::uint8_t property,
                   const std::uint8_t* data, std::size_t size) {
    auto* attribute = static_cast<rsi_ble_req_add_att_t*>(std::calloc(1, sizeof(rsi_ble_req_add_att_t)));
    attribute->serv_handler = serv_handler;
    attribute->handle = handle;
    attribute->config_bitmap = RSI_BLE_ATT_CONFIG_AUTH_READ;
    attribute->att_uuid = type;
    attribute->property = property;
    attribute->data_len = static_cast<std::uint16_t>(size);
    if (size) std::memcpy(attribute->data, data, size);
    const int32_t status = rsi_ble_add_attribute(attribute);
    std::free(attribute);
    if (status != 0)
        VORN_LOG_W(kTag, "Status: %04lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    return status == 0;
}

uuid_t uuid16(std::uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

// This is what the first_tx_pack canary is given for each chunk: the handle, the chunk's index,
// the whole value's size and the start of the whole value.
struct FirstChunk {
    std::uint16_t handle;
    std::size_t number;
    std::size_t size;
    const std::uint8_t* data;
};

// Logs through `format` only when the canary test passes, so the canary decides when the transmit
// method is reported.
void log_method(BleDebugCanary* canary, const char* format, std::uint16_t handle) {
    if (ble_canary_test(canary, nullptr)) VORN_LOG_W(kTag, format, handle);
}

// Sends one chunk as an indication and waits on indication_sem for the phone's confirmation.
// tx_pending_handle marks the whole exchange, so ble_worker_release_waits can wake this waiter
// when the link ends; it is cleared again on every path.
bool send_indication(BleWorker* worker, const std::uint8_t* address, std::uint16_t handle,
                     const std::uint8_t* data, std::size_t size) {
    log_method(worker->first_tx_method_canary, "INDICATE: %04X", handle);
    lock(worker->state_lock);
    worker->tx_pending_handle = handle;
    unlock(worker->state_lock);
    // A confirmation that came after an earlier wait gave up must not count for this one.
    (void)vorn_semaphore_acquire(worker->indication_sem, 0);
    int32_t status = 0;
    // Only RSI_ERROR_BLE_BUSY is retried; success or any other error ends the loop at once.
    // Example: busy, busy, then success sends on the third attempt after 200 ms of delays.
    for (int attempt = 0; attempt < kBleIndicateAttempts; attempt++) {
        if (attempt > 0) {
            if (ble_canary_test(worker->indicate_error_canary, nullptr))
                VORN_LOG_W(kTag, "Indicate retry: %04X", handle);
            vorn_delay_ms(kBleIndicateRetryMs);
        }
        status = rsi_ble_indicate_value(address, handle, static_cast<std::uint16_t>(size), data);
        if (status != RSI_ERROR_BLE_BUSY) break;
    }
    // A send the stack accepted still fails when no confirmation arrives within
    // kBleIndicateConfirmTimeoutMs. That failure makes ble_worker_send stop the remaining chunks.
    bool ok = status == 0;
    if (!ok) {
        VORN_LOG_W(kTag, "Indication failed: %08lX",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    } else if (vorn_semaphore_acquire(worker->indication_sem, kBleIndicateConfirmTimeoutMs) != VornStatusOk) {
        VORN_LOG_W(kTag, "Indicate timeout expired");
        ok = false;
    }
    lock(worker->state_lock);
    worker->tx_pending_handle = 0;
    unlock(worker->state_lock);
    return ok;
}

// Without indication, the chunk is written as the local attribute value and nothing waits for the
// phone.
bool ble_worker_send_chunk(BleWorker* worker, bool indicate, const std::uint8_t* address,
                           std::uint16_t handle, const std::uint8_t* data, std::size_t size) {
    if (indicate) return send_indication(worker, address, handle, data, size);
    log_method(worker->first_tx_method_canary, "SET_VALUE: %04X", handle);
    const int32_t status = rsi_ble_set_local_att_value(handle, static_cast<std::uint16_t>(size), data);
    if (status != 0)
        VORN_LOG_W(kTag, "Send fail %08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    return status == 0;
}

// Answers the phone's pending write on `handle` (rx_lock held); an ATT error when `error` is non-zero.
void answer_write(BleWorker* worker, std::uint16_t handle, std::uint8_t cccd_value, std::uint8_t error) {
    // The address and connection flag are copied under state_lock, and the answer is then sent
    // without that lock.
    lock(worker->state_lock);
    std::uint8_t address[RSI_DEV_ADDR_LEN];
    std::memcpy(address, worker->remote_dev_address, sizeof address);
    const bool connected = worker->connected;
    unlock(worker->state_lock);
    int32_t status;
    // There are three answers: an ATT error when `error` is set, an indication confirm when
    // connected and the host's cccd_value selects indications, and otherwise a plain write
    // response.
    if (error != 0)
        status = rsi_ble_att_error_response(address, handle, RSI_BLE_ATT_OPCODE_WRITE_REQUEST, error);
    else if (connected && (cccd_value & kBleCccdIndicate))
        status = rsi_ble_indicate_confirm(address);
    else
        status = rsi_ble_gatt_write_response(address, 0);
    if (status != 0)
        VORN_LOG_W(kTag, "Recv fail %08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

// Answers from the event's own address. It serves writes that are refused or settled before any
// exchange becomes pending.
void answer_event(const rsi_ble_event_write_t& write, std::uint8_t error) {
    const int32_t status = error != 0 ? rsi_ble_att_error_response(write.dev_addr, write.handle,
                                                                   RSI_BLE_ATT_OPCODE_WRITE_REQUEST, error)
                                      : rsi_ble_gatt_write_response(write.dev_addr, 0);
    if (status != 0)
        VORN_LOG_W(kTag, "Recv fail %08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
}

// Ends the pending exchange (rx_lock held): the phone's answer was sent or is given up.
void release_pending(BleWorker* worker) {
    // Clearing the handle first means a late confirm, reject or timeout for the same write finds
    // nothing pending and does nothing.
    worker->rx_pending_handle = 0;
    vorn_timer_stop(worker->receive_timer);
    // Gives back the single receive slot taken in ble_worker_handle_write.
    vorn_semaphore_release(worker->receive_sem);
    // A held write may go now.
    vorn_event_flag_set(worker->events, BleWorkerEventWrite);
}

// Returns false when the write must wait for receive_sem.
bool ble_worker_handle_write(BleWorker* worker, const rsi_ble_event_write_t& write) {
    // Only write requests go further. Other packet types are logged and dropped, and they return
    // true so they are never held.
    switch (write.pkt_type) {
        case RSI_BLE_WRITE_REQUEST_EVENT:
            break;
        case RSI_BLE_NOTIFICATION_EVENT:
            VORN_LOG_W(kTag, "Notification event");
            return true;
        case RSI_BLE_INDICATION_EVENT:
            VORN_LOG_W(kTag, "Indication event");
            return true;
        case RSI_BLE_WRITE_CMD_EVENT:
            VORN_LOG_W(kTag, "CMD event");
            return true;
        default:
            return true;
    }
    // An unmapped handle is still answered with success, so the phone is not left waiting.
    const BleServiceEntry* entry = ble_worker_find_entry(write.handle);
    if (entry == nullptr) {
        VORN_LOG_W(kTag, "Not found: %04X", write.handle);
        answer_event(write, 0);
        return true;
    }
    // Once a phone is bonded, a write over a link that is not trusted is refused with
    // WRITE_NOT_PERMITTED.
    lock(worker->state_lock);
    const bool allowed = worker->connected && ble_worker_link_allows_data(worker);
    unlock(worker->state_lock);
    if (!allowed) {
        VORN_LOG_W(kTag, "Write to %04X refused: the link is not the bonded phone's", write.handle);
        answer_event(write, RSI_BLE_ATT_ERROR_WRITE_NOT_PERMITTED);
        return true;
    }
    // receive_sem admits one host exchange at a time. When it is taken, the write stays held and
    // ble_worker_handle_writes retries it later.
    if (vorn_semaphore_acquire(worker->receive_sem, 0) != VornStatusOk) return false;
    BleCharacteristicObject* ch = &entry->service->chars[entry->char_index];
    // A CCCD write is stored and answered at once, without involving the host. Only its first byte
    // counts, and an empty write stores 0.
    if (ble_characteristic_is_cccd_handle(ch, write.handle)) {
        ble_characteristic_set_cccd_value(ch, write.length > 0 ? write.att_value[0] : 0);
        answer_event(write, 0);
        vorn_semaphore_release(worker->receive_sem);
        return true;
    }
    const std::size_t capacity = ble_characteristic_get_capacity(ch);
    // The length must lie between 1 and the characteristic's capacity. With a capacity of 20,
    // writes of 0 or 21 bytes get INVALID_ATTRIBUTE_LENGTH.
    if (write.length == 0 || write.length > capacity) {
        VORN_LOG_W(kTag, "Write of %u bytes to %04X refused (1 to %u)", write.length, write.handle,
                   static_cast<unsigned>(capacity));
        answer_event(write, RSI_BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH);
        vorn_semaphore_release(worker->receive_sem);
        return true;
    }
    // The pending handle and timer are set before the host sees the value, so a confirm arriving
    // at once finds its write pending. The phone's answer then waits for a confirm, a reject or
    // the timer.
    lock(worker->rx_lock);
    worker->rx_pending_handle = write.handle;
    vorn_timer_start(worker->receive_timer, kBleReceiveTimeoutMs);
    unlock(worker->rx_lock);
    // If the host does not take the value, the phone gets an error at once and the slot is freed.
    if (!ble_service_phone_value(entry->service, entry->char_index, write.att_value, write.length)) {
        lock(worker->rx_lock);
        answer_write(worker, write.handle, 0, RSI_BLE_ATT_ERROR_UNLIKELY);
        release_pending(worker);
        unlock(worker->rx_lock);
    }
    return true;
}

}  // namespace

// Both callers shown here read this under state_lock.
bool ble_worker_link_allows_data(BleWorker* worker) {
    // Once a phone is bonded, values travel only over its encrypted link.
    return worker->pairing_info_available == 0 || worker->link_trusted;
}

// Searches linearly over value and CCCD handles alike; both kinds point to the same service and
// char index. Any handle that was never registered gives null.
const BleServiceEntry* ble_worker_find_entry(std::uint16_t handle) {
    BleWorker* worker = ble_worker;
    for (std::size_t i = 0; i < worker->service_dict_count; i++)
        if (worker->service_dict[i].handle == handle) return &worker->service_dict[i];
    return nullptr;
}

// Refused when there is no worker or the stack is lent. Each characteristic takes a declaration at
// h+1, its value at h+2, and a CCCD right after the value when it notifies or indicates. Example:
// with start handle 10, a notifying first characteristic gets 11, 12 and 13, and the next one gets
// 14 and 15.
bool ble_worker_register_service(BleServiceObject* service) {
    BleWorker* worker = ble_worker;
    if (worker == nullptr) {
        VORN_LOG_W(kTag, "%s - no worker: Init first", service->config->name);
        return false;
    }
    if (worker->stack_lent) {
        VORN_LOG_W(kTag, "%s - a test tool holds the radio: Init after it ends", service->config->name);
        return false;
    }
    const BleServiceDescriptor* config = service->config;
    rsi_ble_resp_add_serv_t added{};
    const int32_t status = rsi_ble_add_service(ble_uuid_from_table(config->uuid, config->uuid_size), &added);
    if (status != 0) {
        VORN_LOG_W(kTag, "Status: %04lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
        return false;
    }
    service->service_handler = 1;
    service->handle = added.start_handle;
    std::uint16_t h = added.start_handle;
    for (std::size_t i = 0; i < config->char_count; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        const BleCharacteristicDescriptor* descriptor = ch->descriptor;
        const uuid_t uuid = ble_uuid_from_table(descriptor->uuid, descriptor->uuid_size);
        const auto value_handle = static_cast<std::uint16_t>(h + 2);
        // Declaration: properties, 0, value handle, UUID in the stack's form.
        std::uint8_t declaration[20] = {descriptor->char_properties, 0x00,
                                        static_cast<std::uint8_t>(value_handle),
                                        static_cast<std::uint8_t>(value_handle >> 8)};
        std::size_t declaration_size = 4;
        // A 16-bit UUID makes a 6-byte declaration (4+2). A 128-bit UUID makes 20 bytes (4+16),
        // which fills the buffer exactly.
        if (uuid.size == 2) {
            std::memcpy(declaration + 4, &uuid.val.val16, 2);
            declaration_size += 2;
        } else {
            std::memcpy(declaration + 4, &uuid.val.val128, 16);
            declaration_size += 16;
        }
        // The results of the individual attribute adds are not checked here; once the service
        // itself was added, the call returns true.
        add_attribute(added.serv_handler, static_cast<std::uint16_t>(h + 1), uuid16(kBleCharacteristicUuid),
                      RSI_BLE_ATT_PROPERTY_READ, declaration, declaration_size);
        add_attribute(added.serv_handler, value_handle, uuid, descriptor->char_properties, ch->data,
                      ch->data != nullptr ? ch->data_size : 0);
        ble_characteristic_set_handle(ch, value_handle);
        // The map stores descriptor->intercom_index as the char index, and ble_worker_handle_write
        // uses it to index service->chars.
        map_handle(worker, value_handle, service, descriptor->intercom_index);
        h = value_handle;
        if (descriptor->char_properties & (RSI_BLE_ATT_PROPERTY_NOTIFY | RSI_BLE_ATT_PROPERTY_INDICATE)) {
            // The CCCD starts as two zero bytes, so both notifications and indications start off.
            const std::uint8_t zero[2] = {};
            const auto cccd_handle = static_cast<std::uint16_t>(h + 1);
            add_attribute(added.serv_handler, cccd_handle, uuid16(kBleCccdUuid),
                          RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, zero, sizeof zero);
            ble_characteristic_set_cccd_handle(ch, cccd_handle);
            map_handle(worker, cccd_handle, service, descriptor->intercom_index);
            h = cccd_handle;
        }
    }
    return true;
}

// Takes a snapshot under state_lock. A connected link that is not allowed gets nothing. When no
// phone is connected, the value is still written to the local attribute.
void ble_worker_send(std::uint16_t handle, std::size_t size, const std::uint8_t* data,
                     std::uint8_t cccd_value) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr);
    lock(worker->state_lock);
    const bool connected = worker->connected;
    const bool allowed = ble_worker_link_allows_data(worker);
    const std::size_t payload = worker->max_payload_size;
    std::uint8_t address[RSI_DEV_ADDR_LEN];
    std::memcpy(address, worker->remote_dev_address, sizeof address);
    unlock(worker->state_lock);
    if (connected && !allowed) {
        VORN_LOG_W(kTag, "Value for %04X withheld: the link is not the bonded phone's", handle);
        return;
    }
    const bool indicate = connected && (cccd_value & kBleCccdIndicate);
    std::size_t number = 0;
    // Each chunk is up to `payload` bytes, and the last one takes the rest. Example: 50 bytes with
    // a payload of 20 go as 20, 20 and 10, numbered 0 to 2. A size of 0 sends nothing, and a
    // failed chunk ends the send.
    for (std::size_t offset = 0; offset < size; offset += payload, number++) {
        const std::size_t chunk = size - offset < payload ? size - offset : payload;
        const FirstChunk first{handle, number, size, data};
        // The canary receives the whole value's start and size for every chunk, not the chunk's
        // own.
        ble_canary_test(worker->first_tx_pack_canary, &first);
        if (!ble_worker_send_chunk(worker, indicate, address, handle, data + offset, chunk)) {
            VORN_LOG_W(kTag, "Tx terminated!");
            return;
        }
    }
}

// Answers only when the handle matches the pending write. The answer and release happen under
// rx_lock, the same lock the timeout and release paths take, so each pending write is released
// once.
void ble_worker_receive_confirm(std::uint16_t handle, std::uint8_t cccd_value) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr);
    lock(worker->rx_lock);
    if (worker->rx_pending_handle == 0 || worker->rx_pending_handle != handle) {
        // The write was given up (timeout, disconnection) or never came from a phone.
        VORN_LOG_W(kTag, "Confirm for %04X without a pending write", handle);
        unlock(worker->rx_lock);
        return;
    }
    answer_write(worker, handle, cccd_value, 0);
    release_pending(worker);
    unlock(worker->rx_lock);
}

// Sends an ATT error to the phone and frees the slot, but only for the write that is currently
// pending.
void ble_worker_receive_reject(std::uint16_t handle) {
    BleWorker* worker = ble_worker;
    vorn_check(worker != nullptr);
    lock(worker->rx_lock);
    if (worker->rx_pending_handle == handle && handle != 0) {
        answer_write(worker, handle, 0, RSI_BLE_ATT_ERROR_UNLIKELY);
        release_pending(worker);
    }
    unlock(worker->rx_lock);
}

// When the host's time runs out, the phone gets an error, the service is told to drop the value,
// and the slot is freed, all under rx_lock.
void ble_worker_receive_timeout(BleWorker* worker) {
    lock(worker->rx_lock);
    const std::uint16_t handle = worker->rx_pending_handle;
    if (handle != 0) {
        VORN_LOG_W(kTag, "receive_sem timeout!");
        // The phone hears of it and the characteristic is free for the next value.
        answer_write(worker, handle, 0, RSI_BLE_ATT_ERROR_UNLIKELY);
        const BleServiceEntry* entry = ble_worker_find_entry(handle);
        if (entry != nullptr) ble_service_abandon_phone_value(entry->service, entry->char_index);
        release_pending(worker);
    }
    unlock(worker->rx_lock);
}

// Drops every wait tied to the link. The pending phone write is abandoned without answering the
// phone, held and queued writes are discarded, and an indication waiter is woken.
void ble_worker_release_waits(BleWorker* worker) {
    lock(worker->rx_lock);
    const std::uint16_t handle = worker->rx_pending_handle;
    if (handle != 0) {
        VORN_LOG_W(kTag, "Rx confirm not sent!");
        const BleServiceEntry* entry = ble_worker_find_entry(handle);
        if (entry != nullptr) ble_service_abandon_phone_value(entry->service, entry->char_index);
        release_pending(worker);
    }
    unlock(worker->rx_lock);
    worker->write_held = false;
    vorn_message_queue_reset(worker->write_queue);
    lock(worker->state_lock);
    if (worker->tx_pending_handle != 0) {
        VORN_LOG_W(kTag, "No Tx confirm!");
        // The semaphore is released only at count 0, so it never holds more than one confirmation.
        if (vorn_semaphore_get_count(worker->indication_sem) == 0)
            vorn_semaphore_release(worker->indication_sem);
        worker->tx_pending_handle = 0;
    }
    unlock(worker->state_lock);
}

// Takes queued writes in order. A write that must wait is kept in held_write and blocks those
// behind it. It is retried on each call until kBleReceiveTimeoutMs after it was taken; after that
// it is dropped unanswered and the next write goes.
void ble_worker_handle_writes(BleWorker* worker) {
    for (;;) {
        if (!worker->write_held) {
            if (vorn_message_queue_get(worker->write_queue, &worker->held_write, 0) != VornStatusOk) return;
            worker->write_held = true;
            worker->held_since = vorn_get_tick();
        }
        if (!ble_worker_handle_write(worker, worker->held_write)) {
            if (vorn_get_tick() - worker->held_since < kBleReceiveTimeoutMs) return;
            VORN_LOG_W(kTag, "receive_sem timeout!");
        }
        worker->write_held = false;
    }
}

// Gives how long the worker thread may wait before retrying a held write: forever when none is
// held, otherwise what remains of the timeout. Example: held 7000 ticks ago gives 3000; held 12000
// ticks ago gives 0.
std::uint32_t ble_worker_next_deadline(BleWorker* worker) {
    if (!worker->write_held) return VornWaitForever;
    const std::uint32_t waited = vorn_get_tick() - worker->held_since;
    return waited >= kBleReceiveTimeoutMs ? 0 : kBleReceiveTimeoutMs - waited;
}
