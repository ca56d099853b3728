// Console functions: firmware threads write to and read from their own standard
// streams; host code keeps the process's.
#include <unistd.h>
#include <cstdarg>
#include <cstdio>

#include "libc/libc_hooks.h"
#include "libc_real.h"

extern "C" int vprintf(const char* format, va_list arguments) {
    if (libc_firmware_context()) return __wrap_vprintf(format, arguments);
    return libc_real().vprintf(format, arguments);
}

extern "C" int printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vprintf(format, arguments);
    va_end(arguments);
    return result;
}

extern "C" int puts(const char* text) {
    if (libc_firmware_context()) return __wrap_puts(text);
    return libc_real().puts(text);
}

extern "C" int putchar(int character) {
    if (libc_firmware_context()) return __wrap_putchar(character);
    return libc_real().putchar(character);
}

extern "C" int putc(int character, FILE* stream) {
    if (libc_firmware_context() && stream == stdout) return __wrap_putc(character, stream);
    return libc_real().putc(character, stream);
}

// The C library's inline putchar and getchar expand to these.
extern "C" int fputc(int character, FILE* stream) {
    if (libc_firmware_context() && stream == stdout) return __wrap_putc(character, stream);
    return libc_real().fputc(character, stream);
}

extern "C" int getc(FILE* stream) {
    if (libc_firmware_context() && stream == stdin) return __wrap_fgetc(stream);
    return libc_real().getc(stream);
}

extern "C" int fflush(FILE* stream) {
    if (libc_firmware_context() && stream == stdout) return __wrap_fflush(stream);
    return libc_real().fflush(stream);
}

extern "C" int fgetc(FILE* stream) {
    if (libc_firmware_context() && stream == stdin) return __wrap_fgetc(stream);
    return libc_real().fgetc(stream);
}

extern "C" int getchar() {
    if (libc_firmware_context()) return __wrap_getchar();
    return libc_real().getchar();
}

// Output that bypasses the console functions reaches the C library's low-level write
// path, which the firmware does not have.
extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    if (libc_firmware_context()) return _write_r(nullptr, fd, data, size);
    return libc_real().write(fd, data, size);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
    if (libc_firmware_context())
        return static_cast<std::size_t>(_write_r(nullptr, fileno(stream), data, size * count));
    return libc_real().fwrite(data, size, count, stream);
}
