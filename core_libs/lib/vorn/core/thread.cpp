/*
 * Wraps kernel tasks in heap-allocated thread objects with a Stopped, Starting, Running, Stopping
 * lifecycle. A thread is configured only while Stopped, then started on its own stack buffer. It
 * runs its callback in vorn_thread_body and, on return, queues itself for the Init thread, which
 * deletes the task and reports Stopped. The kernel control block sits at the start of each object,
 * and a TLS slot maps a task back to its object, so thread pointers, thread ids and task handles
 * convert into each other. Thread flags use a notification slot, and each thread's line-buffered
 * stdout and its stdin with push-back live in per-thread buffers.
 */
#include "core/thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/vorn_string.h"
#include "kernel/kernel.h"

// Per-thread output: with no write_callback, completed lines go to vorn_log_tx instead.
struct VornThreadStdout {
    VornThreadStdoutWriteCallback write_callback;
    VornString* buffer;  // the pending partial line
    void* context;
};

// Per-thread input: bytes in unread_buffer are served before read_callback is asked for more.
struct VornThreadStdin {
    VornThreadStdinReadCallback read_callback;
    VornString* unread_buffer;
    void* context;
};

// The kernel's control block comes first: the thread pointer is also the task handle.
struct VornThread {
    StaticTask_t container;
    // Owned by the thread; it is replaced by set_stack_size and released by vorn_thread_free.
    void* stack_buffer;
    // Changed only through thread_set_state, so every transition reaches state_callback.
    VornThreadState state;
    // Holds the callback's return value once the thread has run; it is 0 before that, because the
    // object is zero-filled.
    std::int32_t ret;
    VornThreadCallback callback;
    void* context;
    VornThreadStateCallback state_callback;
    void* state_context;
    VornThreadSignalCallback signal_callback;
    void* signal_context;
    // name and appid are malloc'd copies owned by the thread and freed when they are replaced or
    // when the thread is freed.
    char* name;
    char* appid;
    VornThreadPriority priority;
    std::uint32_t stack_size;
    std::size_t heap_size;
    VornThreadStdout output;
    VornThreadStdin input;
    // Service threads crash if their callback returns, and they are refused by free, join and
    // set_stack_size.
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

// TLS slot on each kernel task that holds its VornThread*; tasks not started here leave it null.
constexpr int kVornThreadTlsIndex = 2;
// Notification slot used for thread flags, separate from the slot the kernel uses by default.
constexpr int kVornThreadFlagsNotifySlot = 1;
// Bit 31 is refused in flags, which leaves 31 usable bits.
constexpr std::uint32_t kVornThreadFlagsInvalid = 0x80000000u;
// The largest stack in bytes; it is itself a multiple of 4.
constexpr std::uint32_t kVornThreadStackSizeMax = 0x3FFFC;
// Capacity of the scrub queue: a finishing thread blocks in put while 8 are already waiting to be
// reaped.
constexpr std::uint32_t kVornThreadScrubQueueLength = 8;
// vorn_thread_join re-checks the state every 2 ticks.
constexpr std::uint32_t kVornThreadJoinPollTicks = 2;
constexpr const char* kVornThreadAppidDriver = "driver";
constexpr const char* kVornThreadAppidUnknown = "unknown";
constexpr const char* kVornThreadAppidSystem = "system";

// Finished threads wait here until the Init thread reaps them.
VornMessageQueue* vorn_thread_scrub_queue = nullptr;

// Returns a malloc'd copy including the terminator; a null input gives null, so an unset name
// stays null.
char* text_copy(const char* text) {
    if (!text) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

// Configuration setters call this so that a running thread's fields never change under it.
void thread_check_stopped(const VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->state == VornThreadStateStopped);
}

// The state callback may free the thread on Stopped: nothing touches it afterwards.
void thread_set_state(VornThread* thread, VornThreadState state) {
    thread->state = state;
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Returns null for tasks that never ran vorn_thread_body, such as kernel service tasks.
VornThread* thread_from_handle(KernelTaskHandle handle) {
    return static_cast<VornThread*>(kernel_task_get_tls(handle, kVornThreadTlsIndex));
}

// Sends to the redirected stdout if one is set, otherwise straight to the log output.
void thread_output_send(VornThread* thread, const char* data, std::size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vorn_log_tx(data, size);
    }
}

// Sends the pending partial line, if any, as one chunk and empties the buffer.
void thread_output_flush(VornThread* thread) {
    const std::size_t size = vorn_string_size(thread->output.buffer);
    if (size == 0) return;
    thread_output_send(thread, vorn_string_get_cstr(thread->output.buffer), size);
    vorn_string_reset(thread->output.buffer);
}

VornThread* thread_current_checked() {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    return thread;
}

// Entry point of every task: it publishes the thread in TLS before Running, so
// vorn_thread_get_current works inside the callback.
void vorn_thread_body(void* parameter) {
    auto* thread = static_cast<VornThread*>(parameter);
    KernelTaskHandle self = kernel_task_get_current();
    vorn_check(kernel_task_get_tls(self, kVornThreadTlsIndex) == nullptr);
    kernel_task_set_tls(self, kVornThreadTlsIndex, thread);
    // Only vorn_thread_start sets Starting, so any other state here means the object was reused or
    // changed while starting.
    vorn_check(thread->state == VornThreadStateStarting);
    thread_set_state(thread, VornThreadStateRunning);

    thread->ret = thread->callback(thread->context);
    if (thread->is_service) vorn_crash("Service threads MUST NOT return");

    vorn_check(thread->state == VornThreadStateRunning);
    // Pending output is sent before Stopping, so an observer of the state change sees complete
    // output.
    thread_output_flush(thread);
    thread_set_state(thread, VornThreadStateStopping);
    // The Init thread deletes the task: a thread cannot release the stack it runs on.
    vorn_check(vorn_message_queue_put(vorn_thread_scrub_queue, &thread, VornWaitForever) == VornStatusOk);
    // Suspends itself and waits for vorn_thread_scrub to delete it; control never comes back here.
    kernel_task_suspend(nullptr);
    vorn_crash("You are doing it wrong");
}

// The calloc plus placement new zero-fills every field, so callbacks, name, stack and state start
// null, 0 and Stopped.
VornThread* thread_alloc_common() {
    auto* thread = new (std::calloc(1, sizeof(VornThread))) VornThread{};
    thread->output.buffer = vorn_string_alloc();
    thread->input.unread_buffer = vorn_string_alloc();
    const char* appid = kVornThreadAppidUnknown;
    // The appid is inherited: "driver" before the scheduler runs, else the creator's appid, else
    // "unknown" for a caller with no thread or no appid.
    if (kernel_scheduler_state() == KernelSchedulerState::NotStarted) {
        appid = kVornThreadAppidDriver;
    } else if (VornThread* creator = vorn_thread_get_current(); creator && creator->appid) {
        appid = creator->appid;
    }
    thread->appid = text_copy(appid);
    thread->priority = VornThreadPriorityNormal;
    // This target's heap tracking mode is "none": tracing stays off.
    thread->heap_trace_enabled = false;
    return thread;
}

}  // namespace

