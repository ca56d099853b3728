// The system layer: the stack's timers and deferred work on the Matter thread, and its
// clocks. The platform port implements both; timers are named by their (callback, context).
#pragma once

#include <cstdint>

#include "chip/chip_error.h"

namespace chip::System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* layer, void* context);

class Layer {
   public:
    // Every timer call needs the stack lock.
    virtual CHIP_ERROR StartTimer(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) = 0;
    virtual CHIP_ERROR ExtendTimerTo(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) = 0;
    virtual void CancelTimer(TimerCompleteCallback callback, void* context) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback callback, void* context) = 0;
    virtual std::uint32_t GetRemainingTime(TimerCompleteCallback callback, void* context) = 0;
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* context) = 0;

   protected:
    virtual ~Layer() = default;
};

namespace Clock {
std::uint64_t GetMonotonicMicroseconds64();
std::uint64_t GetMonotonicMilliseconds64();
// Real time since the Unix epoch.
CHIP_ERROR GetClock_RealTime(std::uint64_t& microseconds);
CHIP_ERROR GetClock_RealTimeMS(std::uint64_t& milliseconds);
CHIP_ERROR SetClock_RealTime(std::uint64_t microseconds);
}  // namespace Clock

}  // namespace chip::System

namespace chip::DeviceLayer {
// Defined by the platform port.
System::Layer& SystemLayer();
}  // namespace chip::DeviceLayer
