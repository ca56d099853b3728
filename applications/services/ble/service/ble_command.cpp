// The system commands of the Ble channel and the engine that runs them on the service thread.
#include <cstring>

#include "ble_service_base.h"
#include "ble_srv_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/vorn_string.h"
#include "intercom.h"
#include "rsi_ble.h"
#include "worker/ble_worker.h"

namespace {

constexpr const char* kTag = "BLE";
constexpr std::uint32_t kBleSendTimeoutMs = 1000;
// The longest name the radio stack keeps.
constexpr std::size_t kBleDeviceNameMax = RSI_BLE_NAME_MAX;

void connection_changed(void* context, bool connected, const char* address);

// Sends the frame back to the host as a system response. The result is true only when every byte
// went out.
bool respond(BleIntercomFrameGeneric* frame, Ble* ble) {
    return ble_command_common_process(frame, ble, BleIntercomFrameTypeResponse);
}

// Enable, ForgetPairing and SetDeviceName act on the worker the host's Init makes.
bool require_worker(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (ble_worker_exists()) return true;
    VORN_LOG_W(kTag, "Command %u before Init refused", frame->header.command);
    // The refusal carries the received data_size back unchanged.
    frame->header.result = 0;
    respond(frame, ble);
    return false;
}

// Init installs this as service_post_process_callback. It returns early while any service is not
// ready. Once all services are ready it sets Ready and unhooks itself, so this happens once per
// Init.
void ble_service_init_wait_callback(BleServiceObject*, bool, Ble* ble) {
    for (BleServiceObject* service : ble->services)
        if (!ble_service_is_ready(service)) return;
    ble->status = BleServiceStatusReady;
    ble->service_post_process_callback = nullptr;
}

// A test tool holds the processor: the worker must not touch it (nor take its callbacks).
bool refuse_while_lent(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (!ble->radio_lent) return false;
    VORN_LOG_W(kTag, "Command %u refused: a test tool holds the radio", frame->header.command);
    frame->header.result = 0;
    frame->header.data_size = 0;
    respond(frame, ble);
    return true;
}

void ble_command_init_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (refuse_while_lent(frame, ble)) return;
    // Creates the worker, passing connection_changed with this Ble as its context. The response
    // goes out at once; Ready follows later through ble_service_init_wait_callback.
    ble_worker_init(connection_changed, ble);
    ble->service_post_process_callback = ble_service_init_wait_callback;
    respond(frame, ble);
}

// Deinit gets no response. It stops the worker and then, unless already in Error, records an
// error, marks the service closed and deinitialises each GATT service. A repeated Deinit only
// stops the worker again.
void ble_command_deinit_request(BleIntercomFrameGeneric*, Ble* ble) {
    ble_worker_stop();
    if (ble->status == BleServiceStatusError) return;
    vorn_string_set_str(ble->error, "Intercom error");
    ble->status = BleServiceStatusError;
    ble->closed.store(true);
    for (BleServiceObject* service : ble->services) ble_service_deinit(service);
}

void ble_command_enable_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (refuse_while_lent(frame, ble)) return;
    if (!require_worker(frame, ble)) return;
    ble_worker_start();
    // With a bonded phone the status is Connectable; without one it is Advertising.
    ble->status = ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
    frame->header.result = 1;
    frame->header.data_size = 1;
    // The one-byte reply is the new status.
    frame->data[0] = ble->status;
    respond(frame, ble);
}

// Disable is not refused while the radio is lent. In Error it stops the worker but sends no
// response.
void ble_command_disable_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    ble_worker_stop();
    if (ble->status == BleServiceStatusError) return;
    ble->status = BleServiceStatusReady;
    frame->header.result = 1;
    frame->header.data_size = 0;
    respond(frame, ble);
}

void ble_command_get_status_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    BleState state{};
    state.status = ble->status;
    // Reports the last address stored by ble_send_status; it is all zero before any connection
    // change.
    std::memcpy(state.remote_device_address, ble->remote_device_address, sizeof state.remote_device_address);
    frame->header.result = 1;
    frame->header.data_size = sizeof state;
    std::memcpy(frame->data, &state, sizeof state);
    respond(frame, ble);
}

void ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (!require_worker(frame, ble)) return;
    frame->header.result = ble_worker_forget_pairing() ? 1 : 0;
    respond(frame, ble);
}

void ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, Ble* ble) {
    if (!require_worker(frame, ble)) return;
    // The name must end in a zero byte within data_size, with 1 to kBleDeviceNameMax bytes before
    // it. For example, data_size 5 holding "abcd" and a zero byte gives length 4 and is accepted.
    // The same five bytes as "abcde" have no zero byte and are refused.
    const std::size_t size = frame->header.data_size;
    const void* end = std::memchr(frame->data, 0, size);
    const std::size_t length = end ? static_cast<const std::uint8_t*>(end) - frame->data : size;
    if (end == nullptr || length == 0 || length > kBleDeviceNameMax) {
        VORN_LOG_W(kTag, "Device name refused: %s", end == nullptr ? "no terminating zero" : "1 to 48 bytes");
        frame->header.result = 0;
        respond(frame, ble);
        return;
    }
    ble_worker_set_name(reinterpret_cast<const char*>(frame->data));
    frame->header.result = 1;
    respond(frame, ble);
}