VornThread* vorn_thread_alloc(void) {
    return thread_alloc_common();
}

// Allocates and configures in one call, with the same checks as the individual setters.
VornThread* vorn_thread_alloc_ex(const char* name, std::uint32_t stack_size, VornThreadCallback callback,
                                 void* context) {
    VornThread* thread = vorn_thread_alloc();
    vorn_thread_set_name(thread, name);
    vorn_thread_set_stack_size(thread, stack_size);
    vorn_thread_set_callback(thread, callback);
    vorn_thread_set_context(thread, context);
    return thread;
}

VornThread* vorn_thread_alloc_service(const char* name, std::uint32_t stack_size, VornThreadCallback callback,
                                      void* context) {
    // The static pool of this target yields nothing, so services live on the heap.
    VornThread* thread = thread_alloc_common();
    // Sets the stack directly, because vorn_thread_set_stack_size refuses service threads and
    // skips its size checks.
    thread->stack_size = stack_size;
    thread->stack_buffer = std::malloc(stack_size);
    thread->is_service = true;
    vorn_thread_set_name(thread, name);
    vorn_thread_set_callback(thread, callback);
    vorn_thread_set_context(thread, context);
    return thread;
}

// The thread must be Stopped, that is, reaped by vorn_thread_scrub or never started.
void vorn_thread_free(VornThread* thread) {
    vorn_check(thread);
    vorn_check(!thread->is_service);
    thread_check_stopped(thread);
    std::free(thread->name);
    std::free(thread->appid);
    std::free(thread->stack_buffer);
    vorn_string_free(thread->output.buffer);
    vorn_string_free(thread->input.unread_buffer);
    // An explicit destructor call and free pair with the placement new on calloc'd memory.
    thread->~VornThread();
    std::free(thread);
}

