// Threads: kernel tasks with a name, an application id, an observable lifecycle,
// redirectable standard streams, signals and 31-bit thread flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base.h"

enum VornThreadState : std::uint8_t {
    VornThreadStateStopped = 0,
    VornThreadStateStopping = 1,
    VornThreadStateStarting = 2,
    VornThreadStateRunning = 3,
};

enum VornThreadPriority : std::uint8_t {
    VornThreadPriorityIdle = 0,
    VornThreadPriorityInit = 4,
    VornThreadPriorityLowest = 14,
    VornThreadPriorityLow = 15,
    VornThreadPriorityNormal = 16,
    VornThreadPriorityHigh = 17,
    VornThreadPriorityHighest = 18,
    VornThreadPriorityIsr = 31,
};

enum VornSignal : std::uint32_t {
    VornSignalExit = 0,
    VornSignalAboutToExit = 1,
    VornSignalCustom = 100,
};

struct VornThread;

typedef std::int32_t (*VornThreadCallback)(void* context);
typedef void (*VornThreadStateCallback)(VornThread* thread, VornThreadState state, void* context);
// Returns true when the signal was handled.
typedef bool (*VornThreadSignalCallback)(std::uint32_t signal, void* argument, void* context);
typedef void (*VornThreadStdoutWriteCallback)(const char* data, std::size_t size, void* context);
typedef std::size_t (*VornThreadStdinReadCallback)(char* buffer, std::size_t size, std::uint32_t timeout,
                                                   void* context);

// Configuration: the thread must be Stopped.
VornThread* vorn_thread_alloc(void);
VornThread* vorn_thread_alloc_ex(const char* name, std::uint32_t stack_size, VornThreadCallback callback,
                                 void* context);
// A service thread never returns and is never freed, joined or resized.
VornThread* vorn_thread_alloc_service(const char* name, std::uint32_t stack_size, VornThreadCallback callback,
                                      void* context);
void vorn_thread_free(VornThread* thread);
void vorn_thread_set_name(VornThread* thread, const char* name);
void vorn_thread_set_appid(VornThread* thread, const char* appid);
void vorn_thread_set_stack_size(VornThread* thread, std::uint32_t stack_size);
void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback);
void vorn_thread_set_context(VornThread* thread, void* context);
void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority);
void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback, void* context);
// Allowed while Stopped, or at any time from the thread itself.
void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback, void* context);
VornThreadSignalCallback vorn_thread_get_signal_callback(VornThread* thread);
// Delivers `signal` to the thread's signal callback; false when nobody handled it.
bool vorn_thread_signal(VornThread* thread, std::uint32_t signal, void* argument);

// Running.
void vorn_thread_start(VornThread* thread);
// Waits until the thread has been reaped; always true.
bool vorn_thread_join(VornThread* thread);
VornThreadState vorn_thread_get_state(VornThread* thread);
std::int32_t vorn_thread_get_return_code(VornThread* thread);
const char* vorn_thread_get_name(VornThread* thread);
std::uint32_t vorn_thread_get_stack_size(VornThread* thread);
// Text of a kernel task state ("Running", "Ready", ...).
const char* vorn_thread_state_name(std::uint32_t kernel_state);
void vorn_thread_suspend(VornThread* thread);
VornThread* vorn_thread_get_current(void);
VornThreadId vorn_thread_get_current_id(void);
VornThreadId vorn_thread_get_id(VornThread* thread);
const char* vorn_thread_get_appid(VornThreadId thread_id);
std::uint32_t vorn_thread_get_stack_space(VornThreadId thread_id);
void vorn_thread_yield(void);

// Thread flags (31 bits): results are the flags or a VornFlagError... value.
std::uint32_t vorn_thread_flags_set(VornThreadId thread_id, std::uint32_t flags);
std::uint32_t vorn_thread_flags_wait(std::uint32_t flags, std::uint32_t options, std::uint32_t timeout);

// Standard streams of the calling thread. Output is line-buffered.
void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context);
void vorn_thread_set_stdin_callback(VornThreadStdinReadCallback callback, void* context);
std::size_t vorn_thread_stdout_write(const char* data, std::size_t size);
void vorn_thread_stdout_flush(void);
std::size_t vorn_thread_stdin_read(char* buffer, std::size_t size, std::uint32_t timeout);
// Pushes bytes back so that the next read returns them first.
void vorn_thread_stdin_unread(const char* data, std::size_t size);

// Start-up: the scrub queue (before the scheduler) and the Init thread's reaping loop.
void vorn_thread_init(void);
[[noreturn]] void vorn_thread_scrub(void);
