// Checks that stop the chip: a broken invariant is never returned as an error.
//   vorn_check(cond)  an invariant that must hold in production
//   vorn_assert(cond) an argument or internal sanity condition
//   vorn_crash(msg)   an explicit stop with a text (null: "Fatal Error")
#pragma once

#include <cstdint>

// Small codes that stand for the fixed crash texts.
#define VORN_CHECK_MESSAGE_FATAL ((const char*)0)
#define VORN_CHECK_MESSAGE_ASSERT ((const char*)1)
#define VORN_CHECK_MESSAGE_CHECK ((const char*)2)

extern "C" [[noreturn]] void __vorn_crash_implementation(const char* message);

#define vorn_crash(message) __vorn_crash_implementation(message)

#define vorn_check(condition)                                      \
    do {                                                           \
        if (__builtin_expect(!(condition), 0)) {                   \
            __vorn_crash_implementation(VORN_CHECK_MESSAGE_CHECK); \
        }                                                          \
    } while (0)

#define vorn_assert(condition)                                      \
    do {                                                            \
        if (__builtin_expect(!(condition), 0)) {                    \
            __vorn_crash_implementation(VORN_CHECK_MESSAGE_ASSERT); \
        }                                                           \
    } while (0)

// The chip vendor's SDK reports its failed assertions here; they stop the chip with
// "AssertEFM".
extern "C" void assertEFM(const char* file, int line);

// Routes the kernel's own assertions ("FreeRTOS Assert", after the kernel's detail
// text) into the crash routine. Called by the start-up before the scheduler runs. The
// processor's faults reach it through the hardware layer's fault handlers.
void vorn_check_init(void);
