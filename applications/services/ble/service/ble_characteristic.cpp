// A characteristic's value and its exchange state machine:
//   Init/Idle -(host value)-> ModifiedRemote -(response packed)-> Idle
//   Idle -(phone value)-> ModifiedLocal -(request packed)-> WaitResponse -(host response)-> Idle
#include <cstdlib>
#include <cstring>

#include "ble_service_base.h"
#include "core/check.h"
#include "core/log.h"
#include "core/semaphore.h"

namespace {

constexpr const char* kTag = "BleChar";

// Only the service thread opens and closes exchanges, so a locked characteristic cannot
// come free while this thread waits: it is refused at once.
constexpr std::uint32_t kBleCharacteristicLockTimeout = 0;

// Gives back the single slot that ble_characteristic_set_data_common took. The lock is allocated
// with a count of 1, so a count of 0 means an exchange is holding it.
void ble_characteristic_release(BleCharacteristicObject* ch) {
    // Releasing a free lock (a characteristic still in Init) has no effect.
    if (vorn_semaphore_get_count(ch->lock) == 0) vorn_semaphore_release(ch->lock);
}

// Shared by the phone path (set_data) and the host path (decode). It checks the size against
// capacity, takes the lock without waiting, then copies the value. A characteristic with no
// storage gets a buffer of exactly this first size, which then becomes its capacity. For example,
// a first 20-byte value fixes the capacity at 20, and a later 21-byte value is refused.
bool ble_characteristic_set_data_common(BleCharacteristicObject* ch, const std::uint8_t* data,
                                        std::size_t size) {
    vorn_check(ch != nullptr);
    if (size == 0 || size > ble_characteristic_get_capacity(ch)) {
        VORN_LOG_W(kTag, "%s - value of %u bytes refused (at most %u)", ch->descriptor->name,
                   static_cast<unsigned>(size), static_cast<unsigned>(ble_characteristic_get_capacity(ch)));
        return false;
    }
    // With a timeout of 0 this fails at once while an earlier exchange holds the lock. Data and
    // state are left untouched.
    if (vorn_semaphore_acquire(ch->lock, kBleCharacteristicLockTimeout) != VornStatusOk) {
        VORN_LOG_W(kTag, "%s - Unable to set, char is locked!", ch->descriptor->name);
        return false;
    }
    if (ch->data == nullptr) {
        ch->data = static_cast<std::uint8_t*>(std::calloc(1, size));
        ch->max_data_size = static_cast<std::uint8_t>(size);
    }
    std::memcpy(ch->data, data, size);
    ch->data_size = static_cast<std::uint8_t>(size);
    // The lock stays taken until the exchange is confirmed.
    return true;
}

}  // namespace

// Before any storage exists, the limit is kBleAttributeValueMax. After that it is the size of the
// first buffer: initial_data_size, or the first accepted value.
std::size_t ble_characteristic_get_capacity(const BleCharacteristicObject* ch) {
    return ch->data != nullptr ? ch->max_data_size : kBleAttributeValueMax;
}

// Phone side: the value waits in ModifiedLocal until ble_characteristic_encode packs it as a
// request to the host.
bool ble_characteristic_set_data(BleCharacteristicObject* ch, const std::uint8_t* data, std::size_t size) {
    if (!ble_characteristic_set_data_common(ch, data, size)) return false;
    ch->state = BleCharacteristicStateModifiedLocal;
    return true;
}

const std::uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    return ch->data;
}

std::size_t ble_characteristic_get_data_size(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    return ch->data_size;
}

// Both modified states are what ble_service_send_data picks when it sends only the changed
// characteristics.
bool ble_characteristic_is_modified(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    return ch->state == BleCharacteristicStateModifiedLocal ||
           ch->state == BleCharacteristicStateModifiedRemote;
}

void ble_characteristic_set_handle(BleCharacteristicObject* ch, std::uint16_t handle) {
    vorn_check(ch != nullptr);
    // Set once; a database built again after a test tool puts it back where it was.
    vorn_check(ch->handle == 0 || ch->handle == handle);
    ch->handle = handle;
}

std::uint16_t ble_characteristic_get_handle(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    return ch->handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, std::uint16_t handle) {
    vorn_check(ch != nullptr);
    vorn_check(ch->cccd_handle == 0 || ch->cccd_handle == handle);
    ch->cccd_handle = handle;
}

// A zero handle means none was assigned, so 0 never matches.
bool ble_characteristic_is_cccd_handle(BleCharacteristicObject* ch, std::uint16_t handle) {
    vorn_check(ch != nullptr);
    return ch->cccd_handle != 0 && ch->cccd_handle == handle;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, std::uint8_t value) {
    vorn_check(ch != nullptr);
    // The value is stored atomically, so reads from another thread need no lock.
    ch->cccd_value.store(value);
}

