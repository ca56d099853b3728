#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "kernel/kernel.h"

const VornLogLevelDescription VORN_LOG_LEVEL_DESCRIPTIONS[kVornLogLevelCount] = {
    {"default", VornLogLevelDefault}, {"none", VornLogLevelNone}, {"error", VornLogLevelError},
    {"warn", VornLogLevelWarn},       {"info", VornLogLevelInfo}, {"debug", VornLogLevelDebug},
    {"trace", VornLogLevelTrace},
};

namespace {

struct VornLogHandlerNode {
    VornLogHandler handler;
    VornLogHandlerNode* next;
};

// The log's lock is the kernel's recursive mutex itself, held in the log's own state:
// crash reports and fault handlers must print without the heap or the runtime's
// wrappers, and a line's three transmissions nest inside one hold.
struct VornLogParams {
    VornLogLevel log_level;
    KernelSemaphoreHandle mutex;
    VornLogHandlerNode* tx_handlers;
    StaticSemaphore_t mutex_block;
};

VornLogParams vorn_log;

// Formatted text that fits here goes out without touching the heap.
constexpr std::size_t kVornLogFormatBuffer = 128;

struct VornLogLevelStyle {
    const char* letter;
    const char* color;
};

VornLogLevelStyle vorn_log_level_style(VornLogLevel level) {
    switch (level) {
        case VornLogLevelError:
            return {"E", "\x1b[0;31m"};
        case VornLogLevelWarn:
            return {"W", "\x1b[0;33m"};
        case VornLogLevelInfo:
            return {"I", "\x1b[0;32m"};
        case VornLogLevelDebug:
            return {"D", "\x1b[0;34m"};
        case VornLogLevelTrace:
            return {"T", "\x1b[0;35m"};
        default:
            return {" ", "\x1b[0m"};
    }
}

// Before the scheduler runs only the reset context logs, and the kernel's mutexes have
// no owner to record; the lock is skipped there.
bool vorn_log_scheduler_running() {
    return kernel_scheduler_state() != KernelSchedulerState::NotStarted;
}

bool vorn_log_lock(KernelTick timeout) {
    return !vorn_log_scheduler_running() || kernel_mutex_take_recursive(vorn_log.mutex, timeout);
}

void vorn_log_unlock() {
    if (vorn_log_scheduler_running()) kernel_mutex_give_recursive(vorn_log.mutex);
}

// With interrupts off nobody may wait; the handlers run only if no other thread is in
// the middle of a transmission.
bool vorn_log_may_bypass_lock() {
    const KernelTaskHandle holder = kernel_mutex_get_holder(vorn_log.mutex);
    return holder == nullptr || (!kernel_is_in_isr() && holder == kernel_task_get_current());
}

void vorn_log_call_handlers(const void* data, std::size_t size) {
    for (VornLogHandlerNode* node = vorn_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(static_cast<const std::uint8_t*>(data), size, node->handler.context);
    }
}

void vorn_log_tx_vformat(const char* format, va_list arguments) {
    char buffer[kVornLogFormatBuffer];
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof(buffer)) {
        vorn_log_tx(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        char* text = static_cast<char*>(malloc(static_cast<std::size_t>(length) + 1));
        vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
        vorn_log_tx(text, static_cast<std::size_t>(length));
        free(text);
    }
    va_end(again);
}

void vorn_log_tx_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vorn_log_tx_vformat(format, arguments);
    va_end(arguments);
}

}  // namespace

void vorn_log_init(void) {
    vorn_log.log_level = VornLogLevelInfo;
    vorn_log.mutex = kernel_recursive_mutex_create_static(&vorn_log.mutex_block);
    vorn_log.tx_handlers = nullptr;
}

bool vorn_log_add_handler(VornLogHandler handler) {
    vorn_check(handler.callback != nullptr);
    vorn_check(vorn_log_lock(kKernelWaitForever));
    bool added = true;
    for (VornLogHandlerNode* node = vorn_log.tx_handlers; node != nullptr; node = node->next) {
        if (node->handler.callback == handler.callback && node->handler.context == handler.context)
            added = false;
    }
    if (added) {
        auto* node = static_cast<VornLogHandlerNode*>(malloc(sizeof(VornLogHandlerNode)));
        node->handler = handler;
        node->next = vorn_log.tx_handlers;
        vorn_log.tx_handlers = node;
    }
    vorn_log_unlock();
    return added;
}

bool vorn_log_remove_handler(VornLogHandler handler) {
    vorn_check(vorn_log_lock(kKernelWaitForever));
    bool removed = false;
    for (VornLogHandlerNode** link = &vorn_log.tx_handlers; *link != nullptr; link = &(*link)->next) {
        VornLogHandlerNode* node = *link;
        if (node->handler.callback == handler.callback && node->handler.context == handler.context) {
            *link = node->next;
            free(node);
            removed = true;
            break;
        }
    }
    vorn_log_unlock();
    return removed;
}

void vorn_log_tx(const void* data, std::size_t size) {
    if (vorn_log.mutex == nullptr) return;
    if (kernel_is_irq_or_masked()) {
        if (!vorn_log_scheduler_running() || vorn_log_may_bypass_lock()) vorn_log_call_handlers(data, size);
        return;
    }
    vorn_check(vorn_log_lock(kKernelWaitForever));
    vorn_log_call_handlers(data, size);
    vorn_log_unlock();
}

void vorn_log_puts(const char* text) {
    vorn_check(text != nullptr);
    vorn_log_tx(text, strlen(text));
}

namespace {

// Digits of `value` in `base` (10 or 16, lower case), most significant first.
void vorn_log_put_number(std::uint64_t value, unsigned base) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    vorn_log_tx(digits + sizeof(digits) - count, count);
}

}  // namespace

void vorn_log_putu32(std::uint32_t value) {
    vorn_log_put_number(value, 10);
}

void vorn_log_puthex32(std::uint32_t value) {
    vorn_log_put_number(value, 16);
}

void vorn_log_puthex64(std::uint64_t value) {
    vorn_log_put_number(value, 16);
}

void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...) {
    if (level > vorn_log.log_level || vorn_log.mutex == nullptr) return;
    // Interrupts never get the lock: their formatted lines are dropped.
    if (kernel_is_in_isr()) return;
    if (!vorn_log_lock(kernel_is_irq_or_masked() ? 0 : kKernelWaitForever)) return;

    const VornLogLevelStyle style = vorn_log_level_style(level);
    vorn_log_tx_format("%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(kernel_get_tick_count()),
                       style.color, style.letter, tag);
    va_list arguments;
    va_start(arguments, format);
    vorn_log_tx_vformat(format, arguments);
    va_end(arguments);
    vorn_log_tx("\r\n", 2);

    vorn_log_unlock();
}

void vorn_log_set_level(VornLogLevel level) {
    vorn_check(level <= VornLogLevelTrace);
    vorn_log.log_level = level == VornLogLevelDefault ? VornLogLevelInfo : level;
}

VornLogLevel vorn_log_get_level(void) {
    return vorn_log.log_level;
}

bool vorn_log_level_to_string(VornLogLevel level, const char** text) {
    for (const VornLogLevelDescription& row : VORN_LOG_LEVEL_DESCRIPTIONS) {
        if (row.level == level) {
            *text = row.name;
            return true;
        }
    }
    return false;
}

bool vorn_log_level_from_string(const char* text, VornLogLevel* level) {
    for (const VornLogLevelDescription& row : VORN_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(row.name, text) == 0) {
            *level = row.level;
            return true;
        }
    }
    return false;
}
