// The GATT service and characteristic objects that mirror the descriptors, and the service
// frames that carry characteristic values between host and chip. Every value change is a
// confirmed exchange: a characteristic's lock is held from a new value until the other side
// confirms it, and both sides count confirmed exchanges in `sequence_num`.
//
// Service frame data: char_count (u32) then char_count entries of a 9-byte header
// {index u16, data_size u16, frame_type u8, seq_num u32} and data_size value bytes.
//
// Threads: ble_service_process_mailbox runs in the intercom receive context and
// ble_service_phone_value on the worker thread; both only copy and queue. Everything else
// runs on the BLE service thread, which owns every characteristic's state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ble_intercom_frame.h"
#include "ble_service_config.h"

struct IntercomChannel;
struct VornMessageQueue;
struct VornMutex;
struct VornSemaphore;
struct VornString;

enum BleCharacteristicState : std::uint8_t {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,   // the phone wrote a value the host has not confirmed
    BleCharacteristicStateModifiedRemote = 3,  // the host sent a value not yet confirmed back
    BleCharacteristicStateWaitResponse = 4,    // the value went to the host, waiting for its response
};

struct __attribute__((packed)) BleCharacteristicData {
    std::uint16_t index;
    std::uint16_t data_size;
    std::uint8_t frame_type;  // BleIntercomFrameType
    std::uint32_t seq_num;
};
static_assert(sizeof(BleCharacteristicData) == 9);

typedef void (*BleCharacteristicUpdateCallback)(std::size_t size, const std::uint8_t* data, void* context);
typedef void (*BleCharacteristicTxDoneCallback)(void* context);

struct BleCharacteristicObject {
    VornSemaphore* lock;  // taken while an exchange of this characteristic is open
    BleCharacteristicState state;
    std::uint32_t sequence_num;
    std::uint8_t max_data_size;
    std::uint8_t data_size;
    // Written by the worker (the phone's CCCD writes, disconnection), read by the service thread.
    std::atomic<std::uint8_t> cccd_value;
    std::uint16_t cccd_handle;
    std::uint16_t handle;
    std::uint8_t* data;
    BleCharacteristicUpdateCallback update_cb;
    void* update_ctx;
    BleCharacteristicTxDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
    BleServiceObject* service;
};

// A frame buffer owned by whoever holds its lock.
struct BleServiceFrame {
    bool pending;  // the lock is held and the buffer holds a frame
    VornSemaphore* lock;
    std::size_t size;  // capacity
    std::uint8_t* buf;
    std::size_t free_offset;
};

// A phone write handed over by the worker, applied on the service thread.
struct BleServicePhoneValue {
    VornMutex* lock;  // held only while copying
    bool pending;
    bool abandon;  // the exchange timed out: release the characteristic instead
    std::uint16_t char_index;
    std::uint8_t size;
    std::uint8_t data[kBleAttributeValueMax];
};

struct BleServiceObject {
    bool ready;
    const BleServiceDescriptor* config;
    BleCharacteristicObject* chars;
    VornMessageQueue* message_queue;
    VornMutex* service_lock;
    IntercomChannel* intercom_ch;
    BleServiceFrame input_frame;
    BleServiceFrame output_frame;
    VornString* error;
    void* context;
    std::uint32_t sequence_num;
    std::uint16_t service_handler;
    std::uint16_t handle;
    BleServicePhoneValue phone_value;
    bool deinitialised;
};

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, VornMessageQueue* message_queue,
                                    IntercomChannel* channel);
// Receive context: copies a (checked) service frame and queues the service for processing.
void ble_service_process_mailbox(BleServiceObject* service, const std::uint8_t* frame, std::size_t size);
void ble_service_enqueue_run(BleServiceObject* service);
// Worker thread: a phone's value for `char_index` (1..capacity bytes, checked by the caller).
// False when one is still waiting to be applied.
bool ble_service_phone_value(BleServiceObject* service, std::uint16_t char_index, const std::uint8_t* data,
                             std::size_t size);
// Worker thread: the host never confirmed the phone's value; free the characteristic.
void ble_service_abandon_phone_value(BleServiceObject* service, std::uint16_t char_index);
bool ble_service_process(BleServiceObject* service);
void ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);
bool ble_service_is_ready(BleServiceObject* service);
void ble_service_deinit(BleServiceObject* service);
void ble_service_set_error(BleServiceObject* service, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
const char* ble_service_get_error(BleServiceObject* service);

// Characteristics.
bool ble_characteristic_set_data(BleCharacteristicObject* ch, const std::uint8_t* data, std::size_t size);
const std::uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch);
std::size_t ble_characteristic_get_data_size(BleCharacteristicObject* ch);
// The most bytes a value may have: its storage, or the attribute cap before the first value.
std::size_t ble_characteristic_get_capacity(const BleCharacteristicObject* ch);
bool ble_characteristic_is_modified(BleCharacteristicObject* ch);
void ble_characteristic_set_handle(BleCharacteristicObject* ch, std::uint16_t handle);
std::uint16_t ble_characteristic_get_handle(BleCharacteristicObject* ch);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, std::uint16_t handle);
bool ble_characteristic_is_cccd_handle(BleCharacteristicObject* ch, std::uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, std::uint8_t value);
std::uint8_t ble_characteristic_get_cccd_value(BleCharacteristicObject* ch);
// Writes the entry at `out` (room for 9 + data_size bytes); returns the bytes written.
std::size_t ble_characteristic_encode(BleCharacteristicObject* ch, std::uint8_t* out);
// `entry` points at a whole entry (header and data_size bytes).
bool ble_characteristic_decode(BleCharacteristicObject* ch, const std::uint8_t* entry);
void ble_characteristic_register_update_callback(BleCharacteristicObject* ch,
                                                 BleCharacteristicUpdateCallback cb, void* context);
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* ch,
                                                  BleCharacteristicTxDoneCallback cb, void* context);
// Ends an open exchange without the other side's confirmation.
void ble_characteristic_reset(BleCharacteristicObject* ch);
