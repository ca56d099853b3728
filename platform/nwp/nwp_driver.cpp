/*
 * Carries what the NWP reports to the firmware: host-side code queues events, received frames or
 * calls on `posted` and raises the NWP interrupt. The interrupt moves them in order to `delivery`,
 * notifies the event thread and wakes every NwpCommand completed since the last interrupt,
 * yielding once at the end. The event thread drains `delivery` one entry at a time, running a
 * call, handing a frame to the frame handler, or passing an event to its group's callback, else to
 * the default handler. NwpCommand pairs a binary semaphore with a status: a firmware thread waits
 * on it and host code completes it. nwp_driver_start must run before the interrupt has a handler
 * or a thread to notify.
 */
#include "nwp_driver.h"

#include <algorithm>
#include <array>
#include <deque>

namespace {

// Chosen: the NWP's mailbox interrupt line and its priority (urgent enough to wake
// threads, within the kernel's reach).
constexpr int kNwpIrq = kEngineIrqFirst + 74;
constexpr std::uint8_t kNwpIrqPriority = 7;
// Chosen: the event thread runs above every service (16) and the serial driver (18), so
// an event is delivered before the thread that caused it carries on.
constexpr KernelPriority kNwpEventThreadPriority = 20;
// Chosen: room for the callbacks the firmware runs on this thread.
constexpr std::uint32_t kNwpEventThreadStackWords = 1024;
constexpr const char* kNwpEventThreadName = "NwpEvents";

struct NwpEvent {
    sl_wifi_event_t event;
    std::vector<std::uint8_t> data;
    bool frame = false;          // a received data frame, not an event
    std::function<void()> call;  // a call to make in driver context, not an event
};

struct NwpCallback {
    sl_wifi_callback_function_t function = nullptr;
    void* context = nullptr;
};

struct NwpDriver {
    bool started = false;
    StaticTask_t tcb{};
    std::array<std::uint32_t, kNwpEventThreadStackWords> stack{};
    KernelTaskHandle thread = nullptr;
    // Filled in host context, moved to `delivery` by the interrupt.
    std::deque<NwpEvent> posted;
    std::deque<NwpEvent> delivery;
    std::vector<NwpCommand*> completed;
    std::array<NwpCallback, SL_WIFI_EVENT_GROUP_COUNT> callbacks{};
    sl_wifi_event_handler_t default_handler = nullptr;
    void (*frame_handler)(std::vector<std::uint8_t>&) = nullptr;
};

NwpDriver g_driver;

// The group is the low 16 bits once the failure bit is cleared: 0x50004 gives 4, and a failed join
// 0x80000001 gives 1.
std::uint32_t nwp_event_group(sl_wifi_event_t event) {
    return (event & ~SL_WIFI_EVENT_FAIL_INDICATION) & 0xFFFFu;
}

void nwp_driver_isr(void*) {
    bool woken = false;
    std::vector<NwpCommand*> completed;
    bool events = false;
    {
        EngineHostScope host;
        // Swapping takes the whole list at once, so commands completed while these are being woken
        // wait for the next interrupt.
        completed.swap(g_driver.completed);
        events = !g_driver.posted.empty();
        while (!g_driver.posted.empty()) {
            g_driver.delivery.push_back(std::move(g_driver.posted.front()));
            g_driver.posted.pop_front();
        }
    }
    if (events)
        kernel_task_notify_from_isr(g_driver.thread, 0, 1, KernelNotifyAction::Increment, nullptr, &woken);
    // Each wake ORs into `woken`, so one yield covers the notify and every command.
    for (NwpCommand* command : completed) command->wake(&woken);
    {
        EngineHostScope host;
        // The taken vector is freed inside host scope, like the list it was filled as.
        completed.clear();
        completed.shrink_to_fit();
    }
    kernel_yield_from_isr(woken);
}

// The SDK's event thread: one callback at a time, in the order the NWP reported.
void nwp_event_thread(void*) {
    for (;;) {
        // The count is cleared and the queue drained until empty, so several interrupts collapse
        // into one pass and nothing posted meanwhile is missed.
        kernel_task_notify_take(0, true, kKernelWaitForever);
        for (;;) {
            NwpEvent event;
            NwpCallback callback;
            {
                EngineHostScope host;
                if (g_driver.delivery.empty()) break;
                event = std::move(g_driver.delivery.front());
                g_driver.delivery.pop_front();
                // The callback is copied under host scope, so a registration made while it runs
                // takes effect from the next entry. The modulo keeps any event value inside the
                // array.
                callback = g_driver.callbacks[nwp_event_group(event.event) % SL_WIFI_EVENT_GROUP_COUNT];
            }
            // Calls and frames carry event 0 and ignore the slot-0 callback looked up for them.
            if (event.call) {
                event.call();
            } else if (event.frame) {
                if (g_driver.frame_handler) g_driver.frame_handler(event.data);
            } else if (callback.function) {
                callback.function(event.event, event.data.data(),
                                  static_cast<std::uint32_t>(event.data.size()), callback.context);
            } else if (g_driver.default_handler) {
                g_driver.default_handler(event.event, event.data.data(),
                                         static_cast<std::uint32_t>(event.data.size()));
            }
            // The payload and call are released inside host scope before the next entry is taken.
            EngineHostScope host;
            event.data = {};
            event.call = nullptr;
        }
    }
}

void nwp_driver_raise() {
    EngineHostScope host;
    engine_irq_raise(kNwpIrq);
}

}  // namespace

