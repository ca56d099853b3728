// Software timers run by the kernel's timer task ("TimersSrv"); callbacks must not block.
#pragma once

#include <cstdint>

#include "core/base.h"

enum VornTimerType : std::uint8_t {
    VornTimerTypeOnce = 0,
    VornTimerTypePeriodic = 1,
};

typedef void (*VornTimerCallback)(void* context);

struct VornTimer;

VornTimer* vorn_timer_alloc(VornTimerCallback callback, VornTimerType type, void* context);
// After this returns the callback is not running and never runs again.
void vorn_timer_free(VornTimer* timer);
// (Re)starts the timer with a period of `ticks`.
VornStatus vorn_timer_start(VornTimer* timer, std::uint32_t ticks);
VornStatus vorn_timer_stop(VornTimer* timer);
// Waits until the timer task has handled every command queued before, and any
// callback in progress has returned.
void vorn_timer_flush(void);
