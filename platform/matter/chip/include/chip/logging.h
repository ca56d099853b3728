// The stack's log: every message of the stack goes through the one sink the platform
// defines, with the stack module's short name and a category the platform maps to its own
// levels.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace chip::Logging {

enum LogCategory : std::uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

// The stack's modules that log; each has a short name the log shows.
enum class LogModule : std::uint8_t {
    kNotSpecified,
    kDiscovery,
};

const char* GetModuleName(LogModule module);

void Log(LogModule module, LogCategory category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace Platform {
// Defined by the platform port.
void LogV(const char* module, LogCategory category, const char* format, va_list arguments);
}  // namespace Platform

}  // namespace chip::Logging
