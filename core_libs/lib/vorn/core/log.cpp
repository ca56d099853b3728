#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/check.h"
#include "kernel/kernel.h"

const VornLogLevelDescription VORN_LOG_LEVEL_DESCRIPTIONS[kVornLogLevelCount] = {
    {"default", VornLogLevelDefault}, {"none", VornLogLevelNone}, {"error", VornLogLevelError},
    {"warn", VornLogLevelWarn},       {"info", VornLogLevelInfo}, {"debug", VornLogLevelDebug},
    {"trace", VornLogLevelTrace},
};

namespace {

// The log's lock is the kernel's recursive mutex itself, held in the log's own state:
// a line's three transmissions nest inside one hold. Nothing here uses the heap, so
// the heap's and the checks' own failures can always be reported.
struct VornLogParams {
    VornLogLevel log_level;
    KernelSemaphoreHandle mutex;
    // Oldest first; called newest first. Changed only under the lock.
    VornLogHandler tx_handlers[kVornLogHandlersMax];
    std::size_t tx_handler_count;
    // Counted from interrupts too: atomic builtins.
    std::uint32_t dropped;
    bool panic;
    StaticSemaphore_t mutex_block;
    // Formatted text, used under the lock (or by the one context left in panic mode).
    char format_buffer[512];
};

VornLogParams vorn_log;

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

bool vorn_log_in_panic() {
    return __atomic_load_n(&vorn_log.panic, __ATOMIC_ACQUIRE);
}

void vorn_log_count_drop() {
    __atomic_fetch_add(&vorn_log.dropped, 1, __ATOMIC_RELAXED);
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
    // Newest first. A removal shifts entries down under the lock; a panic reader that
    // interrupts it may call one handler twice but never misses one.
    for (std::size_t i = __atomic_load_n(&vorn_log.tx_handler_count, __ATOMIC_ACQUIRE); i-- > 0;) {
        const VornLogHandler handler = vorn_log.tx_handlers[i];
        if (handler.callback != nullptr)
            handler.callback(static_cast<const std::uint8_t*>(data), size, handler.context);
    }
}

// Text longer than the buffer is cut at its end.
void vorn_log_tx_vformat(const char* format, va_list arguments) {
    const int length = vsnprintf(vorn_log.format_buffer, sizeof(vorn_log.format_buffer), format, arguments);
    if (length <= 0) return;
    const std::size_t size = static_cast<std::size_t>(length) < sizeof(vorn_log.format_buffer)
                                 ? static_cast<std::size_t>(length)
                                 : sizeof(vorn_log.format_buffer) - 1;
    vorn_log_tx(vorn_log.format_buffer, size);
}

void vorn_log_tx_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vorn_log_tx_vformat(format, arguments);
    va_end(arguments);
}

void vorn_log_tx_prefix(VornLogLevel level, const char* tag) {
    const VornLogLevelStyle style = vorn_log_level_style(level);
    vorn_log_tx_format("%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(kernel_get_tick_count()),
                       style.color, style.letter, tag);
}

// Says how many lines were lost since the last report, as a line of its own.
void vorn_log_report_dropped() {
    const std::uint32_t dropped = __atomic_exchange_n(&vorn_log.dropped, 0, __ATOMIC_RELAXED);
    if (dropped == 0) return;
    vorn_log_tx_prefix(VornLogLevelWarn, "Log");
    vorn_log_tx_format("%lu log lines dropped", static_cast<unsigned long>(dropped));
    vorn_log_tx("\r\n", 2);
}

bool vorn_log_handler_equal(const VornLogHandler& a, const VornLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

}  // namespace

void vorn_log_init(void) {
    vorn_log.log_level = VornLogLevelInfo;
    vorn_log.mutex = kernel_recursive_mutex_create_static(&vorn_log.mutex_block);
    vorn_log.tx_handler_count = 0;
    vorn_log.dropped = 0;
    vorn_log.panic = false;
}

bool vorn_log_add_handler(VornLogHandler handler) {
    vorn_check(handler.callback != nullptr);
    vorn_check(vorn_log_lock(kKernelWaitForever));
    bool added = true;
    for (std::size_t i = 0; i < vorn_log.tx_handler_count; i++) {
        if (vorn_log_handler_equal(vorn_log.tx_handlers[i], handler)) added = false;
    }
    if (added) {
        if (vorn_log.tx_handler_count == kVornLogHandlersMax) vorn_crash("log handler table full");
        // The entry is whole before the count makes it visible to a panic reader.
        vorn_log.tx_handlers[vorn_log.tx_handler_count] = handler;
        __atomic_store_n(&vorn_log.tx_handler_count, vorn_log.tx_handler_count + 1, __ATOMIC_RELEASE);
    }
    vorn_log_unlock();
    return added;
}

bool vorn_log_remove_handler(VornLogHandler handler) {
    vorn_check(vorn_log_lock(kKernelWaitForever));
    bool removed = false;
    for (std::size_t i = 0; i < vorn_log.tx_handler_count; i++) {
        if (!vorn_log_handler_equal(vorn_log.tx_handlers[i], handler)) continue;
        for (std::size_t j = i; j + 1 < vorn_log.tx_handler_count; j++)
            vorn_log.tx_handlers[j] = vorn_log.tx_handlers[j + 1];
        __atomic_store_n(&vorn_log.tx_handler_count, vorn_log.tx_handler_count - 1, __ATOMIC_RELEASE);
        vorn_log.tx_handlers[vorn_log.tx_handler_count] = VornLogHandler{nullptr, nullptr};
        removed = true;
        break;
    }
    vorn_log_unlock();
    return removed;
}

void vorn_log_panic(void) {
    __atomic_store_n(&vorn_log.panic, true, __ATOMIC_RELEASE);
}

std::uint32_t vorn_log_get_dropped(void) {
    return __atomic_load_n(&vorn_log.dropped, __ATOMIC_RELAXED);
}

void vorn_log_tx(const void* data, std::size_t size) {
    if (vorn_log_in_panic()) {
        vorn_log_call_handlers(data, size);
        return;
    }
    if (vorn_log.mutex == nullptr) return;
    if (kernel_is_irq_or_masked()) {
        if (!vorn_log_scheduler_running() || vorn_log_may_bypass_lock()) {
            vorn_log_call_handlers(data, size);
        } else {
            vorn_log_count_drop();
        }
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
    // In panic mode only the crashing context runs: no lock to take.
    const bool locked = !vorn_log_in_panic();
    if (locked) {
        // Interrupts never get the lock: their formatted lines are dropped.
        if (kernel_is_in_isr() || !vorn_log_lock(kernel_is_irq_or_masked() ? 0 : kKernelWaitForever)) {
            vorn_log_count_drop();
            return;
        }
        if (!kernel_is_irq_or_masked()) vorn_log_report_dropped();
    }

    vorn_log_tx_prefix(level, tag);
    va_list arguments;
    va_start(arguments, format);
    vorn_log_tx_vformat(format, arguments);
    va_end(arguments);
    vorn_log_tx("\r\n", 2);

    if (locked) vorn_log_unlock();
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
