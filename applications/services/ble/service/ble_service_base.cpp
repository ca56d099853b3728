// GATT service objects: frames from the host are copied in the receive context and handled
// here on the BLE service thread, which also packs the replies.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ble_service_base.h"
#include "core/check.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/vorn_string.h"
#include "intercom.h"
#include "worker/ble_worker.h"

namespace {

constexpr const char* kTag = "BleServiceBase";
constexpr const char* kFrameTag = "BleSrvFrame";
// After this wait the lock attempt fails. The caller then drops its input frame or its send.
constexpr std::uint32_t kBleFrameLockTimeoutMs = 500;
constexpr std::uint32_t kBleEnqueueTimeoutMs = 100;
constexpr std::uint32_t kBleServiceLockTimeoutMs = 5000;
constexpr std::uint32_t kBleSendTimeoutMs = 1000;
constexpr std::size_t kBleServiceDataHeaderSize = 4;  // char_count

// A binary semaphore, free at the start. It guards the buffer shared by the receive context and
// the service thread.
void ble_service_frame_init(BleServiceFrame* frame) {
    frame->lock = vorn_semaphore_alloc(1, 1);
}

bool ble_service_frame_lock(BleServiceFrame* frame) {
    if (vorn_semaphore_acquire(frame->lock, kBleFrameLockTimeoutMs) != VornStatusOk) {
        VORN_LOG_W(kFrameTag, "Failed to lock frame");
        return false;
    }
    return true;
}

// The buffer grows to the largest frame seen and is kept.
void ble_service_frame_fill(BleServiceFrame* frame, const void* header, std::size_t header_size,
                            const void* data, std::size_t data_size) {
    const std::size_t size = header_size + data_size;
    vorn_check(size <= kBleIntercomFrameMax);
    // The buffer is reallocated only when a frame is larger. For example, frames of 100 and then
    // 40 bytes keep the 100-byte buffer, and free_offset records that 40 bytes are valid.
    if (frame->size < size) {
        std::free(frame->buf);
        frame->buf = static_cast<std::uint8_t*>(std::malloc(size));
        frame->size = size;
    }
    std::memcpy(frame->buf, header, header_size);
    if (data_size) std::memcpy(frame->buf + header_size, data, data_size);
    frame->free_offset = size;
    // pending tells ble_service_process that a new input frame is there. The lock stays held until
    // ble_service_frame_release.
    frame->pending = true;
}

// Clears pending and gives back the lock taken by ble_service_frame_lock.
void ble_service_frame_release(BleServiceFrame* frame) {
    frame->pending = false;
    frame->free_offset = 0;
    vorn_semaphore_release(frame->lock);
}

void ble_service_frame_free_buffer(BleServiceFrame* frame) {
    std::free(frame->buf);
    frame->buf = nullptr;
    frame->size = 0;
    frame->free_offset = 0;
}

// Builds a service-source header with the service's index and sequence number. It copies header
// and data into output_frame under its lock and sends them in one intercom_tx. The sequence number
// advances only on a full send. A partial or failed send sets the service's error, which also
// clears ready.
bool ble_service_prepare_send_intercom_frame(BleServiceObject* service, BleServiceCommandEnum command,
                                             BleIntercomFrameType frame_type, const std::uint8_t* data,
                                             std::size_t size) {
    BleIntercomFrameHeader header{};
    header.result = 1;
    header.command = command;
    header.service_index = service->config->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.data_size = static_cast<std::uint32_t>(size);
    if (!ble_service_frame_lock(&service->output_frame)) return false;
    ble_service_frame_fill(&service->output_frame, &header, sizeof header, data, size);
    const std::size_t sent = intercom_tx(service->intercom_ch, service->output_frame.buf,
                                         service->output_frame.free_offset, kBleSendTimeoutMs);
    const bool ok = sent == service->output_frame.free_offset;
    if (ok) {
        service->sequence_num++;
    } else {
        ble_service_set_error(service, "Unable to send data via intercom");
    }
    ble_service_frame_release(&service->output_frame);
    return ok;
}

// Packs characteristics into one block, a 4-byte count followed by one entry per characteristic,
// and sends it. The first pass counts and sizes; the second encodes, which also advances each
// characteristic's state. With nothing to send it sends nothing and returns true. For example, a
// 3-byte phone value plus an acknowledgement of a 5-byte host value give 4 +
// 2*sizeof(BleCharacteristicData) + 3 + 5 bytes.
bool ble_service_send_data(BleServiceObject* service, BleServiceCommandEnum command,
                           BleIntercomFrameType frame_type, bool modified_only) {
    std::size_t count = 0;
    std::size_t size = kBleServiceDataHeaderSize;
    for (std::size_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        if (modified_only && !ble_characteristic_is_modified(ch)) continue;
        count++;
        // Response entries carry no data but their size is counted all the same; the
        // receiver walks char_count entries and ignores the zero bytes after them.
        size += sizeof(BleCharacteristicData) + ch->data_size;
    }
    if (count == 0) return true;
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, size));
    const auto char_count = static_cast<std::uint32_t>(count);
    std::memcpy(block, &char_count, sizeof char_count);
    std::size_t offset = kBleServiceDataHeaderSize;
    for (std::size_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        if (modified_only && !ble_characteristic_is_modified(ch)) continue;
        offset += ble_characteristic_encode(ch, block + offset);
    }
    const bool ok = ble_service_prepare_send_intercom_frame(service, command, frame_type, block, size);
    std::free(block);
    return ok;
}

