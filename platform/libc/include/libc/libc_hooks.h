// The firmware's replacements for C library functions, named as a link-time wrap
// (-Wl,--wrap=malloc ...) would name them on the chip. The runtime defines them; the
// C library stand-in calls them for firmware threads and interrupts.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern "C" {

// The firmware heap.
void* __wrap_malloc(std::size_t size);
void __wrap_free(void* pointer);
void* __wrap_calloc(std::size_t count, std::size_t size);
void* __wrap_realloc(void* pointer, std::size_t size);
void* __wrap_memalign(std::size_t alignment, std::size_t size);
std::size_t __wrap_malloc_usable_size(void* pointer);

// Console: the calling thread's standard output and input.
int __wrap_printf(const char* format, ...);
int __wrap_vprintf(const char* format, va_list arguments);
int __wrap_puts(const char* text);
int __wrap_putchar(int character);
int __wrap_putc(int character, FILE* stream);
int __wrap_fflush(FILE* stream);
int __wrap_fgetc(FILE* stream);
int __wrap_getchar(void);

// The C library's low-level write, which nothing in the firmware may reach: output goes
// through the console functions above or the log. The runtime makes it a crash.
long _write_r(void* reent, int fd, const void* data, std::size_t size);

// The crash routine's entries for the C library's fatal paths.
[[noreturn]] void __wrap_abort(void);
[[noreturn]] void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
                                       const char* function);
}
