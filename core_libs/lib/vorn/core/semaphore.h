// Binary and counting semaphores.
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

struct VornSemaphore;

VornSemaphore* vorn_semaphore_alloc(std::uint32_t max_count, std::uint32_t initial_count);
void vorn_semaphore_free(VornSemaphore* semaphore);
VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, std::uint32_t timeout);
VornStatus vorn_semaphore_release(VornSemaphore* semaphore);
std::uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore);
std::uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore);

// For the event loop: In = count above zero, Out = count below the maximum.
const VornEventLoopContract* vorn_semaphore_get_event_loop_contract(void);
