// What the runtime needs of the chip. The runtime declares it; the target's hardware
// layer implements it (vorn_hal_port.cpp) and links the runtime, never the other way
// round, as a network stack's operating-system port does.
#pragma once

#include <cstddef>
#include <cstdint>

// RAM region `index` handed to the runtime: 0 is the heap. Any other index is a check
// failure.
void vorn_hal_memory_get_region(std::uint32_t index, void** start, std::size_t* size);

// The vendor's name of an exception number, or null.
extern "C" const char* vorn_hal_interrupt_get_name(std::uint32_t exception);

// Processor cycles spent in interrupt handlers (the tick, the dispatched interrupts and
// the drivers' own) so far, nested ones once (wraps at 32 bits).
std::uint32_t vorn_hal_interrupt_get_time_in_isr_total(void);

// The exception being handled, 0 at thread level (the core's IPSR).
std::uint32_t vorn_hal_cortex_get_active_exception(void);

// The core's debug-enable status: a debugger is attached.
bool vorn_hal_cortex_is_debugger_attached(void);

// Stops the core for good, interrupts off; `message` goes to whoever watches the board.
[[noreturn]] void vorn_hal_cortex_halt(const char* message);
