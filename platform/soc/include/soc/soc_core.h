// The processor core as the firmware's crash path sees it: the exception being
// handled, the fault exceptions with their status registers, and the halt.
#pragma once

#include <cstdint>

// The exception number being handled (0 at thread level), as the core's IPSR reads.
std::uint32_t soc_core_active_exception();

// Configurable fault status (the CFSR): the memory management, bus and usage fault bits.
enum SocCoreFaultStatus : std::uint32_t {
    SocCoreFaultIaccviol = 1u << 0,   // instruction fetch from a forbidden address
    SocCoreFaultDaccviol = 1u << 1,   // data access to a forbidden address
    SocCoreFaultMunstkerr = 1u << 3,  // unstacking on exception return
    SocCoreFaultMstkerr = 1u << 4,    // stacking on exception entry
    SocCoreFaultMlsperr = 1u << 5,    // lazy floating-point stacking
    SocCoreFaultMmarvalid = 1u << 7,  // the memory fault address holds the address
    SocCoreFaultIbuserr = 1u << 8,    // instruction bus error
    SocCoreFaultPreciserr = 1u << 9,  // precise data bus error
    SocCoreFaultImpreciserr = 1u << 10,
    SocCoreFaultUnstkerr = 1u << 11,
    SocCoreFaultStkerr = 1u << 12,
    SocCoreFaultLsperr = 1u << 13,
    SocCoreFaultBfarvalid = 1u << 15,  // the bus fault address holds the address
    SocCoreFaultUndefinstr = 1u << 16,
    SocCoreFaultInvstate = 1u << 17,
    SocCoreFaultInvpc = 1u << 18,
    SocCoreFaultNocp = 1u << 19,
    SocCoreFaultUnaligned = 1u << 24,
    SocCoreFaultDivbyzero = 1u << 25,
};

// Hard fault status (the HFSR): a configurable fault that could not be taken escalated.
constexpr std::uint32_t kSocCoreHardFaultForced = 1u << 30;

std::uint32_t soc_core_fault_status();
std::uint32_t soc_core_hard_fault_status();
std::uintptr_t soc_core_mem_fault_address();
std::uintptr_t soc_core_bus_fault_address();

// The separate memory management, bus and usage fault exceptions (the SHCSR enables).
// While one is off, its faults escalate to the hard fault, as they do after reset.
void soc_core_enable_fault_exceptions(bool mem_manage, bool bus, bool usage);

// Firmware code's faults are the host's signals on the faulting firmware thread:
// SIGSEGV a memory management fault (at the stack's edge: a stacking error), SIGBUS a
// bus fault, SIGFPE a division by zero and SIGILL an undefined instruction, both usage
// faults. The core sets the status bits and runs the fault's vector (soc_nvic_set_handler
// with kSocExceptionMemManage ...) on the faulting thread; a vector that returns, a fault
// inside a fault handler or a missing vector stops the board. Faults in host code keep
// the host's behaviour. Call once the vectors are set.
void soc_core_enable_fault_signals();

// Takes the non-maskable interrupt now, on the calling firmware thread.
void soc_core_raise_nmi();

// Stops the processor for good with `message` for whoever drives the board. The UARTs
// still send what they hold first.
[[noreturn]] void soc_core_halt(const char* message);
