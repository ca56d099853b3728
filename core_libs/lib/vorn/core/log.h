// The process-wide log: a level threshold, a fixed coloured line format and a table of
// output handlers. The log never touches hardware; the serial driver adds a handler.
// The log uses no heap, so the heap and the checks may log without a call cycle.
#pragma once

#include <cstddef>
#include <cstdint>

enum VornLogLevel : std::uint8_t {
    VornLogLevelDefault = 0,
    VornLogLevelNone = 1,
    VornLogLevelError = 2,
    VornLogLevelWarn = 3,
    VornLogLevelInfo = 4,
    VornLogLevelDebug = 5,
    VornLogLevelTrace = 6,
};

struct VornLogLevelDescription {
    const char* name;
    VornLogLevel level;
};

constexpr std::size_t kVornLogLevelCount = 7;
extern const VornLogLevelDescription VORN_LOG_LEVEL_DESCRIPTIONS[kVornLogLevelCount];

typedef void (*VornLogHandlerCallback)(const std::uint8_t* data, std::size_t size, void* context);

// Two handlers are equal when both members are.
struct VornLogHandler {
    VornLogHandlerCallback callback;
    void* context;
};

// Handlers live in a fixed table; adding one to a full table stops the system.
constexpr std::size_t kVornLogHandlersMax = 8;

// Level Info, no handlers. Called once before the scheduler starts.
void vorn_log_init(void);
// False if an equal handler is already registered. Handlers are called newest first,
// from the logging thread or interrupt; they must not block (a handler that cannot
// take everything drops and counts) and must not log.
bool vorn_log_add_handler(VornLogHandler handler);
bool vorn_log_remove_handler(VornLogHandler handler);

// Raw bytes to every handler. From interrupts or with interrupts masked they go out
// only while nobody holds the log; otherwise they are dropped and counted.
void vorn_log_tx(const void* data, std::size_t size);

// Panic mode, entered by the crash routine before it prints: from then on every
// transmission calls the handlers directly from the calling context, without the lock,
// whoever holds it (a thread's half-written line may be cut by the report). There is
// no way back: the chip stops after the report.
void vorn_log_panic(void);
// Lines and raw transmissions the log dropped (from interrupts, or while masked with
// the log held elsewhere) and not yet reported. The next line from a thread reports
// them first.
std::uint32_t vorn_log_get_dropped(void);
void vorn_log_puts(const char* text);
void vorn_log_putu32(std::uint32_t value);
void vorn_log_puthex32(std::uint32_t value);
// The same for the host's 64-bit register values in crash reports.
void vorn_log_puthex64(std::uint64_t value);

// One line: tick, coloured level letter and tag, message, CR LF.
void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void vorn_log_set_level(VornLogLevel level);
VornLogLevel vorn_log_get_level(void);
bool vorn_log_level_to_string(VornLogLevel level, const char** text);
bool vorn_log_level_from_string(const char* text, VornLogLevel* level);

#define VORN_LOG_E(tag, ...) vorn_log_print_format(VornLogLevelError, tag, __VA_ARGS__)
#define VORN_LOG_W(tag, ...) vorn_log_print_format(VornLogLevelWarn, tag, __VA_ARGS__)
#define VORN_LOG_I(tag, ...) vorn_log_print_format(VornLogLevelInfo, tag, __VA_ARGS__)
#define VORN_LOG_D(tag, ...) vorn_log_print_format(VornLogLevelDebug, tag, __VA_ARGS__)
#define VORN_LOG_T(tag, ...) vorn_log_print_format(VornLogLevelTrace, tag, __VA_ARGS__)