// Checks the block's shape before any entry is taken, so a malformed block changes nothing:
// entries inside the frame, known characteristics, request values that fit their storage.
bool ble_service_check_intercom_service_data(BleServiceObject* service, const std::uint8_t* data,
                                             std::size_t size) {
    if (size < kBleServiceDataHeaderSize) return false;
    std::uint32_t char_count;
    std::memcpy(&char_count, data, sizeof char_count);
    std::size_t offset = kBleServiceDataHeaderSize;
    for (std::uint32_t i = 0; i < char_count; i++) {
        BleCharacteristicData entry{};
        // The entry is copied only when a whole header remains, and the next test refuses a short
        // tail. Subtracting instead of adding offset and data_size keeps a large data_size from
        // wrapping the sum.
        if (size - offset >= sizeof entry) std::memcpy(&entry, data + offset, sizeof entry);
        if (size - offset < sizeof entry || size - offset - sizeof entry < entry.data_size) {
            VORN_LOG_W(kTag, "%s - entry %lu runs past the frame", service->config->name,
                       static_cast<unsigned long>(i));
            return false;
        }
        // Indexes come from the host, so each is bounded by char_count before chars[] is touched.
        if (entry.index >= service->config->char_count) {
            VORN_LOG_W(kTag, "%s - no characteristic %u", service->config->name,
                       static_cast<unsigned>(entry.index));
            return false;
        }
        const BleCharacteristicObject* ch = &service->chars[entry.index];
        // This applies the same size rule as ble_characteristic_set_data_common. Because it runs
        // before any entry is applied, a size refusal cannot stop the parse halfway through the
        // block.
        if (entry.frame_type == BleIntercomFrameTypeRequest &&
            (entry.data_size == 0 || entry.data_size > ble_characteristic_get_capacity(ch))) {
            VORN_LOG_W("BleChar", "%s - value of %u bytes refused (at most %u)", ch->descriptor->name,
                       static_cast<unsigned>(entry.data_size),
                       static_cast<unsigned>(ble_characteristic_get_capacity(ch)));
            return false;
        }
        offset += sizeof entry + entry.data_size;
    }
    return true;
}

// Validates the whole block first, then decodes each entry into its characteristic in order. A
// decode refusal, from a wrong state or a held lock, returns false with the earlier entries
// already applied.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const std::uint8_t* data,
                                             std::size_t size) {
    if (!ble_service_check_intercom_service_data(service, data, size)) return false;
    std::uint32_t char_count;
    std::memcpy(&char_count, data, sizeof char_count);
    std::size_t offset = kBleServiceDataHeaderSize;
    for (std::uint32_t i = 0; i < char_count; i++) {
        BleCharacteristicData entry;
        std::memcpy(&entry, data + offset, sizeof entry);
        if (!ble_characteristic_decode(&service->chars[entry.index], data + offset)) return false;
        offset += sizeof entry + entry.data_size;
    }
    return true;
}

