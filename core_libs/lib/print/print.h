// Console redirection: the C library's console functions, called from firmware code,
// write to and read from the calling thread's standard streams (see libc_hooks.h for
// the replaced functions).
#pragma once

#include <cstddef>
#include <cstdint>

// The calling thread's standard streams, provided by the thread module. `timeout` is
// in ticks; all ones waits for ever.
std::size_t vorn_thread_stdout_write(const char* data, std::size_t size);
void vorn_thread_stdout_flush(void);
std::size_t vorn_thread_stdin_read(char* buffer, std::size_t size, std::uint32_t timeout);
