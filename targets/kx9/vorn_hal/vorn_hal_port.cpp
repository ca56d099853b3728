// The chip's side of the runtime's port (vorn_port.h). Built apart from the rest of the
// hardware layer: every program that links the runtime gets it.
#include "vorn_port.h"

#include "core/check.h"
#include "soc/soc_core.h"
#include "soc/soc_irq.h"
#include "soc/soc_ram.h"

void vorn_hal_memory_get_region(std::uint32_t index, void** start, std::size_t* size) {
    vorn_check(index == 0);
    soc_ram_heap_region(start, size);
}

extern "C" const char* vorn_hal_interrupt_get_name(std::uint32_t exception) {
    return soc_irq_name(static_cast<int>(exception));
}

std::uint32_t vorn_hal_cortex_get_active_exception(void) {
    return soc_core_active_exception();
}

// No debugger can attach to the simulated core.
bool vorn_hal_cortex_is_debugger_attached(void) {
    return false;
}

void vorn_hal_cortex_halt(const char* message) {
    soc_core_halt(message);
}
