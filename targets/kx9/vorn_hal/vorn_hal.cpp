#include "vorn_hal.h"

#include "core/log.h"
#include "soc/soc_clock.h"
#include "vorn_hal_dma.h"
#include "vorn_hal_fault.h"
#include "vorn_hal_interrupt.h"
#include "vorn_hal_pwm.h"
#include "vorn_hal_resources.h"
#include "vorn_hal_serial.h"

// The cycle counter times the serial's polled waits and the time spent in interrupts; it stands
// still until enabled. The fault vectors are set here, before anything else can fault.
void vorn_hal_cortex_init_early(void) {
    soc_cycle_counter_enable(true);
    soc_cycle_counter_reset();
    vorn_hal_fault_init();
}

// The core clock is fixed at 180 MHz on this board.
void vorn_hal_clock_init_early(void) {}

// Bus gates are open on the simulated board.
void vorn_hal_bus_init_early(void) {}

void vorn_hal_os_init(void) {
    vorn_log_print_format(VornLogLevelInfo, "VornHalOs", "Init OK");
}

void vorn_hal_clock_init(void) {
    vorn_log_print_format(VornLogLevelInfo, "VornHalClock", "Init OK");
}

void vorn_hal_random_init(void) {}

// The heap takes its region on the first allocation.
void vorn_hal_memory_init(void) {}

void vorn_hal_init_early(void) {
    vorn_hal_cortex_init_early();
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
    vorn_hal_dma_init_early();
    vorn_hal_resources_init_early();
    vorn_hal_os_init();
}

void vorn_hal_init(void) {
    vorn_hal_memory_init();
    vorn_hal_clock_init();
    vorn_hal_random_init();
    vorn_hal_serial_control_init();
    vorn_hal_interrupt_init();
    vorn_hal_resources_init();
    vorn_hal_pwm_init();
}