void vorn_thread_set_name(VornThread* thread, const char* name) {
    thread_check_stopped(thread);
    std::free(thread->name);
    thread->name = text_copy(name);
}

void vorn_thread_set_appid(VornThread* thread, const char* appid) {
    thread_check_stopped(thread);
    std::free(thread->appid);
    thread->appid = text_copy(appid);
}

// The size must be 1 to kVornThreadStackSizeMax bytes and a multiple of 4, because the kernel
// counts the stack in 4-byte words.
void vorn_thread_set_stack_size(VornThread* thread, std::uint32_t stack_size) {
    thread_check_stopped(thread);
    vorn_check(!thread->is_service);
    vorn_check(stack_size > 0);
    vorn_check(stack_size <= kVornThreadStackSizeMax);
    vorn_check(stack_size % 4 == 0);
    std::free(thread->stack_buffer);
    thread->stack_buffer = std::malloc(stack_size);
    thread->stack_size = stack_size;
}

void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

void vorn_thread_set_context(VornThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority) {
    thread_check_stopped(thread);
    // Any priority from 0 to VornThreadPriorityIsr (31) is accepted, not just the named levels.
    vorn_check(priority <= VornThreadPriorityIsr);
    thread->priority = priority;
}

void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback, void* context) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
    thread->state_context = context;
}