// A host value has reached a characteristic. It is passed to the worker with the characteristic's
// handle and its current CCCD value.
void ble_service_on_update(std::size_t size, const std::uint8_t* data, void* context) {
    auto* ch = static_cast<BleCharacteristicObject*>(context);
    ble_worker_send(ch->handle, size, data, ble_characteristic_get_cccd_value(ch));
}

// The host accepted a phone's value, so the worker confirms it for that handle.
void ble_service_on_tx_done(void* context) {
    auto* ch = static_cast<BleCharacteristicObject*>(context);
    ble_worker_receive_confirm(ch->handle, ble_characteristic_get_cccd_value(ch));
}

bool ble_service_command_handler_init(BleServiceObject* service, const std::uint8_t* data, std::size_t size) {
    // The GATT handles exist once: a second Init cannot be carried out.
    if (service->handle != 0 || service->ready) {
        VORN_LOG_W(kTag, "%s - already initialised, Init ignored", service->config->name);
        return false;
    }
    // An Init without data sets the service's error, which clears ready.
    if (size == 0) {
        ble_service_set_error(service, "Empty init data");
        return false;
    }
    if (!ble_service_parse_intercom_service_data(service, data, size)) {
        ble_service_set_error(service, "Failed to parse service data");
        return false;
    }
    // Each callback gets its own characteristic as context, which gives it the handle and CCCD
    // value for the worker calls.
    for (std::size_t i = 0; i < service->config->char_count; i++) {
        ble_characteristic_register_update_callback(&service->chars[i], ble_service_on_update,
                                                    &service->chars[i]);
        ble_characteristic_register_tx_done_callback(&service->chars[i], ble_service_on_tx_done,
                                                     &service->chars[i]);
    }
    if (!ble_worker_register_service(service)) {
        ble_service_set_error(service, "Failed to register service");
        return false;
    }
    // ready is set before the reply is sent, so ble_service_init_wait_callback can count this
    // service. The reply covers every characteristic, all in Init or ModifiedRemote here, and
    // acknowledges the host's values.
    service->ready = true;
    return ble_service_send_data(service, BleServiceCommandInit, BleIntercomFrameTypeResponse, false);
}

// Update applies the host's values and acknowledges only those. Run sends phone values waiting in
// ModifiedLocal as requests under the Update command. Deinit does nothing at this level.
bool ble_service_target_execute(BleServiceObject* service, std::uint8_t command, const std::uint8_t* data,
                                std::size_t size) {
    switch (command) {
        case BleServiceCommandInit:
            return ble_service_command_handler_init(service, data, size);
        case BleServiceCommandUpdate:
            if (!ble_service_parse_intercom_service_data(service, data, size)) {
                VORN_LOG_W("BleService917", "%s - update decode error", service->config->name);
                return false;
            }
            return ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse,
                                         true);
        case BleServiceCommandRun:
            return ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true);
        case BleServiceCommandDeinit:
            return true;
        default:
            // The receive path lets only commands 1-4 through.
            vorn_crash(VORN_CHECK_MESSAGE_CHECK);
    }
}

// A phone's value (or its abandonment) handed over by the worker; false when none waited.
bool ble_service_take_phone_value(BleServiceObject* service) {
    BleServicePhoneValue& slot = service->phone_value;
    vorn_check(vorn_mutex_acquire(slot.lock, VornWaitForever) == VornStatusOk);
    if (!slot.pending) {
        vorn_mutex_release(slot.lock);
        return false;
    }
    BleCharacteristicObject* ch = &service->chars[slot.char_index];
    if (slot.abandon) {
        VORN_LOG_W(kTag, "%s - %s: the host never confirmed the phone's value", service->config->name,
                   ch->descriptor->name);
        // Returns to Idle and frees the lock only if the exchange is still open.
        ble_characteristic_reset(ch);
    } else if (!ble_characteristic_set_data(ch, slot.data, slot.size)) {
        ble_worker_receive_reject(ch->handle);
    }
    // Clearing pending frees the slot for the next ble_service_phone_value or abandonment.
    slot.pending = false;
    slot.abandon = false;
    vorn_mutex_release(slot.lock);
    return true;
}

}  // namespace

