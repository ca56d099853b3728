#include "chip/logging.h"

namespace chip::Logging {

namespace {
// Short names, chosen: the log prefixes each message with one.
constexpr const char* kModuleNames[] = {"-", "DNSSD"};
}  // namespace

const char* GetModuleName(LogModule module) {
    const auto index = static_cast<std::size_t>(module);
    return index < sizeof kModuleNames / sizeof kModuleNames[0] ? kModuleNames[index] : kModuleNames[0];
}

void Log(LogModule module, LogCategory category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Platform::LogV(GetModuleName(module), category, format, arguments);
    va_end(arguments);
}

}  // namespace chip::Logging