// The host accepts what this side answered; nothing follows.
void ble_command_accept_response(BleIntercomFrameGeneric*, Ble*) {}

BleIntercomFrameGeneric* ble_command_engine_extract_frame(BleCommandEngine* engine,
                                                          BleCommandEngineExtractFrameSource source) {
    // Commands come only from the host here.
    vorn_check(source == BleCommandEngineExtractFrameSourceIntercomBuffer);
    // Every command is read from the single mailbox frame in Ble.
    return &engine->ble->mailbox;
}

// Worker thread: hand the change to the service thread, which owns the channel and the status.
void connection_changed(void* context, bool connected, const char* address) {
    auto* ble = static_cast<Ble*>(context);
    BleConnectionChange change{};
    change.connected = connected;
    std::memcpy(change.address, address, sizeof change.address);
    // Waits without limit for room in the queue, so the worker blocks while the queue is full. A
    // failed put stops the program through vorn_check.
    vorn_check(vorn_message_queue_put(ble->connection_queue, &change, VornWaitForever) == VornStatusOk);
}

}  // namespace

// The table is indexed by BleSystemCommand. Unknown and SetStatus have no handlers, so any
// SetStatus frame from the host is logged as unknown. Deinit has no response handler.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_accept_response},
    {ble_command_deinit_request, nullptr},
    {ble_command_enable_request, ble_command_accept_response},
    {ble_command_disable_request, ble_command_accept_response},
    {ble_command_get_status_request, ble_command_accept_response},
    {nullptr, nullptr},
    {ble_command_forget_pairing_request, ble_command_accept_response},
    {ble_command_set_device_name_request, ble_command_accept_response},
};

void ble_command_engine_init(BleCommandEngine* engine, Ble* ble) {
    engine->commands_count = BleCommandCount;
    engine->commands = ble_commands;
    engine->extract_frame = ble_command_engine_extract_frame;
    engine->ble = ble;
}

// Picks the handler by command and frame type. ble_intercom_frame_check refuses out-of-range
// commands, and here vorn_check stops the program on one. A request or response with no handler is
// only logged.
void ble_command_engine_run(BleCommandEngine* engine, BleCommandEngineExtractFrameSource source) {
    BleIntercomFrameGeneric* frame = engine->extract_frame(engine, source);
    const std::uint8_t command = frame->header.command;
    vorn_check(command > BleCommandUnknown && command < engine->commands_count);
    const BleCommandItem& item = engine->commands[command];
    if (frame->header.frame_type == BleIntercomFrameTypeRequest && item.request) {
        item.request(frame, engine->ble);
    } else if (frame->header.frame_type == BleIntercomFrameTypeResponse && item.response) {
        item.response(frame, engine->ble);
    } else {
        VORN_LOG_W(kTag, "Unknown frame: command %u, type %u", command, frame->header.frame_type);
    }
}

// Stamps the frame as a system frame of the given type. It sends the header plus data_size bytes,
// waiting up to kBleSendTimeoutMs, and returns true only for a full send.
bool ble_command_common_process(BleIntercomFrameGeneric* frame, Ble* ble, BleIntercomFrameType frame_type) {
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = frame_type;
    const std::size_t size = sizeof frame->header + frame->header.data_size;
    return intercom_tx(ble->intercom_ch, frame, size, kBleSendTimeoutMs) == size;
}

// Runs on the service thread for a change reported by connection_changed. It sets the status:
// Connected, or Connectable or Advertising depending on whether a bond exists. It stores the
// address for GetStatus and sends both to the host as a SetStatus request. That request is built
// in the separate notification frame, so the mailbox holding host commands is not overwritten.
void ble_send_status(Ble* ble, const BleConnectionChange& change) {
    if (change.connected)
        ble->status = BleServiceStatusConnected;
    else
        ble->status = ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
    BleIntercomFrameGeneric* frame = &ble->notification;
    std::memset(&frame->header, 0, sizeof frame->header);
    frame->header.result = 1;
    frame->header.command = BleCommandSetStatus;
    frame->header.data_size = sizeof(BleState);
    BleState state{};
    state.status = ble->status;
    std::memcpy(state.remote_device_address, change.address, sizeof state.remote_device_address);
    std::memcpy(frame->data, &state, sizeof state);
    std::memcpy(ble->remote_device_address, change.address, sizeof ble->remote_device_address);
    ble_command_common_process(frame, ble, BleIntercomFrameTypeRequest);
}