std::uint8_t ble_characteristic_get_cccd_value(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    return ch->cccd_value.load();
}

// Writes one entry header at out and returns the number of bytes written. ModifiedLocal becomes a
// request carrying the value and moves to WaitResponse, keeping the lock. Init and ModifiedRemote
// become an empty response that acknowledges the host: the sequence is bumped and the lock is
// freed. For example, a 5-byte local value yields sizeof(BleCharacteristicData) + 5 bytes, while
// an acknowledgement yields the header size only. Idle or WaitResponse here stops the program.
std::size_t ble_characteristic_encode(BleCharacteristicObject* ch, std::uint8_t* out) {
    vorn_check(ch != nullptr);
    BleCharacteristicData entry{};
    entry.index = ch->descriptor->intercom_index;
    entry.seq_num = ch->sequence_num;
    switch (ch->state) {
        case BleCharacteristicStateModifiedLocal:
            entry.frame_type = BleIntercomFrameTypeRequest;
            entry.data_size = ch->data_size;
            // The value goes right after the header, so out must have room for both.
            std::memcpy(out + sizeof entry, ch->data, ch->data_size);
            ch->state = BleCharacteristicStateWaitResponse;
            break;
        case BleCharacteristicStateInit:
        case BleCharacteristicStateModifiedRemote:
            entry.frame_type = BleIntercomFrameTypeResponse;
            entry.data_size = 0;
            ch->state = BleCharacteristicStateIdle;
            ch->sequence_num++;
            ble_characteristic_release(ch);
            break;
        default:
            vorn_crash("Wrong encode state");
    }
    std::memcpy(out, &entry, sizeof entry);
    return sizeof entry + entry.data_size;
}

// Reads one entry sent by the host. A request is accepted only in Init or Idle, and a response
// only in WaitResponse. Anything else is logged and refused without a state change.
bool ble_characteristic_decode(BleCharacteristicObject* ch, const std::uint8_t* bytes) {
    vorn_check(ch != nullptr);
    BleCharacteristicData entry;
    std::memcpy(&entry, bytes, sizeof entry);
    const bool is_request = entry.frame_type == BleIntercomFrameTypeRequest;
    const bool is_response = entry.frame_type == BleIntercomFrameTypeResponse;
    const bool accepted = (is_request && (ch->state == BleCharacteristicStateInit ||
                                          ch->state == BleCharacteristicStateIdle)) ||
                          (is_response && ch->state == BleCharacteristicStateWaitResponse);
    if (!accepted) {
        VORN_LOG_W(kTag, "%s - DECODE_ERROR!", ch->descriptor->name);
        return false;
    }
    // The host confirmed the phone's value. The exchange closes, tx_done_cb tells the worker, and
    // the lock taken in set_data is given back.
    if (is_response) {
        ch->state = BleCharacteristicStateIdle;
        ch->sequence_num++;
        if (ch->tx_done_cb) ch->tx_done_cb(ch->tx_done_ctx);
        ble_characteristic_release(ch);
        return true;
    }
    // A sequence mismatch is only logged; the value is still taken.
    if (entry.seq_num != ch->sequence_num)
        VORN_LOG_W(kTag, "%s - sequence mismatch %ld != %ld", ch->descriptor->name,
                   static_cast<long>(entry.seq_num), static_cast<long>(ch->sequence_num));
    // This takes the lock, which stays held in ModifiedRemote until encode sends the
    // acknowledgement.
    if (!ble_characteristic_set_data_common(ch, bytes + sizeof entry, entry.data_size)) return false;
    ch->state = BleCharacteristicStateModifiedRemote;
    // With the callbacks registered at service Init, this forwards the host's value to the radio
    // through ble_service_on_update.
    if (ch->update_cb) ch->update_cb(ch->data_size, ch->data, ch->update_ctx);
    return true;
}

void ble_characteristic_register_update_callback(BleCharacteristicObject* ch,
                                                 BleCharacteristicUpdateCallback cb, void* context) {
    vorn_check(ch != nullptr);
    ch->update_cb = cb;
    ch->update_ctx = context;
}

void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* ch,
                                                  BleCharacteristicTxDoneCallback cb, void* context) {
    vorn_check(ch != nullptr);
    ch->tx_done_cb = cb;
    ch->tx_done_ctx = context;
}

// Abandons an unfinished phone-side exchange: the state returns to Idle and the lock is freed.
// Host-side states are left as they are.
void ble_characteristic_reset(BleCharacteristicObject* ch) {
    vorn_check(ch != nullptr);
    if (ch->state == BleCharacteristicStateModifiedLocal || ch->state == BleCharacteristicStateWaitResponse) {
        ch->state = BleCharacteristicStateIdle;
        ble_characteristic_release(ch);
    }
}
