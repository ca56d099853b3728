/*
 * Replaces the C library's console functions so that output goes to the calling thread's standard
 * output and input comes from its standard input. Formatted output is built in a stack buffer, or
 * on the heap when it does not fit, and then written in one call. Character input blocks until one
 * byte arrives. The FILE* arguments of putc, fflush and fgetc are ignored, so every stream means
 * the thread's own.
 */
#include "print/print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libc/libc_hooks.h"

namespace {

// Most lines fit here and need no heap.
constexpr std::size_t kPrintFormatBuffer = 128;
constexpr std::uint32_t kPrintWaitForever = 0xFFFFFFFFu;

int print_read_char() {
    char character = 0;
    // Any result other than exactly one byte becomes EOF; with input "hi", the third read gets 0
    // bytes and returns EOF.
    if (vorn_thread_stdin_read(&character, 1, kPrintWaitForever) != 1) return EOF;
    // The cast through unsigned char makes byte 0xFF return 255 rather than -1, which would look
    // like EOF.
    return static_cast<unsigned char>(character);
}

}  // namespace

extern "C" int __wrap_vprintf(const char* format, va_list arguments) {
    char buffer[kPrintFormatBuffer];
    va_list again;
    // The first vsnprintf consumes `arguments`, so the retry needs a copy taken before that call.
    va_copy(again, arguments);
    const int length = vsnprintf(buffer, sizeof(buffer), format, arguments);
    // vsnprintf returns the length without the terminator, so 127 characters fit in 128 bytes and
    // 128 do not; a 303-character line takes the heap path with 304 bytes.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof(buffer)) {
        vorn_thread_stdout_write(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        char* text = static_cast<char*>(malloc(static_cast<std::size_t>(length) + 1));
        vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
        vorn_thread_stdout_write(text, static_cast<std::size_t>(length));
        free(text);
    }
    va_end(again);
    return length;
}

extern "C" int __wrap_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = __wrap_vprintf(format, arguments);
    va_end(arguments);
    return length;
}

extern "C" int __wrap_puts(const char* text) {
    vorn_thread_stdout_write(text, strlen(text));
    vorn_thread_stdout_write("\n", 1);
    // Returns 1 as a nonnegative success value, whatever the writes did.
    return 1;
}

extern "C" int __wrap_putchar(int character) {
    const char byte = static_cast<char>(character);
    vorn_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

extern "C" int __wrap_putc(int character, FILE* stream) {
    return __wrap_putchar(character);
}

// A flush hands buffered partial text to the output callback as its own write.
extern "C" int __wrap_fflush(FILE* stream) {
    vorn_thread_stdout_flush();
    return 0;
}

extern "C" int __wrap_fgetc(FILE* stream) {
    return print_read_char();
}

extern "C" int __wrap_getchar(void) {
    return print_read_char();
}
