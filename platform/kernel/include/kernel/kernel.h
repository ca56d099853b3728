// The real-time kernel the runtime sits on: static tasks with 32 strict priorities on
// one CPU, notifications, queues, semaphores, mutexes with priority inheritance, event
// groups, stream buffers, software timers with their own task, and a 1000 Hz tick
// derived from simulated time.
//
// Every object lives in memory its creator supplies (the Static*_t blocks); creation
// never allocates. Misuse (blocking from an interrupt, inside a critical section or
// with the scheduler suspended, deleting a task that holds a mutex, a priority above
// 31, a task function that returns) stops the chip with a message naming the thread.
#pragma once

#include <cstddef>
#include <cstdint>

using KernelTick = std::uint32_t;
using KernelPriority = std::uint32_t;

constexpr KernelPriority kKernelPriorityCount = 32;
constexpr KernelPriority kKernelPriorityMax = kKernelPriorityCount - 1;
constexpr KernelTick kKernelWaitForever = 0xFFFFFFFFu;
constexpr std::uint32_t kKernelTickRateHz = 1000;
constexpr int kKernelNotifySlots = 3;
constexpr int kKernelTlsSlots = 3;
constexpr std::size_t kKernelTaskNameMax = 32;
constexpr KernelPriority kKernelTimerTaskPriority = 30;
constexpr std::size_t kKernelTimerQueueLength = 32;
constexpr std::uint32_t kKernelEventGroupUsableBits = 0x00FFFFFFu;
// Interrupts at this priority or less urgent are masked by the kernel's critical
// sections and may use the interrupt-safe calls (BASEPRI 0x14 with 6 priority bits).
constexpr std::uint8_t kKernelSyscallPriority = 5;

// Opaque control blocks, sized for the kernel's own structures.
struct alignas(16) StaticTask_t {
    unsigned char storage[512];
};
struct alignas(16) StaticQueue_t {
    unsigned char storage[192];
};
struct alignas(16) StaticSemaphore_t {
    unsigned char storage[192];
};
struct alignas(16) StaticEventGroup_t {
    unsigned char storage[160];
};
struct alignas(16) StaticStreamBuffer_t {
    unsigned char storage[192];
};
struct alignas(16) StaticTimer_t {
    unsigned char storage[128];
};

using KernelTaskHandle = StaticTask_t*;
using KernelQueueHandle = StaticQueue_t*;
using KernelSemaphoreHandle = StaticSemaphore_t*;
using KernelEventGroupHandle = StaticEventGroup_t*;
using KernelStreamBufferHandle = StaticStreamBuffer_t*;
using KernelTimerHandle = StaticTimer_t*;

using KernelTaskFunction = void (*)(void* parameter);
using KernelTimerCallback = void (*)(KernelTimerHandle timer);
using KernelPendedFunction = void (*)(void* parameter, std::uint32_t value);

enum class KernelTaskState : std::uint8_t {
    Running = 0,
    Ready = 1,
    Blocked = 2,
    Suspended = 3,
    Deleted = 4,
    Invalid = 5,
};

enum class KernelSchedulerState : std::uint8_t {
    NotStarted,
    Running,
    Suspended,
};

enum class KernelNotifyAction : std::uint8_t {
    NoAction,
    SetBits,
    Increment,
    SetValueWithOverwrite,
    SetValueWithoutOverwrite,
};

// ---------------------------------------------------------------------------------
// Scheduler

// Creates the idle task "(-_-)" and the timer task "TimersSrv" and runs the highest
// priority ready task. Called once from the reset context; does not return.
void kernel_start_scheduler();
KernelSchedulerState kernel_scheduler_state();
// Scheduler suspension nests; while suspended no switch happens and interrupts that
// ready tasks have them wait until the matching resume.
void kernel_suspend_all();
// Returns true if resuming switched to another task.
bool kernel_resume_all();

// Critical sections (nestable) mask interrupts at and below the kernel's level.
void kernel_enter_critical();
void kernel_exit_critical();
// Interrupt-context form: returns the mask to restore.
std::uint32_t kernel_enter_critical_from_isr();
void kernel_exit_critical_from_isr(std::uint32_t saved);
// Raw processor masks, for code that runs before the scheduler or must block everything.
void kernel_disable_interrupts();
void kernel_enable_interrupts();
bool kernel_is_in_isr();
// True in an interrupt, or with interrupts masked by any means.
bool kernel_is_irq_or_masked();

