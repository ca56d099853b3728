// The core's interrupt controller as the firmware's interrupt layer programs it:
// a handler per line (the vector table), priorities, enables and pending bits.
// Priority 0 is the most urgent, 15 the least.
#pragma once

#include <cstdint>

using SocNvicHandler = void (*)(void* context);

void soc_nvic_set_handler(int exception, SocNvicHandler handler, void* context);
void soc_nvic_set_priority(int exception, std::uint8_t priority);
std::uint8_t soc_nvic_get_priority(int exception);
void soc_nvic_enable(int exception);
void soc_nvic_disable(int exception);
bool soc_nvic_is_enabled(int exception);
void soc_nvic_set_pending(int exception);
void soc_nvic_clear_pending(int exception);
bool soc_nvic_is_pending(int exception);
