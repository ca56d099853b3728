// The crash routine behind every check, the C library's fatal paths, the kernel's
// assertions and the processor's memory faults: print the report, then halt the chip.
#include <cstdint>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr_heap.h"
#include "kernel/kernel.h"
#include "libc/libc_hooks.h"
#include "vorn_port.h"

// The registers shown as r0..r11 and lr. On this host (x86-64) they are rax, rbx, rcx,
// rdx, rsi, rdi, rbp, r8, r9, r10, r11, r12 and the return address of the crash call,
// saved by the entry stub below before any of them changes.
constexpr std::size_t kVornCheckRegisterCount = 13;
extern "C" std::uintptr_t __vorn_check_registers[kVornCheckRegisterCount];
std::uintptr_t __vorn_check_registers[kVornCheckRegisterCount];
extern "C" const char* __vorn_check_message;
const char* __vorn_check_message;

extern "C" [[noreturn]] void vorn_check_crash(const char* message);

#if defined(__x86_64__)
asm(R"(
    .text
    .globl __vorn_crash_implementation
    .type __vorn_crash_implementation, @function
__vorn_crash_implementation:
    .cfi_startproc
    movq %rax, __vorn_check_registers+0(%rip)
    movq %rbx, __vorn_check_registers+8(%rip)
    movq %rcx, __vorn_check_registers+16(%rip)
    movq %rdx, __vorn_check_registers+24(%rip)
    movq %rsi, __vorn_check_registers+32(%rip)
    movq %rdi, __vorn_check_registers+40(%rip)
    movq %rbp, __vorn_check_registers+48(%rip)
    movq %r8, __vorn_check_registers+56(%rip)
    movq %r9, __vorn_check_registers+64(%rip)
    movq %r10, __vorn_check_registers+72(%rip)
    movq %r11, __vorn_check_registers+80(%rip)
    movq %r12, __vorn_check_registers+88(%rip)
    movq (%rsp), %rax
    movq %rax, __vorn_check_registers+96(%rip)
    jmp vorn_check_crash
    .cfi_endproc
    .size __vorn_crash_implementation, .-__vorn_crash_implementation
)");
#else
// Elsewhere only the return address is known.
extern "C" void __vorn_crash_implementation(const char* message) {
    std::memset(__vorn_check_registers, 0, sizeof(__vorn_check_registers));
    __vorn_check_registers[kVornCheckRegisterCount - 1] =
        reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    vorn_check_crash(message);
}
#endif

// The target decides between halt and reboot; this one always halts.
extern "C" __attribute__((weak)) bool vorn_crash_handler(bool debugger_attached) {
    return false;
}

namespace {

const char* const kVornCheckMessageTexts[] = {"Fatal Error", "vorn_assert failed", "vorn_check failed"};

void vorn_check_put_origin(std::uint32_t exception) {
    if (exception != 0) {
        const char* name = vorn_hal_interrupt_get_name(exception);
        vorn_log_puts("[ISR ");
        if (name != nullptr) {
            vorn_log_puts(name);
        } else {
            vorn_log_putu32(exception);
        }
        vorn_log_puts("] ");
    } else if (kernel_scheduler_state() == KernelSchedulerState::NotStarted ||
               kernel_task_get_current() == nullptr) {
        vorn_log_puts("[main] ");
    } else {
        vorn_log_puts("[");
        vorn_log_puts(kernel_task_get_name(kernel_task_get_current()));
        vorn_log_puts("] ");
    }
}

// The kernel's detail comes before the report, so the report path is entered here:
// nothing after this point may wait for the kernel that just refused a call.
void vorn_check_kernel_assert(const char* detail) {
    kernel_disable_interrupts();
    vorn_log_panic();
    vorn_log_puts("\r\n");
    vorn_log_puts(detail);
    vorn_crash("FreeRTOS Assert");
}

}  // namespace

extern "C" void vorn_check_crash(const char* message) {
    kernel_disable_interrupts();
    // From here the log writes straight to its handlers: a thread halfway through a line,
    // holding the log's lock, must not silence the report.
    vorn_log_panic();
    __vorn_check_message = message;
    const std::uint32_t exception = vorn_hal_cortex_get_active_exception();
    const auto code = reinterpret_cast<std::uintptr_t>(message);
    if (code < sizeof(kVornCheckMessageTexts) / sizeof(kVornCheckMessageTexts[0])) {
        message = kVornCheckMessageTexts[code];
    }

    vorn_log_puts("\r\n\x1b[0;31m[CRASH]");
    vorn_check_put_origin(exception);
    vorn_log_puts(message);
    for (std::size_t i = 0; i + 1 < kVornCheckRegisterCount; i++) {
        vorn_log_puts("\r\n\tr");
        vorn_log_putu32(static_cast<std::uint32_t>(i));
        vorn_log_puts(" : ");
        vorn_log_puthex64(__vorn_check_registers[i]);
    }
    vorn_log_puts("\r\n\tlr : ");
    vorn_log_puthex64(__vorn_check_registers[kVornCheckRegisterCount - 1]);
    if (exception == 0) {
        // The reset context has no task to measure; it reports 0.
        const KernelTaskHandle current = kernel_scheduler_state() == KernelSchedulerState::NotStarted
                                             ? nullptr
                                             : kernel_task_get_current();
        vorn_log_puts("\r\n\tstack watermark: ");
        vorn_log_putu32(current != nullptr ? kernel_task_get_stack_high_water_mark(current) * 4 : 0);
    }
    vorn_log_puts("\r\n\t     heap total: ");
    vorn_log_putu32(static_cast<std::uint32_t>(xPortGetTotalHeapSize()));
    vorn_log_puts("\r\n\t      heap free: ");
    vorn_log_putu32(static_cast<std::uint32_t>(xPortGetFreeHeapSize()));
    vorn_log_puts("\r\n\t heap watermark: ");
    vorn_log_putu32(static_cast<std::uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    vorn_log_puts("\r\n\n");

    if (vorn_crash_handler(vorn_hal_cortex_is_debugger_attached())) {
        // There is no reset to perform here: the board reports the stop like a halt.
        vorn_log_puts("\r\nRebooting system.\r\n");
        vorn_log_puts("\x1b[0m\r\n");
    } else {
        vorn_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
        vorn_log_puts("\x1b[0m\r\n");
    }
    vorn_hal_cortex_halt(message);
}

void vorn_check_init(void) {
    kernel_set_assert_hook(vorn_check_kernel_assert);
}

extern "C" void __wrap_abort(void) {
    vorn_crash("AbortHandler");
}

extern "C" long _write_r(void* reent, int fd, const void* data, std::size_t size) {
    vorn_crash("write_r()");
}

extern "C" void assertEFM(const char* file, int line) {
    vorn_crash("AssertEFM");
}

extern "C" void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
                                     const char* function) {
    vorn_crash(expression);
}
