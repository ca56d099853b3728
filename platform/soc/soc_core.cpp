// The core's fault exceptions are played by the host's signals: a bad access, a
// division by zero or an undefined instruction in firmware code becomes the fault the
// core would take, with its status bits, and runs the fault's vector on the faulting
// thread.
#include "soc/soc_core.h"

#include <signal.h>
#include <ucontext.h>

#include "engine/engine.h"
#include "soc/soc_irq.h"
#include "soc/soc_uart.h"

namespace {

// Chosen: a faulting address this close to the stack pointer, either side, is the
// stack running past its end (nothing else lies unmapped that near).
constexpr std::uintptr_t kSocCoreStackEdge = 64 * 1024;

struct SocCoreFaults {
    std::uint32_t cfsr;
    std::uint32_t hfsr;
    std::uintptr_t mmfar;
    std::uintptr_t bfar;
    bool mem_manage_enabled;
    bool bus_enabled;
    bool usage_enabled;
    bool signals_installed;
    struct sigaction previous[4];
};

SocCoreFaults soc_core_faults;

constexpr int kSocCoreSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

int soc_core_signal_index(int signal_number) {
    for (int i = 0; i < 4; i++)
        if (kSocCoreSignals[i] == signal_number) return i;
    return 0;
}

bool soc_core_is_fault_exception(int exception) {
    return exception >= kSocExceptionNmi && exception <= kSocExceptionUsageFault;
}

const char* soc_core_fault_name(int exception) {
    switch (exception) {
        case kSocExceptionHardFault:
            return "hard fault";
        case kSocExceptionMemManage:
            return "memory management fault";
        case kSocExceptionBusFault:
            return "bus fault";
        default:
            return "usage fault";
    }
}

std::uintptr_t soc_core_stack_pointer(void* ucontext) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RSP]);
#else
    return 0;
#endif
}

std::uintptr_t soc_core_program_counter(void* ucontext) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#else
    return 0;
#endif
}

// The fault a signal stands for: its exception, with the status bits set.
int soc_core_record_fault(int signal_number, siginfo_t* info, void* ucontext) {
    SocCoreFaults& f = soc_core_faults;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    switch (signal_number) {
        case SIGBUS:
            f.cfsr |= SocCoreFaultPreciserr | SocCoreFaultBfarvalid;
            f.bfar = address;
            return kSocExceptionBusFault;
        case SIGFPE:
            f.cfsr |= SocCoreFaultDivbyzero;
            return kSocExceptionUsageFault;
        case SIGILL:
            f.cfsr |= SocCoreFaultUndefinstr;
            return kSocExceptionUsageFault;
        default: {
            const std::uintptr_t sp = soc_core_stack_pointer(ucontext);
            if (sp != 0 && address + kSocCoreStackEdge > sp && address < sp + kSocCoreStackEdge) {
                // The core cannot push the next frame: a stacking error, no valid address.
                f.cfsr |= SocCoreFaultMstkerr;
            } else if (address == soc_core_program_counter(ucontext)) {
                f.cfsr |= SocCoreFaultIaccviol;
            } else {
                f.cfsr |= SocCoreFaultDaccviol | SocCoreFaultMmarvalid;
                f.mmfar = address;
            }
            return kSocExceptionMemManage;
        }
    }
}

bool soc_core_fault_enabled(int exception) {
    const SocCoreFaults& f = soc_core_faults;
    switch (exception) {
        case kSocExceptionMemManage:
            return f.mem_manage_enabled;
        case kSocExceptionBusFault:
            return f.bus_enabled;
        default:
            return f.usage_enabled;
    }
}

[[noreturn]] void soc_core_take_fault(int signal_number, siginfo_t* info, void* ucontext) {
    const int active = engine_irq_active_exception();
    int exception = soc_core_record_fault(signal_number, info, ucontext);
    if (soc_core_is_fault_exception(active)) {
        EngineHostScope host;
        engine_haltf("soc: core lockup: a %s inside the handler of exception %d",
                     soc_core_fault_name(exception), active);
    }
    // A fault that is switched off, or that cannot preempt with interrupts masked,
    // becomes a hard fault.
    if (!soc_core_fault_enabled(exception) || engine_irq_get_primask()) {
        soc_core_faults.hfsr |= kSocCoreHardFaultForced;
        exception = kSocExceptionHardFault;
    }
    engine_irq_take(exception);
    EngineHostScope host;
    engine_haltf("soc: the %s handler returned to the faulting instruction", soc_core_fault_name(exception));
}

void soc_core_on_signal(int signal_number, siginfo_t* info, void* ucontext) {
    if (engine_context() != EngineContext::Host) soc_core_take_fault(signal_number, info, ucontext);
    // Host code: whoever handled this before us (a sanitizer, or the default action,
    // which ends the process when the fault repeats on return).
    const struct sigaction& previous = soc_core_faults.previous[soc_core_signal_index(signal_number)];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal_number, info, ucontext);
        return;
    }
    if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
        previous.sa_handler(signal_number);
        return;
    }
    struct sigaction restore = {};
    restore.sa_handler = SIG_DFL;
    sigaction(signal_number, &restore, nullptr);
}

}  // namespace

std::uint32_t soc_core_active_exception() {
    return static_cast<std::uint32_t>(engine_irq_active_exception());
}

std::uint32_t soc_core_fault_status() {
    return soc_core_faults.cfsr;
}

std::uint32_t soc_core_hard_fault_status() {
    return soc_core_faults.hfsr;
}

std::uintptr_t soc_core_mem_fault_address() {
    return soc_core_faults.mmfar;
}

std::uintptr_t soc_core_bus_fault_address() {
    return soc_core_faults.bfar;
}

void soc_core_enable_fault_exceptions(bool mem_manage, bool bus, bool usage) {
    soc_core_faults.mem_manage_enabled = mem_manage;
    soc_core_faults.bus_enabled = bus;
    soc_core_faults.usage_enabled = usage;
}

void soc_core_enable_fault_signals() {
    if (soc_core_faults.signals_installed) return;
    soc_core_faults.signals_installed = true;
    struct sigaction action = {};
    action.sa_sigaction = soc_core_on_signal;
    // On the thread's alternate stack: a thread that ran off its stack has none left.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; i++) sigaction(kSocCoreSignals[i], &action, &soc_core_faults.previous[i]);
}

void soc_core_raise_nmi() {
    engine_irq_take(kSocExceptionNmi);
}

// The processor stops: that is the engine's business, not the kernel's (the kernel may
// be what is broken). The engine keeps the message in a host string of its own.
void soc_core_halt(const char* message) {
    // The halted core runs nothing more, with interrupts off, but its UARTs still shift
    // out what they hold: the tail of a crash report reaches the log before the board stops.
    engine_irq_set_primask(true);
    if (const SimTime drain = soc_uart_tx_drain_time_ns(); drain > 0) engine_advance(engine_now() + drain);
    engine_halt(message);
}
