// The chip's side of the runtime's port (vorn_port.h). Built apart from the rest of the
// hardware layer: every program that links the runtime gets it.
#include "vorn_port.h"

#include "vorn_hal_interrupt.h"

#include "core/check.h"
#include "soc/soc_clock.h"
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

namespace {

// Handlers running right now (a more urgent one nests inside a spinning one) and the
// cycle count when the outermost began: nested time is counted once.
struct VornHalInterruptTime {
    std::uint32_t nesting;
    std::uint32_t outermost_start;
    std::uint32_t total;
};

VornHalInterruptTime vorn_hal_interrupt_time;

}  // namespace

void vorn_hal_interrupt_time_enter(void) {
    if (vorn_hal_interrupt_time.nesting++ == 0) vorn_hal_interrupt_time.outermost_start = soc_cycle_count();
}

void vorn_hal_interrupt_time_exit(void) {
    if (--vorn_hal_interrupt_time.nesting == 0)
        vorn_hal_interrupt_time.total += soc_cycle_count() - vorn_hal_interrupt_time.outermost_start;
}

std::uint32_t vorn_hal_interrupt_get_time_in_isr_total(void) {
    return vorn_hal_interrupt_time.total;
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
