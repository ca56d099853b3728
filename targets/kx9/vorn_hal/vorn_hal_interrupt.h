// The interrupt layer: handlers of the timer and encoder interrupts with their
// priorities, interrupt names, and the processor cycles spent in interrupts.
#pragma once

#include <cstdint>

#include "soc/soc_nvic.h"
// vorn_hal_interrupt_get_name: part of the runtime's port.
#include "vorn_port.h"

typedef enum {
    VornHalInterruptIdTimer0 = 0,
    VornHalInterruptIdTimer1 = 1,
    VornHalInterruptIdTimer2 = 2,
    VornHalInterruptIdTimer3 = 3,
    VornHalInterruptIdQEI = 4,
    VornHalInterruptIdMax = 5,
} VornHalInterruptId;

typedef enum {
    VornHalInterruptPriorityLowest = -3,
    VornHalInterruptPriorityLower = -2,
    VornHalInterruptPriorityLow = -1,
    VornHalInterruptPriorityNormal = 0,
    VornHalInterruptPriorityHigh = 1,
    VornHalInterruptPriorityHigher = 2,
    VornHalInterruptPriorityHighest = 3,
    VornHalInterruptPriorityKamiSama = 6,
} VornHalInterruptPriority;

typedef void (*VornHalInterruptISR)(void* context);

void vorn_hal_interrupt_init(void);
// Installs `isr` at priority Normal.
void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context);
// Installs `isr` (a null `isr` removes the handler and disables the interrupt).
void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context);
// Installs `handler` as the vector of `exception` (hardware layer only): every vector
// goes through the layer, so the time spent in it is counted.
void vorn_hal_interrupt_set_vector(int exception, SocNvicHandler handler, void* context);
// Around every handler the layer runs: the time between the outermost enter and its
// exit counts as time in interrupts (vorn_hal_interrupt_get_time_in_isr_total).
void vorn_hal_interrupt_time_enter(void);
void vorn_hal_interrupt_time_exit(void);
