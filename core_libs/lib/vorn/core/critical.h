// Critical sections that work in threads, in interrupts and before the scheduler runs.
#pragma once

#include <cstdint>

struct __VornCriticalInfo {
    std::uint32_t isrm;  // mask level to restore when entered from an interrupt or masked
    bool from_isr;
    bool kernel_running;
};

__VornCriticalInfo __vorn_critical_enter(void);
void __vorn_critical_exit(__VornCriticalInfo info);
