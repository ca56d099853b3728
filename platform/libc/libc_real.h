// The host C library's own functions behind our overrides, and the test that picks
// between them and the firmware's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "engine/engine.h"

struct LibcReal {
    void* (*malloc)(std::size_t);
    void (*free)(void*);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    int (*posix_memalign)(void**, std::size_t, std::size_t);
    void* (*aligned_alloc)(std::size_t, std::size_t);
    void* (*memalign)(std::size_t, std::size_t);
    std::size_t (*malloc_usable_size)(void*);
    int (*vprintf)(const char*, va_list);
    int (*puts)(const char*);
    int (*putchar)(int);
    int (*putc)(int, FILE*);
    int (*fputc)(int, FILE*);
    int (*fflush)(FILE*);
    int (*fgetc)(FILE*);
    int (*getc)(FILE*);
    int (*getchar)();
    long (*write)(int, const void*, std::size_t);
    std::size_t (*fwrite)(const void*, std::size_t, std::size_t, FILE*);
    void (*abort)();
    void (*assert_fail)(const char*, const char*, unsigned int, const char*);
};

// Resolved on first use with dlsym(RTLD_NEXT).
const LibcReal& libc_real();

inline bool libc_firmware_context() {
    return engine_context() != EngineContext::Host;
}