// Requests the switch an interrupt-safe call reported ("a higher-priority task was
// woken"); it happens when the interrupt returns to thread level.
void kernel_yield_from_isr(bool higher_priority_task_woken);

// The port's system tick handler. The kernel installs it on SysTick when the scheduler
// starts; a target that owns its vector table installs its own vector calling this.
void kernel_tick_handler();

// Stops the chip with `message`; no thread runs again.
[[noreturn]] void kernel_halt(const char* message);
// Kernel misuse goes through this hook (the firmware's configuration assertion) when
// set; it must not return. Without a hook the chip halts with `detail`.
using KernelAssertHook = void (*)(const char* detail);
void kernel_set_assert_hook(KernelAssertHook hook);

// ---------------------------------------------------------------------------------
// Time

KernelTick kernel_get_tick_count();
KernelTick kernel_get_tick_count_from_isr();
// Blocks the calling task for `ticks` tick boundaries (0 yields).
void kernel_task_delay(KernelTick ticks);
// Passes `nanoseconds` of simulated time while the caller keeps the CPU; interrupts
// fire meanwhile and may preempt it. Usable from threads, interrupts and before start.
void kernel_spin_ns(std::uint64_t nanoseconds);
// Simulated nanoseconds since power-on (the source of the processor's cycle counter).
std::uint64_t kernel_time_ns();

// ---------------------------------------------------------------------------------
// Tasks

KernelTaskHandle kernel_task_create_static(KernelTaskFunction function, const char* name,
                                           std::uint32_t stack_depth_words, void* parameter,
                                           KernelPriority priority, void* stack_buffer, StaticTask_t* tcb);
void kernel_task_delete(KernelTaskHandle task);   // null: the calling task
void kernel_task_suspend(KernelTaskHandle task);  // null: the calling task
void kernel_task_resume(KernelTaskHandle task);
bool kernel_task_resume_from_isr(KernelTaskHandle task);  // true: a switch is due
void kernel_task_yield();
KernelTaskHandle kernel_task_get_current();
KernelTaskState kernel_task_get_state(KernelTaskHandle task);
const char* kernel_task_get_name(KernelTaskHandle task);
KernelPriority kernel_task_get_priority(KernelTaskHandle task);
void kernel_task_set_priority(KernelTaskHandle task, KernelPriority priority);
void kernel_task_set_tls(KernelTaskHandle task, int index, void* value);
void* kernel_task_get_tls(KernelTaskHandle task, int index);
// Never-used stack in words, measured on the task's real stack and scaled to its size.
std::uint32_t kernel_task_get_stack_high_water_mark(KernelTaskHandle task);
KernelTaskHandle kernel_get_idle_task();
KernelTaskHandle kernel_get_timer_task();

struct KernelTaskStatus {
    KernelTaskHandle handle;
    const char* name;
    std::uint32_t number;
    KernelTaskState state;
    KernelPriority priority;
    KernelPriority base_priority;
    std::uint64_t runtime_counter;  // host nanoseconds while the task held the CPU
    void* stack_base;
    std::uint32_t stack_depth_words;
    std::uint32_t stack_high_water_mark;  // words
};

std::size_t kernel_get_task_count();
// Fills up to `capacity` entries; returns the number filled (0 if `capacity` is too
// small for all tasks). `total_runtime` gets the run time of every task since power-on,
// deleted ones included, so it never goes down.
std::size_t kernel_get_system_state(KernelTaskStatus* out, std::size_t capacity,
                                    std::uint64_t* total_runtime);

// ---------------------------------------------------------------------------------
// Task notifications

bool kernel_task_notify(KernelTaskHandle task, int slot, std::uint32_t value, KernelNotifyAction action,
                        std::uint32_t* previous_value);
bool kernel_task_notify_from_isr(KernelTaskHandle task, int slot, std::uint32_t value,
                                 KernelNotifyAction action, std::uint32_t* previous_value,
                                 bool* higher_priority_task_woken);