void nwp_driver_start() {
    // A repeated start does nothing, so the thread and interrupt are set up once per program, even
    // across deinit and a later boot.
    if (g_driver.started) return;
    g_driver.started = true;
    g_driver.thread =
        kernel_task_create_static(nwp_event_thread, kNwpEventThreadName, kNwpEventThreadStackWords, nullptr,
                                  kNwpEventThreadPriority, g_driver.stack.data(), &g_driver.tcb);
    EngineHostScope host;
    engine_irq_set_handler(kNwpIrq, nwp_driver_isr, nullptr);
    engine_irq_set_priority(kNwpIrq, kNwpIrqPriority);
    engine_irq_enable(kNwpIrq);
}

void nwp_driver_post_event(sl_wifi_event_t event, const void* data, std::size_t size) {
    {
        EngineHostScope host;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        g_driver.posted.push_back({event, std::vector<std::uint8_t>(bytes, bytes + size), false, {}});
    }
    nwp_driver_raise();
}

void nwp_driver_post_frame(std::vector<std::uint8_t> frame) {
    {
        EngineHostScope host;
        g_driver.posted.push_back({0, std::move(frame), true, {}});
    }
    nwp_driver_raise();
}

void nwp_driver_post_call(std::function<void()> call) {
    {
        EngineHostScope host;
        g_driver.posted.push_back({0, {}, false, std::move(call)});
    }
    nwp_driver_raise();
}

void nwp_driver_set_frame_handler(void (*handler)(std::vector<std::uint8_t>& frame)) {
    g_driver.frame_handler = handler;
}

sl_status_t nwp_driver_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                    void* context) {
    // Groups beyond 7 are refused; a null function clears the slot, and the default handler takes
    // that group again.
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    g_driver.callbacks[group] = {function, context};
    return SL_STATUS_OK;
}

void nwp_driver_set_default_handler(sl_wifi_event_handler_t handler) {
    g_driver.default_handler = handler;
}

// The thread, interrupt and frame handler stay; only registrations and queued entries go.
void nwp_driver_reset() {
    EngineHostScope host;
    g_driver.callbacks = {};
    g_driver.default_handler = nullptr;
    g_driver.posted.clear();
    g_driver.delivery.clear();
}

EngineEventId nwp_driver_schedule_after(SimTime delay, std::function<void()> callback) {
    EngineHostScope host;
    return engine_schedule_after(delay, std::move(callback));
}

void nwp_driver_cancel(EngineEventId& id) {
    if (!id.valid()) return;
    EngineHostScope host;
    engine_cancel(id);
    // The id is cleared, so cancelling twice does nothing.
    id = {};
}

NwpCommand::NwpCommand() {
    semaphore_ = kernel_semaphore_create_binary_static(&block_);
}

NwpCommand::~NwpCommand() {
    {
        EngineHostScope host;
        // Any pending entry is removed, so a later interrupt will not wake a deleted semaphore.
        auto& list = g_driver.completed;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    kernel_semaphore_delete(semaphore_);
}

sl_status_t NwpCommand::wait(std::uint32_t timeout_ms) {
    // After a timeout the stored status is not read; a later completion still gives the semaphore.
    if (!kernel_semaphore_take(semaphore_, timeout_ms)) return SL_STATUS_TIMEOUT;
    return status_;
}

void NwpCommand::complete(sl_status_t status) {
    // The status is stored before the entry is queued, so the waiter reads it once woken.
    status_ = status;
    {
        EngineHostScope host;
        g_driver.completed.push_back(this);
    }
    nwp_driver_raise();
}

void NwpCommand::wake(bool* higher_priority_task_woken) {
    bool woken = false;
    kernel_semaphore_give_from_isr(semaphore_, &woken);
    *higher_priority_task_woken = *higher_priority_task_woken || woken;
}
