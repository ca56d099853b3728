#include "vorn_hal_interrupt.h"

#include <cstdint>

#include "core/check.h"
#include "core/log.h"
#include "soc/soc_clock.h"
#include "soc/soc_core.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"

namespace {

// The hardware priority of a layer priority: Normal is 10, KamiSama 4.
constexpr int kVornHalInterruptPriorityBase = 10;

struct VornHalInterruptSlot {
    VornHalInterruptISR isr;
    void* context;
};

struct VornHalInterrupt {
    VornHalInterruptSlot slots[VornHalInterruptIdMax];
    std::uint32_t time_in_isr_total;
};

VornHalInterrupt vorn_hal_interrupt;

constexpr int kVornHalInterruptExceptions[VornHalInterruptIdMax] = {
    kSocIrqTimer0, kSocIrqTimer1, kSocIrqTimer2, kSocIrqTimer3, kSocIrqQei,
};

// The vector of every interrupt this layer owns: the slot's handler, timed.
void vorn_hal_interrupt_dispatch(void* context) {
    const auto id = static_cast<VornHalInterruptId>(reinterpret_cast<std::uintptr_t>(context));
    const VornHalInterruptSlot& slot = vorn_hal_interrupt.slots[id];
    vorn_check(slot.isr);
    const std::uint32_t start = soc_cycle_count();
    slot.isr(slot.context);
    vorn_hal_interrupt.time_in_isr_total += soc_cycle_count() - start;
}

bool vorn_hal_interrupt_priority_is_valid(VornHalInterruptPriority priority) {
    return (priority >= VornHalInterruptPriorityLowest && priority <= VornHalInterruptPriorityHighest) ||
           priority == VornHalInterruptPriorityKamiSama;
}

}  // namespace

void vorn_hal_interrupt_init(void) {
    // The supervisor-call and pending-switch exceptions belong to the kernel on this
    // board. From here faults arrive as themselves instead of as hard faults.
    soc_core_enable_fault_exceptions(true, true, true);
    for (int id = 0; id < VornHalInterruptIdMax; id++) {
        soc_nvic_set_handler(kVornHalInterruptExceptions[id], vorn_hal_interrupt_dispatch,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    }
    vorn_log_print_format(VornLogLevelInfo, "VornHalInterrupt", "Init OK");
}

void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    vorn_hal_interrupt_set_isr_ex(id, VornHalInterruptPriorityNormal, isr, context);
}

void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context) {
    vorn_check(id >= 0 && id < VornHalInterruptIdMax);
    vorn_check(vorn_hal_interrupt_priority_is_valid(priority));
    const int exception = kVornHalInterruptExceptions[id];
    VornHalInterruptSlot& slot = vorn_hal_interrupt.slots[id];
    if (isr == nullptr) {
        soc_nvic_disable(exception);
        soc_nvic_clear_pending(exception);
        slot = {};
        return;
    }
    vorn_check(slot.isr == nullptr);
    slot = {isr, context};
    soc_nvic_set_handler(exception, vorn_hal_interrupt_dispatch,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    soc_nvic_clear_pending(exception);
    soc_nvic_set_priority(exception, static_cast<std::uint8_t>(kVornHalInterruptPriorityBase - priority));
    soc_nvic_enable(exception);
}

std::uint32_t vorn_hal_interrupt_get_time_in_isr_total(void) {
    return vorn_hal_interrupt.time_in_isr_total;
}