// Allocates the service and one characteristic object per descriptor. Each object is placed at its
// descriptor's intercom_index, so indexes in host frames address chars[] directly. A
// characteristic with an initial_data_size gets storage of that size at once, which fixes its
// capacity. The others get storage with their first value.
BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, VornMessageQueue* message_queue,
                                    IntercomChannel* channel) {
    vorn_check(descriptor != nullptr);
    auto* service = static_cast<BleServiceObject*>(std::calloc(1, sizeof(BleServiceObject)));
    service->config = descriptor;
    service->message_queue = message_queue;
    service->intercom_ch = channel;
    service->error = vorn_string_alloc();
    service->service_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    service->phone_value.lock = vorn_mutex_alloc(VornMutexTypeNormal);
    ble_service_frame_init(&service->input_frame);
    ble_service_frame_init(&service->output_frame);
    service->chars = static_cast<BleCharacteristicObject*>(
        std::calloc(descriptor->char_count, sizeof(BleCharacteristicObject)));
    for (std::size_t i = 0; i < descriptor->char_count; i++) {
        const BleCharacteristicDescriptor* char_descriptor = &descriptor->char_descriptors[i];
        BleCharacteristicObject* ch = &service->chars[char_descriptor->intercom_index];
        ch->descriptor = char_descriptor;
        ch->service = service;
        ch->lock = vorn_semaphore_alloc(1, 1);
        if (char_descriptor->initial_data_size != 0) {
            ch->data = static_cast<std::uint8_t*>(std::calloc(1, char_descriptor->initial_data_size));
            ch->max_data_size = char_descriptor->initial_data_size;
            ch->data_size = char_descriptor->initial_data_size;
        }
    }
    return service;
}

// Receive context. Copies a host frame into input_frame and queues the service. The input lock is
// not released here: it stays held while the frame is pending, and ble_service_process releases
// it. A second frame therefore waits up to kBleFrameLockTimeoutMs and is dropped if the first is
// still unprocessed.
void ble_service_process_mailbox(BleServiceObject* service, const std::uint8_t* frame, std::size_t size) {
    vorn_check(service != nullptr);
    if (!ble_service_frame_lock(&service->input_frame)) return;
    if (service->deinitialised) {
        VORN_LOG_W(kTag, "%s - deinitialised, frame dropped", service->config->name);
        // After deinit the buffer is gone, so the frame is dropped and the lock given back at
        // once.
        vorn_semaphore_release(service->input_frame.lock);
        return;
    }
    ble_service_frame_fill(&service->input_frame, frame, size, nullptr, 0);
    // The frame stays pending if the queue is full; the next processing takes it.
    if (vorn_message_queue_put(service->message_queue, &service, kBleEnqueueTimeoutMs) != VornStatusOk)
        VORN_LOG_W(kTag, "%s - unable to enqueue for processing", service->config->name);
}

// The queue carries the service pointer itself.
void ble_service_enqueue_run(BleServiceObject* service) {
    vorn_check(service != nullptr);
    if (vorn_message_queue_put(service->message_queue, &service, kBleEnqueueTimeoutMs) != VornStatusOk)
        VORN_LOG_W(kTag, "%s - unable to enqueue for processing", service->config->name);
}

// Worker side. Parks one phone value in the service's single slot and queues the service. It
// returns false, taking nothing, while an earlier value or abandonment is still pending. An
// out-of-range index or a size above kBleAttributeValueMax stops the program through vorn_check.
bool ble_service_phone_value(BleServiceObject* service, std::uint16_t char_index, const std::uint8_t* data,
                             std::size_t size) {
    vorn_check(service != nullptr);
    vorn_check(char_index < service->config->char_count && size <= kBleAttributeValueMax);
    BleServicePhoneValue& slot = service->phone_value;
    vorn_check(vorn_mutex_acquire(slot.lock, VornWaitForever) == VornStatusOk);
    const bool free = !slot.pending;
    if (free) {
        slot.pending = true;
        slot.abandon = false;
        slot.char_index = char_index;
        slot.size = static_cast<std::uint8_t>(size);
        std::memcpy(slot.data, data, size);
    }
    vorn_mutex_release(slot.lock);
    // Queued after the mutex is released, so the put, which can wait up to kBleEnqueueTimeoutMs,
    // does not hold the slot.
    if (free) ble_service_enqueue_run(service);
    return free;
}

