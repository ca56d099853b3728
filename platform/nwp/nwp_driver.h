// The SDK's driver side of the NWP stand-in: the event thread ("driver context") that runs
// the registered callbacks, and the interrupt through which the NWP wakes it and the
// threads waiting for a command's answer. Internal to the stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "kernel/kernel.h"
#include "sl_wifi.h"

// Starts the event thread and enables the NWP's interrupt line; later calls do nothing.
// Firmware thread context.
void nwp_driver_start();

// Any simulation context: hands `event` with a copy of its data to the event thread.
void nwp_driver_post_event(sl_wifi_event_t event, const void* data, std::size_t size);
template <typename T>
void nwp_driver_post_event(sl_wifi_event_t event, const T& data) {
    nwp_driver_post_event(event, &data, sizeof data);
}

// Any simulation context: hands a received data frame to the event thread, which passes it
// to the frame handler in order with the events.
void nwp_driver_post_frame(std::vector<std::uint8_t> frame);
void nwp_driver_set_frame_handler(void (*handler)(std::vector<std::uint8_t>& frame));

// Any simulation context: runs `call` on the event thread (driver context), in order with the
// events and frames. For event families that have their own callbacks (BLE). The call is
// made and destroyed on the event thread; its captures are host allocations.
void nwp_driver_post_call(std::function<void()> call);

sl_status_t nwp_driver_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                    void* context);
void nwp_driver_set_default_handler(sl_wifi_event_handler_t handler);
// Forgets every callback and drops the events not yet delivered (at shutdown).
void nwp_driver_reset();

// Runs `callback` in host context `delay` from now; any simulation context.
EngineEventId nwp_driver_schedule_after(SimTime delay, std::function<void()> callback);
void nwp_driver_cancel(EngineEventId& id);

// A firmware thread waiting for the NWP's answer to one command. Lives on the waiter's
// stack; the NWP side holds a pointer only until it completes or the wait ends.
class NwpCommand {
   public:
    NwpCommand();
    ~NwpCommand();
    NwpCommand(const NwpCommand&) = delete;
    NwpCommand& operator=(const NwpCommand&) = delete;

    // Firmware thread: blocks until complete() or until `timeout_ms` passed
    // (SL_STATUS_TIMEOUT). kKernelWaitForever waits without limit.
    sl_status_t wait(std::uint32_t timeout_ms);
    // Host context: the answer; the waiter wakes through the NWP's interrupt.
    void complete(sl_status_t status);

    // Interrupt context.
    void wake(bool* higher_priority_task_woken);

   private:
    StaticSemaphore_t block_{};
    KernelSemaphoreHandle semaphore_ = nullptr;
    sl_status_t status_ = SL_STATUS_TIMEOUT;
};