// Waits for a notification on `slot`: clears `clear_on_entry` bits first (unless one
// is already pending), `clear_on_exit` bits when one arrived. False on timeout.
bool kernel_task_notify_wait(int slot, std::uint32_t clear_on_entry, std::uint32_t clear_on_exit,
                             std::uint32_t* value, KernelTick timeout);
// Counting form: waits for a non-zero value, then decrements it or clears it.
std::uint32_t kernel_task_notify_take(int slot, bool clear_on_exit, KernelTick timeout);
bool kernel_task_notify_state_clear(KernelTaskHandle task, int slot);
std::uint32_t kernel_task_notify_value_clear(KernelTaskHandle task, int slot, std::uint32_t bits);

// ---------------------------------------------------------------------------------
// Queues

KernelQueueHandle kernel_queue_create_static(std::uint32_t length, std::uint32_t item_size,
                                             std::uint8_t* storage, StaticQueue_t* queue);
void kernel_queue_delete(KernelQueueHandle queue);
bool kernel_queue_send(KernelQueueHandle queue, const void* item, KernelTick timeout);
bool kernel_queue_send_to_front(KernelQueueHandle queue, const void* item, KernelTick timeout);
bool kernel_queue_send_from_isr(KernelQueueHandle queue, const void* item, bool* higher_priority_task_woken);
bool kernel_queue_receive(KernelQueueHandle queue, void* item, KernelTick timeout);
bool kernel_queue_receive_from_isr(KernelQueueHandle queue, void* item, bool* higher_priority_task_woken);
bool kernel_queue_peek(KernelQueueHandle queue, void* item, KernelTick timeout);
std::uint32_t kernel_queue_messages_waiting(KernelQueueHandle queue);
std::uint32_t kernel_queue_spaces_available(KernelQueueHandle queue);
std::uint32_t kernel_queue_length(KernelQueueHandle queue);
void kernel_queue_reset(KernelQueueHandle queue);

// ---------------------------------------------------------------------------------
// Semaphores and mutexes

KernelSemaphoreHandle kernel_semaphore_create_binary_static(StaticSemaphore_t* block);
KernelSemaphoreHandle kernel_semaphore_create_counting_static(std::uint32_t max_count,
                                                              std::uint32_t initial_count,
                                                              StaticSemaphore_t* block);
KernelSemaphoreHandle kernel_mutex_create_static(StaticSemaphore_t* block);
KernelSemaphoreHandle kernel_recursive_mutex_create_static(StaticSemaphore_t* block);
void kernel_semaphore_delete(KernelSemaphoreHandle semaphore);
// Take and give serve semaphores and normal mutexes; recursive mutexes use their own pair.
bool kernel_semaphore_take(KernelSemaphoreHandle semaphore, KernelTick timeout);
bool kernel_semaphore_give(KernelSemaphoreHandle semaphore);
bool kernel_semaphore_take_from_isr(KernelSemaphoreHandle semaphore, bool* higher_priority_task_woken);
bool kernel_semaphore_give_from_isr(KernelSemaphoreHandle semaphore, bool* higher_priority_task_woken);
bool kernel_mutex_take_recursive(KernelSemaphoreHandle mutex, KernelTick timeout);
bool kernel_mutex_give_recursive(KernelSemaphoreHandle mutex);
std::uint32_t kernel_semaphore_get_count(KernelSemaphoreHandle semaphore);
std::uint32_t kernel_semaphore_get_max_count(KernelSemaphoreHandle semaphore);
KernelTaskHandle kernel_mutex_get_holder(KernelSemaphoreHandle mutex);

// ---------------------------------------------------------------------------------
// Event groups (24 usable bits)

KernelEventGroupHandle kernel_event_group_create_static(StaticEventGroup_t* block);
void kernel_event_group_delete(KernelEventGroupHandle group);
// Returns the bits after setting (as seen before waiters cleared theirs).
std::uint32_t kernel_event_group_set_bits(KernelEventGroupHandle group, std::uint32_t bits);
// Returns the bits before clearing.
std::uint32_t kernel_event_group_clear_bits(KernelEventGroupHandle group, std::uint32_t bits);
std::uint32_t kernel_event_group_get_bits(KernelEventGroupHandle group);
// Interrupt forms defer the change to the timer task; false if its queue is full.
bool kernel_event_group_set_bits_from_isr(KernelEventGroupHandle group, std::uint32_t bits,
                                          bool* higher_priority_task_woken);