void ble_service_abandon_phone_value(BleServiceObject* service, std::uint16_t char_index) {
    vorn_check(service != nullptr);
    BleServicePhoneValue& slot = service->phone_value;
    vorn_check(vorn_mutex_acquire(slot.lock, VornWaitForever) == VornStatusOk);
    // The slot is overwritten regardless of its state, so an abandonment replaces any value still
    // pending.
    slot.pending = true;
    slot.abandon = true;
    slot.char_index = char_index;
    vorn_mutex_release(slot.lock);
    ble_service_enqueue_run(service);
}

// Service thread, once per queue entry. Under service_lock it first executes a pending host frame,
// then takes any parked phone value. Run follows when no frame was handled or when a phone value
// was taken.
bool ble_service_process(BleServiceObject* service) {
    vorn_check(service != nullptr);
    if (vorn_mutex_acquire(service->service_lock, kBleServiceLockTimeoutMs) != VornStatusOk) {
        VORN_LOG_W(kTag, "%s - service lock failed", service->config->name);
        return false;
    }
    bool result = true;
    bool handled = false;
    if (service->input_frame.pending) {
        handled = true;
        BleIntercomFrameHeader header;
        std::memcpy(&header, service->input_frame.buf, sizeof header);
        // A result of 0 from the host marks a failure. The service goes to error instead of
        // executing the command.
        if (header.result == 0) {
            ble_service_set_error(service, "Error, frame_type: %d, cmd: %d", header.frame_type,
                                  header.command);
            result = false;
        } else {
            result = ble_service_target_execute(service, header.command,
                                                service->input_frame.buf + sizeof header, header.data_size);
        }
        // Frees the input lock for the next host frame.
        ble_service_frame_release(&service->input_frame);
    }
    // A phone's value goes to the host at once.
    if (ble_service_take_phone_value(service)) handled = false;
    // Run still executes after a failed frame, and the results combine. For example, a failed
    // frame followed by a successful Run gives false.
    if (!handled) result = ble_service_target_execute(service, BleServiceCommandRun, nullptr, 0) && result;
    vorn_mutex_release(service->service_lock);
    return result;
}

void ble_service_lock(BleServiceObject* service) {
    vorn_check(service != nullptr);
    // Waits without limit; a failure stops the program.
    vorn_check(vorn_mutex_acquire(service->service_lock, VornWaitForever) == VornStatusOk);
}

void ble_service_unlock(BleServiceObject* service) {
    vorn_check(service != nullptr);
    vorn_check(vorn_mutex_release(service->service_lock) == VornStatusOk);
}

bool ble_service_is_ready(BleServiceObject* service) {
    vorn_check(service != nullptr);
    return service->ready;
}

// A null service is ignored. Under service_lock it drops pending input and frees both frame
// buffers. Frames that arrive later are refused through the deinitialised flag.
void ble_service_deinit(BleServiceObject* service) {
    if (service == nullptr) return;
    ble_service_lock(service);
    ble_service_target_execute(service, BleServiceCommandDeinit, nullptr, 0);
    // The receive context copies under the input frame's lock: hold it (or own it through a
    // pending frame, which only this thread releases) while the buffer goes.
    (void)vorn_semaphore_acquire(service->input_frame.lock, kBleFrameLockTimeoutMs);
    service->deinitialised = true;
    service->input_frame.pending = false;
    ble_service_frame_free_buffer(&service->input_frame);
    vorn_semaphore_release(service->input_frame.lock);
    ble_service_frame_free_buffer(&service->output_frame);
    // Characteristics in ModifiedRemote or WaitResponse give their lock back, since no frame to or
    // from the host will now finish those exchanges.
    for (std::size_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        if (ch->state == BleCharacteristicStateModifiedRemote ||
            ch->state == BleCharacteristicStateWaitResponse)
            vorn_semaphore_release(ch->lock);
    }
    service->ready = false;
    ble_service_unlock(service);
}

// Formats the error text and clears ready, so ble_service_init_wait_callback does not count this
// service as ready.
void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
    vorn_check(service != nullptr);
    va_list arguments;
    va_start(arguments, format);
    vorn_string_vprintf(service->error, format, arguments);
    va_end(arguments);
    service->ready = false;
}

const char* ble_service_get_error(BleServiceObject* service) {
    vorn_check(service != nullptr);
    // Points into the service's own error string.
    return vorn_string_get_cstr(service->error);
}
