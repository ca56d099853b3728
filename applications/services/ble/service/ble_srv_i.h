// The BLE service instance, shared by the service thread's modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "ble.h"
#include "ble_intercom_frame.h"

struct BleServiceObject;
struct Intercom;
struct IntercomChannel;
struct VornEventLoop;
struct VornMessageQueue;
struct VornMutex;
struct VornSemaphore;
struct VornString;
struct Ble;

enum BleEventType : std::uint32_t {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeApiCommand = 4,
    BleEventTypeFrameReceived = 8,
    BleEventTypeDeviceNameChanged = 16,
    BleEventTypeIntercomInit = 32,
    BleEventTypeIntercomDeinit = 64,
    BleEventTypeRadioLend = 128,
    BleEventTypeRadioReturn = 256,
};

enum BleCommandEngineExtractFrameSource : std::uint8_t {
    BleCommandEngineExtractFrameSourceCommandBuffer = 0,
    BleCommandEngineExtractFrameSourceIntercomBuffer = 1,
};

typedef void (*BleCommandHandler)(BleIntercomFrameGeneric* frame, Ble* ble);

struct BleCommandItem {
    BleCommandHandler request;
    BleCommandHandler response;
};

struct BleCommandEngine {
    std::uint8_t commands_count;
    const BleCommandItem* commands;
    BleIntercomFrameGeneric* (*extract_frame)(BleCommandEngine* engine,
                                              BleCommandEngineExtractFrameSource source);
    Ble* ble;
};

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, Ble* ble);

// A connection change the worker reported, for the service thread.
struct BleConnectionChange {
    bool connected;
    char address[kBleAddressTextSize];
};

struct Ble {
    // Changed on the service thread only; read by others through ble_is_enabled.
    std::atomic<BleServiceStatus> status;
    VornMutex* ble_lock;
    VornSemaphore* mailbox_lock;
    BleIntercomFrameGeneric mailbox;
    // SetStatus notifications are built here: the mailbox may hold a host frame not yet run.
    BleIntercomFrameGeneric notification;
    BleCommandEngine engine;
    VornMessageQueue* message_queue;
    VornMessageQueue* connection_queue;
    VornEventLoop* event_loop;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    VornString* error;
    BleServiceObject* services[BleServiceIndexCount];
    char remote_device_address[kBleAddressTextSize];
    BleServicePostProcessCallback service_post_process_callback;
    // Set before the service objects are deinitialised; the receive context drops frames then.
    std::atomic<bool> closed;
    // Lending the processor: one caller at a time (radio_call_lock) hands its request to the
    // service thread and waits for radio_done.
    VornMutex* radio_call_lock;
    VornSemaphore* radio_done;
    BleLendStatus radio_status;
    bool radio_restarted;
    // (service thread) A test tool holds the processor.
    bool radio_lent;
};

extern const BleCommandItem ble_commands[BleCommandCount];

// ble_command.cpp
void ble_command_engine_init(BleCommandEngine* engine, Ble* ble);
void ble_command_engine_run(BleCommandEngine* engine, BleCommandEngineExtractFrameSource source);
// Sets source and type and sends 14 + data_size bytes; true when all went.
bool ble_command_common_process(BleIntercomFrameGeneric* frame, Ble* ble, BleIntercomFrameType frame_type);
void ble_send_status(Ble* ble, const BleConnectionChange& change);
