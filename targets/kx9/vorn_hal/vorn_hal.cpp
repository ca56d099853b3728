#include "vorn_hal.h"

#include "core/log.h"
#include "soc/soc_semihost.h"

namespace {

// Until the log UART's driver attaches the log, the debugger's console carries it.
void semihost_log(const std::uint8_t* data, std::size_t size, void*) {
    soc_semihost_write(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// The simulated core's cycle counter runs from power-on; nothing to enable.
void vorn_hal_cortex_init_early(void) {}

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
    vorn_hal_os_init();
}

void vorn_hal_init(void) {
    vorn_hal_memory_init();
    vorn_hal_clock_init();
    vorn_hal_random_init();
    vorn_log_add_handler(VornLogHandler{semihost_log, nullptr});
}
