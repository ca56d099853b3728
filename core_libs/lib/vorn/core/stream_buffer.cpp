/*
 * Wraps a kernel stream buffer whose control block and byte storage sit in one calloc'd block,
 * next to a link the event loop watches. Send and receive pick the interrupt or task form of the
 * kernel call, then notify the link. In is notified after a send that brings the stored bytes to
 * the trigger level, and Out after any receive or a reset. In interrupt context, the yield the
 * kernel asks for runs after the notify.
 */
#include "core/stream_buffer.h"

#include <cstdlib>
#include <new>

#include "core/primitive_common.h"

struct VornStreamBuffer {
    StaticStreamBuffer_t container;
    VornEventLoopLink event_loop_link;
    // Kept so that send notifies In only once this many bytes are stored.
    std::size_t trigger_level;
    // size plus one bytes of ring storage for the kernel, placed after the header.
    alignas(8) std::uint8_t storage[];
};

namespace {

KernelStreamBufferHandle stream_handle(VornStreamBuffer* buffer) {
    return &buffer->container;
}

VornEventLoopLink* stream_buffer_get_link(void* object) {
    vorn_assert(object);
    return &static_cast<VornStreamBuffer*>(object)->event_loop_link;
}

bool stream_buffer_get_level(void* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* buffer = static_cast<VornStreamBuffer*>(object);
    // The level for In is any stored byte, not the trigger level that gates the notify in send.
    if (event == VornEventLoopEventIn) return vorn_stream_buffer_bytes_available(buffer) > 0;
    if (event == VornEventLoopEventOut) return vorn_stream_buffer_spaces_available(buffer) > 0;
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}

const VornEventLoopContract stream_buffer_contract = {stream_buffer_get_link, stream_buffer_get_level};

}  // namespace

VornStreamBuffer* vorn_stream_buffer_alloc(std::size_t size, std::size_t trigger_level) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(size > 0);
    // The kernel keeps one byte of its storage free; one more lets `size` bytes fit.
    const std::size_t storage_size = size + 1;
    // One allocation holds the header and the storage, e.g. size 8 reserves 9 storage bytes.
    void* memory = std::calloc(1, sizeof(VornStreamBuffer) + storage_size);
    auto* buffer = new (memory) VornStreamBuffer{};
    buffer->trigger_level = trigger_level;
    KernelStreamBufferHandle handle =
        kernel_stream_buffer_create_static(storage_size, trigger_level, buffer->storage, &buffer->container);
    vorn_check(handle == &buffer->container);
    return buffer;
}

void vorn_stream_buffer_free(VornStreamBuffer* buffer) {
    vorn_primitive_check_lifecycle_context();
    vorn_check(buffer);
    vorn_check(vorn_event_loop_link_is_free(&buffer->event_loop_link));
    kernel_stream_buffer_delete(stream_handle(buffer));
    std::free(buffer);
}

std::size_t vorn_stream_buffer_send(VornStreamBuffer* buffer, const void* data, std::size_t length,
                                    std::uint32_t timeout) {
    vorn_check(buffer);
    std::size_t sent = 0;
    bool woken = false;
    const bool from_isr = vorn_kernel_is_irq_or_masked();
    // From an interrupt the send never waits, and timeout is ignored.
    if (from_isr) {
        sent = kernel_stream_buffer_send_from_isr(stream_handle(buffer), data, length, &woken);
    } else {
        sent = kernel_stream_buffer_send(stream_handle(buffer), data, length, timeout);
    }
    // With trigger 4, sending 3 bytes stores 3 and notifies nothing, and sending 1 more stores 4
    // and notifies In.
    if (sent > 0 && vorn_stream_buffer_bytes_available(buffer) >= buffer->trigger_level) {
        vorn_event_loop_link_notify(&buffer->event_loop_link, VornEventLoopEventIn);
    }
    if (from_isr) kernel_yield_from_isr(woken);
    return sent;
}

std::size_t vorn_stream_buffer_receive(VornStreamBuffer* buffer, void* data, std::size_t length,
                                       std::uint32_t timeout) {
    vorn_check(buffer);
    std::size_t received = 0;
    bool woken = false;
    const bool from_isr = vorn_kernel_is_irq_or_masked();
    if (from_isr) {
        received = kernel_stream_buffer_receive_from_isr(stream_handle(buffer), data, length, &woken);
    } else {
        received = kernel_stream_buffer_receive(stream_handle(buffer), data, length, timeout);
    }
    // Any bytes taken free room, so a writer watching Out is told.
    if (received > 0) vorn_event_loop_link_notify(&buffer->event_loop_link, VornEventLoopEventOut);
    if (from_isr) kernel_yield_from_isr(woken);
    return received;
}

std::size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* buffer) {
    vorn_check(buffer);
    return kernel_stream_buffer_bytes_available(stream_handle(buffer));
}

std::size_t vorn_stream_buffer_spaces_available(VornStreamBuffer* buffer) {
    vorn_check(buffer);
    return kernel_stream_buffer_spaces_available(stream_handle(buffer));
}

VornStatus vorn_stream_buffer_reset(VornStreamBuffer* buffer) {
    vorn_check(buffer);
    // A kernel reset that fails returns VornStatusError. On success the whole buffer is free, so
    // Out is notified.
    if (!kernel_stream_buffer_reset(stream_handle(buffer))) return VornStatusError;
    vorn_event_loop_link_notify(&buffer->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

const VornEventLoopContract* vorn_stream_buffer_get_event_loop_contract(void) {
    return &stream_buffer_contract;
}
