// The stack's log sink: each message becomes one line of the firmware's log under the tag
// "Matter", led by the stack module's name.
#include "chip/logging.h"
#include "core/log.h"
#include "core/vorn_string.h"

namespace chip::Logging::Platform {

namespace {
constexpr const char* kTag = "Matter";

VornLogLevel level_of(LogCategory category) {
    switch (category) {
        case kLogCategory_Error:
            return VornLogLevelError;
        case kLogCategory_Detail:
            return VornLogLevelDebug;
        default:
            return VornLogLevelInfo;
    }
}
}  // namespace

void LogV(const char* module, LogCategory category, const char* format, va_list arguments) {
    VornString* text = vorn_string_alloc();
    // The backspace takes back the blank the log puts after its own prefix.
    vorn_string_printf(text, "\b[%s] ", module);
    vorn_string_cat_vprintf(text, format, arguments);
    vorn_log_print_format(level_of(category), kTag, "%s", vorn_string_get_cstr(text));
    vorn_string_free(text);
}

}  // namespace chip::Logging::Platform