void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback, void* context) {
    vorn_check(thread);
    // A running thread may change only its own signal handler, not another's.
    vorn_check(thread->state == VornThreadStateStopped || thread == vorn_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VornThreadSignalCallback vorn_thread_get_signal_callback(VornThread* thread) {
    vorn_check(thread);
    return thread->signal_callback;
}

// Runs the handler in the caller's context, not on the target thread.
bool vorn_thread_signal(VornThread* thread, std::uint32_t signal, void* argument) {
    vorn_check(thread);
    if (!thread->signal_callback) return false;
    return thread->signal_callback(signal, argument, thread->signal_context);
}

// Requires a callback, a stack and the Stopped state; a thread that finished and was reaped may be
// started again.
void vorn_thread_start(VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->callback);
    vorn_check(thread->state == VornThreadStateStopped);
    vorn_check(thread->stack_size > 0);
    thread_set_state(thread, VornThreadStateStarting);
    // The depth is passed in words: a 2048-byte stack gives 512.
    KernelTaskHandle handle =
        kernel_task_create_static(vorn_thread_body, thread->name ? thread->name : "", thread->stack_size / 4,
                                  thread, thread->priority, thread->stack_buffer, &thread->container);
    // Confirms that the kernel built the task inside the thread object, which makes the thread
    // pointer equal the task handle.
    vorn_check(handle == &thread->container);
}

// Stopped is set only after vorn_thread_scrub has deleted the task, so on return the thread can be
// freed or restarted.
bool vorn_thread_join(VornThread* thread) {
    vorn_check(thread);
    vorn_check(!thread->is_service);
    vorn_check(thread != vorn_thread_get_current());
    while (thread->state != VornThreadStateStopped) vorn_delay_tick(kVornThreadJoinPollTicks);
    return true;
}

VornThreadState vorn_thread_get_state(VornThread* thread) {
    vorn_check(thread);
    return thread->state;
}

std::int32_t vorn_thread_get_return_code(VornThread* thread) {
    vorn_check(thread);
    return thread->ret;
}

const char* vorn_thread_get_name(VornThread* thread) {
    vorn_check(thread);
    return thread->name;
}

std::uint32_t vorn_thread_get_stack_size(VornThread* thread) {
    vorn_check(thread);
    return thread->stack_size;
}

// Indexes by the kernel's numeric task state; any value from 6 up gives "?".
const char* vorn_thread_state_name(std::uint32_t kernel_state) {
    static const char* const names[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid"};
    if (kernel_state < sizeof names / sizeof names[0]) return names[kernel_state];
    return "?";
}

void vorn_thread_suspend(VornThread* thread) {
    vorn_check(thread);
    kernel_task_suspend(&thread->container);
}

// Gives null in an interrupt, before any task runs, and for tasks without a VornThread.
VornThread* vorn_thread_get_current(void) {
    if (kernel_is_in_isr()) return nullptr;
    KernelTaskHandle handle = kernel_task_get_current();
    if (!handle) return nullptr;
    return thread_from_handle(handle);
}

VornThreadId vorn_thread_get_current_id(void) {
    return kernel_task_get_current();
}

// The thread pointer is the id, because the control block is the object's first field.
VornThreadId vorn_thread_get_id(VornThread* thread) {
    vorn_check(thread);
    return thread;
}

// Interrupts, a null id and tasks without a VornThread all report "system".
const char* vorn_thread_get_appid(VornThreadId thread_id) {
    if (kernel_is_in_isr() || !thread_id) return kVornThreadAppidSystem;
    VornThread* thread = thread_from_handle(static_cast<KernelTaskHandle>(thread_id));
    if (!thread) return kVornThreadAppidSystem;
    return thread->appid ? thread->appid : kVornThreadAppidUnknown;
}

std::uint32_t vorn_thread_get_stack_space(VornThreadId thread_id) {
    if (kernel_is_in_isr() || !thread_id) return 0;
    // The kernel reports the high-water mark in words; times 4 gives bytes.
    return kernel_task_get_stack_high_water_mark(static_cast<KernelTaskHandle>(thread_id)) * 4;
}

void vorn_thread_yield(void) {
    vorn_check(!kernel_is_in_isr());
    kernel_task_yield();
}

std::uint32_t vorn_thread_flags_set(VornThreadId thread_id, std::uint32_t flags) {
    // The id is used directly as a task handle, which is valid because of the control-block
    // layout.
    if (!thread_id || (flags & kVornThreadFlagsInvalid)) return VornFlagErrorParameter;
    auto* task = static_cast<KernelTaskHandle>(thread_id);
    // The result is the slot as read back after setting: a waiter that outranks the
    // caller may already have taken and cleared its bits.
    std::uint32_t value = 0;
    // From an interrupt or with interrupts masked, the ISR variants are used, and a yield is
    // requested if either call woke a higher-priority task.
    if (vorn_kernel_is_irq_or_masked()) {
        bool woken = false;
        bool woken_query = false;
        kernel_task_notify_from_isr(task, kVornThreadFlagsNotifySlot, flags, KernelNotifyAction::SetBits,
                                    nullptr, &woken);
        kernel_task_notify_from_isr(task, kVornThreadFlagsNotifySlot, 0, KernelNotifyAction::NoAction, &value,
                                    &woken_query);
        kernel_yield_from_isr(woken || woken_query);
    } else {
        kernel_task_notify(task, kVornThreadFlagsNotifySlot, flags, KernelNotifyAction::SetBits, nullptr);
        kernel_task_notify(task, kVornThreadFlagsNotifySlot, 0, KernelNotifyAction::NoAction, &value);
    }
    return value;
}

// Returns the slot's value (which can include bits outside flags) when done, otherwise an error
// code; timeout 0 only polls.
std::uint32_t vorn_thread_flags_wait(std::uint32_t flags, std::uint32_t options, std::uint32_t timeout) {
    if (vorn_kernel_is_irq_or_masked()) return VornFlagErrorISR;
    if (flags & kVornThreadFlagsInvalid) return VornFlagErrorParameter;
    const bool wait_all = (options & VornFlagWaitAll) != 0;
    const std::uint32_t clear = (options & VornFlagNoClear) ? 0 : flags;
    // Flags left by an earlier NoClear wait no longer count as a new notification.
    KernelTaskHandle self = kernel_task_get_current();
    const std::uint32_t present = kernel_task_notify_value_clear(self, kVornThreadFlagsNotifySlot, 0);
    // Already satisfied: only the awaited bits are cleared (none with NoClear) and the value is
    // returned without blocking.
    if (wait_all ? (present & flags) == flags : (present & flags) != 0) {
        kernel_task_notify_value_clear(self, kVornThreadFlagsNotifySlot, clear);
        return present;
    }
    const std::uint32_t start = vorn_get_tick();
    std::uint32_t remaining = timeout;
    std::uint32_t received = 0;
    for (;;) {
        std::uint32_t value = 0;
        // Each wake clears the awaited bits on exit; failing to get a notification in the
        // remaining time ends in Resource for a poll, otherwise Timeout.
        if (!kernel_task_notify_wait(kVornThreadFlagsNotifySlot, 0, clear, &value, remaining)) {
            return timeout == 0 ? VornFlagErrorResource : VornFlagErrorTimeout;
        }
        // Awaited bits from earlier wakes are kept. For example, with flags 0b011 and WaitAll, a
        // first wake with 0b001 is not enough, and a second with 0b110 makes 0b111 and finishes.
        received = (received & flags) | value;
        const bool finished = wait_all ? (received & flags) == flags : (received & flags) != 0;
        if (finished) return received;
        if (timeout == 0) return VornFlagErrorResource;
        // The deadline counts from the first wait, and unsigned subtraction survives tick wrap:
        // with timeout 10 and 4 ticks elapsed, the next wait gets 6.
        if (timeout != VornWaitForever) {
            const std::uint32_t elapsed = vorn_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context) {
    VornThread* thread = thread_current_checked();
    // Pending text goes to the old destination before the switch.
    thread_output_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vorn_thread_set_stdin_callback(VornThreadStdinReadCallback callback, void* context) {
    VornThread* thread = thread_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Acts on the calling thread only; a null or empty write only flushes.
std::size_t vorn_thread_stdout_write(const char* data, std::size_t size) {
    VornThread* thread = thread_current_checked();
    if (!data || size == 0) {
        thread_output_flush(thread);
        return 0;
    }
    if (data[size - 1] == '\n') {
        // Text ending a line goes out in one piece, together with what was pending.
        if (vorn_string_size(thread->output.buffer) == 0) {
            thread_output_send(thread, data, size);
        } else {
            for (std::size_t i = 0; i < size; i++) vorn_string_push_back(thread->output.buffer, data[i]);
            thread_output_flush(thread);
        }
        return size;
    }
    // Each newline inside the data sends the line up to it, and the tail stays pending: "ab\ncd"
    // sends "ab\n" and keeps "cd".
    for (std::size_t i = 0; i < size; i++) {
        vorn_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') thread_output_flush(thread);
    }
    return size;
}

void vorn_thread_stdout_flush(void) {
    thread_output_flush(thread_current_checked());
}

// Pushed-back bytes come first, up to size; the callback, if set, is asked for the rest, even when
// the pushed-back bytes already filled size. With no callback, only pushed-back bytes are
// returned.
std::size_t vorn_thread_stdin_read(char* buffer, std::size_t size, std::uint32_t timeout) {
    VornThread* thread = thread_current_checked();
    VornString* unread = thread->input.unread_buffer;
    std::size_t taken = vorn_string_size(unread);
    if (taken > size) taken = size;
    std::memcpy(buffer, vorn_string_get_cstr(unread), taken);
    // Cuts the copied bytes from the pushed-back buffer so that the remainder is served by the
    // next read.
    vorn_string_right(unread, taken);
    std::size_t delivered = 0;
    if (thread->input.read_callback) {
        delivered = thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    return taken + delivered;
}

void vorn_thread_stdin_unread(const char* data, std::size_t size) {
    VornThread* thread = thread_current_checked();
    vorn_check(data || size == 0);
    // Pushed-back bytes go in front of those still waiting.
    VornString* rest = vorn_string_alloc_set(thread->input.unread_buffer);
    vorn_string_reset(thread->input.unread_buffer);
    for (std::size_t i = 0; i < size; i++) vorn_string_push_back(thread->input.unread_buffer, data[i]);
    // With "cd" pending, unreading "ab" leaves "abcd".
    vorn_string_cat(thread->input.unread_buffer, rest);
    vorn_string_free(rest);
}

// Must run once, before any thread finishes, because vorn_thread_body puts into this queue.
void vorn_thread_init(void) {
    vorn_check(vorn_thread_scrub_queue == nullptr);
    vorn_thread_scrub_queue = vorn_message_queue_alloc(kVornThreadScrubQueueLength, sizeof(VornThread*));
}

// Runs forever on the Init thread, reaping one finished thread per queued pointer.
void vorn_thread_scrub(void) {
    for (;;) {
        VornThread* thread = nullptr;
        vorn_check(vorn_message_queue_get(vorn_thread_scrub_queue, &thread, VornWaitForever) == VornStatusOk);
        KernelTaskHandle handle = &thread->container;
        // The kernel forgets a task's locals once it is deleted: check and clear them first.
        vorn_check(kernel_task_get_tls(handle, kVornThreadTlsIndex) == thread);
        kernel_task_set_tls(handle, kVornThreadTlsIndex, nullptr);
        kernel_task_delete(handle);
        // Stopped is reported last; the state callback may free the thread, which is why the loop
        // touches it no more.
        thread_set_state(thread, VornThreadStateStopped);
    }
}