bool kernel_event_group_clear_bits_from_isr(KernelEventGroupHandle group, std::uint32_t bits);
std::uint32_t kernel_event_group_get_bits_from_isr(KernelEventGroupHandle group);
// Returns the bits at the moment the wait ended (before clearing on exit); the
// caller tests them against its condition to tell success from timeout.
std::uint32_t kernel_event_group_wait_bits(KernelEventGroupHandle group, std::uint32_t bits,
                                           bool clear_on_exit, bool wait_for_all, KernelTick timeout);

// ---------------------------------------------------------------------------------
// Stream buffers

// `storage` holds `size` bytes; the buffer keeps up to `size - 1` bytes, as the
// kernel's stream buffers do.
KernelStreamBufferHandle kernel_stream_buffer_create_static(std::size_t size, std::size_t trigger_level,
                                                            std::uint8_t* storage,
                                                            StaticStreamBuffer_t* block);
void kernel_stream_buffer_delete(KernelStreamBufferHandle buffer);
// Waits (up to `timeout`) until everything fits, then writes what fits.
std::size_t kernel_stream_buffer_send(KernelStreamBufferHandle buffer, const void* data, std::size_t length,
                                      KernelTick timeout);
std::size_t kernel_stream_buffer_send_from_isr(KernelStreamBufferHandle buffer, const void* data,
                                               std::size_t length, bool* higher_priority_task_woken);
// Waits (up to `timeout`) while the buffer is empty; a waiting reader wakes once the
// stored bytes reach the trigger level. Reads what is there, up to `length`.
std::size_t kernel_stream_buffer_receive(KernelStreamBufferHandle buffer, void* data, std::size_t length,
                                         KernelTick timeout);
std::size_t kernel_stream_buffer_receive_from_isr(KernelStreamBufferHandle buffer, void* data,
                                                  std::size_t length, bool* higher_priority_task_woken);
std::size_t kernel_stream_buffer_bytes_available(KernelStreamBufferHandle buffer);
std::size_t kernel_stream_buffer_spaces_available(KernelStreamBufferHandle buffer);
// Fails while a task is blocked on the buffer.
bool kernel_stream_buffer_reset(KernelStreamBufferHandle buffer);
bool kernel_stream_buffer_set_trigger_level(KernelStreamBufferHandle buffer, std::size_t trigger_level);

// ---------------------------------------------------------------------------------
// Software timers, run by the timer task through its command queue

KernelTimerHandle kernel_timer_create_static(const char* name, KernelTick period, bool auto_reload, void* id,
                                             KernelTimerCallback callback, StaticTimer_t* block);
void* kernel_timer_get_id(KernelTimerHandle timer);
bool kernel_timer_is_active(KernelTimerHandle timer);
KernelTick kernel_timer_get_period(KernelTimerHandle timer);
// Commands wait up to `timeout` for room in the timer task's queue.
bool kernel_timer_start(KernelTimerHandle timer, KernelTick timeout);
bool kernel_timer_stop(KernelTimerHandle timer, KernelTick timeout);
bool kernel_timer_reset(KernelTimerHandle timer, KernelTick timeout);
bool kernel_timer_change_period(KernelTimerHandle timer, KernelTick period, KernelTick timeout);
bool kernel_timer_delete(KernelTimerHandle timer, KernelTick timeout);
bool kernel_timer_start_from_isr(KernelTimerHandle timer, bool* higher_priority_task_woken);
bool kernel_timer_stop_from_isr(KernelTimerHandle timer, bool* higher_priority_task_woken);
bool kernel_timer_change_period_from_isr(KernelTimerHandle timer, KernelTick period,
                                         bool* higher_priority_task_woken);
bool kernel_timer_pend_function_call(KernelPendedFunction function, void* parameter, std::uint32_t value,
                                     KernelTick timeout);
bool kernel_timer_pend_function_call_from_isr(KernelPendedFunction function, void* parameter,
                                              std::uint32_t value, bool* higher_priority_task_woken);

// ---------------------------------------------------------------------------------
// Memory the application supplies for the kernel's own tasks (weak defaults exist).

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, void** stack, std::uint32_t* stack_words);
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, void** stack, std::uint32_t* stack_words);
