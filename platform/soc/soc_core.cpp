// The core's fault exceptions are played by the host's SIGSEGV and SIGBUS: a bad
// access by firmware code lands in the firmware's fault handler on the faulting thread.
#include "soc/soc_core.h"

#include <signal.h>

#include "engine/engine.h"

namespace {

SocCoreMemoryFaultHandler soc_core_memory_fault_handler = nullptr;
struct sigaction soc_core_previous_segv;
struct sigaction soc_core_previous_bus;

void soc_core_on_signal(int signal_number, siginfo_t* info, void* ucontext) {
    if (engine_context() != EngineContext::Host && soc_core_memory_fault_handler != nullptr) {
        soc_core_memory_fault_handler(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    // Host code: whoever handled this before us (a sanitizer, or the default action,
    // which ends the process when the access repeats on return).
    struct sigaction& previous = signal_number == SIGBUS ? soc_core_previous_bus : soc_core_previous_segv;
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

void soc_core_set_memory_fault_handler(SocCoreMemoryFaultHandler handler) {
    const bool install = soc_core_memory_fault_handler == nullptr;
    soc_core_memory_fault_handler = handler;
    if (!install || handler == nullptr) return;
    struct sigaction action = {};
    action.sa_sigaction = soc_core_on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &soc_core_previous_segv);
    sigaction(SIGBUS, &action, &soc_core_previous_bus);
}

// The processor stops: that is the engine's business, not the kernel's (the kernel may
// be what is broken). The engine keeps the message in a host string of its own.
void soc_core_halt(const char* message) {
    engine_halt(message);
}
