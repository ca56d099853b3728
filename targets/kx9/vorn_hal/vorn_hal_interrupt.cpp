#include "vorn_hal_interrupt.h"

#include <cstdint>

#include "core/check.h"
#include "core/log.h"
#include "kernel/kernel.h"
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

// One entry of the vector table as this layer installs it.
struct VornHalInterruptVector {
    SocNvicHandler handler;
    void* context;
};

// The core's vector table: 16 processor exceptions and the peripheral lines.
constexpr int kVornHalInterruptVectorCount = kSocIrqBase + 112;

struct VornHalInterrupt {
    VornHalInterruptSlot slots[VornHalInterruptIdMax];
    VornHalInterruptVector vectors[kVornHalInterruptVectorCount];
};

VornHalInterrupt vorn_hal_interrupt;

constexpr int kVornHalInterruptExceptions[VornHalInterruptIdMax] = {
    kSocIrqTimer0, kSocIrqTimer1, kSocIrqTimer2, kSocIrqTimer3, kSocIrqQei,
};

// Every vector the hardware layer installs enters here, so the time in interrupts
// covers the tick and the drivers' own handlers as well as the dispatched ones. On the
// board code takes no time; what counts is the time handlers spin or wait (a log line
// polling the log UART from a handler, a busy delay).
void vorn_hal_interrupt_vector_entry(void* context) {
    const auto exception = static_cast<int>(reinterpret_cast<std::uintptr_t>(context));
    const VornHalInterruptVector& vector = vorn_hal_interrupt.vectors[exception];
    vorn_hal_interrupt_time_enter();
    vector.handler(vector.context);
    vorn_hal_interrupt_time_exit();
}

// The timer and encoder interrupts: the slot's handler.
void vorn_hal_interrupt_dispatch(void* context) {
    const auto id = static_cast<VornHalInterruptId>(reinterpret_cast<std::uintptr_t>(context));
    const VornHalInterruptSlot& slot = vorn_hal_interrupt.slots[id];
    vorn_check(slot.isr);
    slot.isr(slot.context);
}

// The system tick: the kernel's tick, timed like every other vector.
void vorn_hal_interrupt_systick(void*) {
    kernel_tick_handler();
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
        vorn_hal_interrupt_set_vector(kVornHalInterruptExceptions[id], vorn_hal_interrupt_dispatch,
                                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    }
    vorn_hal_interrupt_set_vector(kSocExceptionSysTick, vorn_hal_interrupt_systick, nullptr);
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
    vorn_hal_interrupt_set_vector(exception, vorn_hal_interrupt_dispatch,
                                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    soc_nvic_clear_pending(exception);
    soc_nvic_set_priority(exception, static_cast<std::uint8_t>(kVornHalInterruptPriorityBase - priority));
    soc_nvic_enable(exception);
}

void vorn_hal_interrupt_set_vector(int exception, SocNvicHandler handler, void* context) {
    vorn_check(exception > 0 && exception < kVornHalInterruptVectorCount && handler);
    vorn_hal_interrupt.vectors[exception] = {handler, context};
    soc_nvic_set_handler(exception, vorn_hal_interrupt_vector_entry,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(exception)));
}

