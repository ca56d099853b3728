// The processor core as the firmware's crash path sees it: the exception being
// handled, the memory fault exception, and the halt.
#pragma once

#include <cstdint>

// The exception number being handled (0 at thread level), as the core's IPSR reads.
std::uint32_t soc_core_active_exception();

// The memory management fault: `address` is the faulting data address. The handler
// runs on the faulting firmware thread or interrupt and must not return. Faults in
// host code keep their default behaviour.
using SocCoreMemoryFaultHandler = void (*)(std::uintptr_t address);
void soc_core_set_memory_fault_handler(SocCoreMemoryFaultHandler handler);

// Stops the processor for good with `message` for whoever drives the board.
[[noreturn]] void soc_core_halt(const char* message);
