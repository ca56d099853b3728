// The BLE worker: the radio-facing side of the BLE service. One global instance, created by
// the host's Init. Stack callbacks (the network processor's event context) only copy their
// event and set a bit; the worker thread "BleWorker" does the work. The service thread calls
// in to advertise, rename, forget the bond, build the GATT database and move values.
#pragma once

#include <cstddef>
#include <cstdint>

struct BleServiceObject;

// Runs on the worker thread: `address` is the phone's address text (18 bytes), zero when none.
typedef void (*BleWorkerConnectionChangedCallback)(void* context, bool connected, const char* address);

enum BleWorkerState : std::uint8_t {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
};

// Creates the worker and configures the stack; a second call only replaces the callback.
void ble_worker_init(BleWorkerConnectionChangedCallback callback, void* context);
bool ble_worker_exists(void);
// From Idle: advertise (to the bonded phone only when there is one) and run the thread.
void ble_worker_start(void);
// Stops advertising (disconnecting a phone) and ends the thread; waits for it.
void ble_worker_stop(void);
bool ble_worker_pairing_exists(void);
bool ble_worker_forget_pairing(void);
void ble_worker_set_name(const char* name);
BleWorkerState ble_worker_get_state(void);

// Service thread, after a test tool had the network processor and it was booted anew: sets
// the stack up again as the worker left it (callbacks, identity, name, privacy) and adds the
// GATT services in `services` that were registered before, in their old order, so their
// handles stay what the host and bonded phones know. Nothing when there is no worker.
void ble_worker_restore_stack(BleServiceObject* const* services, std::size_t count);
// Service thread: a test tool holds the processor (services are refused) or gave it back.
void ble_worker_set_stack_lent(bool lent);

// Service thread, from the GATT service objects.
bool ble_worker_register_service(BleServiceObject* service);
// A host value to the phone, in chunks of the negotiated payload size.
void ble_worker_send(std::uint16_t handle, std::size_t size, const std::uint8_t* data,
                     std::uint8_t cccd_value);
// The host consumed the phone's write on `handle`: answer the phone.
void ble_worker_receive_confirm(std::uint16_t handle, std::uint8_t cccd_value);
// The phone's value on `handle` could not be taken: answer the phone with an error.
void ble_worker_receive_reject(std::uint16_t handle);
