// Byte streams between one writer and one reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

struct VornStreamBuffer;

// `size` bytes fit; a waiting reader (or the event loop) is woken once `trigger_level`
// bytes are stored.
VornStreamBuffer* vorn_stream_buffer_alloc(std::size_t size, std::size_t trigger_level);
void vorn_stream_buffer_free(VornStreamBuffer* buffer);
std::size_t vorn_stream_buffer_send(VornStreamBuffer* buffer, const void* data, std::size_t length,
                                    std::uint32_t timeout);
std::size_t vorn_stream_buffer_receive(VornStreamBuffer* buffer, void* data, std::size_t length,
                                       std::uint32_t timeout);
std::size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* buffer);
std::size_t vorn_stream_buffer_spaces_available(VornStreamBuffer* buffer);
VornStatus vorn_stream_buffer_reset(VornStreamBuffer* buffer);

// For the event loop: In = bytes stored, Out = room left.
const VornEventLoopContract* vorn_stream_buffer_get_event_loop_contract(void);
