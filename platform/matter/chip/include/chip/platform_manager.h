// The platform manager: the stack lock, the event queue and the loop that runs the stack on
// one thread. The platform port implements it (PlatformMgr() returns its instance); the rest
// of the firmware posts work and events through it, or takes the lock.
#pragma once

#include <cstdint>

#include "chip/chip_error.h"
#include "chip/device_event.h"

namespace chip::DeviceLayer {

class PlatformManager {
   public:
    using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, std::intptr_t arg);

    // Once: later calls succeed at once.
    CHIP_ERROR InitChipStack();

    virtual CHIP_ERROR AddEventHandler(EventHandlerFunct handler, std::intptr_t arg = 0) = 0;
    virtual void RemoveEventHandler(EventHandlerFunct handler, std::intptr_t arg = 0) = 0;
    virtual CHIP_ERROR ScheduleWork(AsyncWorkFunct work, std::intptr_t arg = 0) = 0;
    virtual void RunEventLoop() = 0;
    virtual void LockChipStack() = 0;
    virtual void UnlockChipStack() = 0;
    virtual CHIP_ERROR PostEvent(const ChipDeviceEvent* event) = 0;
    virtual bool IsChipStackLockedByCurrentThread() const = 0;

    // Posts or stops the chip with "Failed to post event %d: %lx".
    void PostEventOrDie(const ChipDeviceEvent* event);

   protected:
    PlatformManager() = default;
    virtual ~PlatformManager() = default;
    virtual CHIP_ERROR _InitChipStack() = 0;

    bool mInitialized = false;
};

// Defined by the platform port.
PlatformManager& PlatformMgr();

}  // namespace chip::DeviceLayer
