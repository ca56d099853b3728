// Fixed-size message queues: one allocation with the kernel block and the storage.
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

struct VornMessageQueue;

VornMessageQueue* vorn_message_queue_alloc(std::uint32_t msg_count, std::uint32_t msg_size);
void vorn_message_queue_free(VornMessageQueue* queue);
VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* message, std::uint32_t timeout);
VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* message, std::uint32_t timeout);
std::uint32_t vorn_message_queue_get_count(VornMessageQueue* queue);
std::uint32_t vorn_message_queue_get_space(VornMessageQueue* queue);
VornStatus vorn_message_queue_reset(VornMessageQueue* queue);

// For the event loop: In = a message waits, Out = a slot is free.
const VornEventLoopContract* vorn_message_queue_get_event_loop_contract(void);
