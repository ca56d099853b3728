/*
 * Installs handlers for the NMI, hard-fault, memory-management, bus and usage exceptions, and then
 * turns on the separate fault signals. Every handler ends in vorn_crash. The memory-management
 * handler chooses one of three messages from the fault status and the faulting address. The bus
 * and usage handlers first switch the log to its panic path, then print a red block listing each
 * status bit set from their tables, with the faulting address for bus faults when it is valid.
 */
#include "vorn_hal_fault.h"

#include <cstdint>

#include "core/check.h"
#include "core/log.h"
#include "soc/soc_core.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"

namespace {

// A memory fault below this address is a dereference of a null pointer (plus offset).
constexpr std::uintptr_t kVornHalFaultNullRegionEnd = 0x100000;

// Pairs a status mask with the line printed when that bit is set.
struct VornHalFaultBit {
    std::uint32_t bit;
    const char* text;
};

const VornHalFaultBit kVornHalBusFaultBits[] = {
    {SocCoreFaultLsperr, " - lazy stacking for exception entry\r\n"},
    {SocCoreFaultStkerr, " - stacking for exception entry\r\n"},
    {SocCoreFaultUnstkerr, " - unstacking for exception return\r\n"},
    {SocCoreFaultImpreciserr, " - imprecise data access\r\n"},
    {SocCoreFaultPreciserr, " - precise data access\r\n"},
    {SocCoreFaultIbuserr, " - instruction\r\n"},
};

const VornHalFaultBit kVornHalUsageFaultBits[] = {
    {SocCoreFaultDivbyzero, " - division by zero\r\n"},
    {SocCoreFaultUnaligned, " - unaligned access\r\n"},
    {SocCoreFaultNocp, " - no coprocessor\r\n"},
    {SocCoreFaultInvpc, " - invalid PC\r\n"},
    {SocCoreFaultInvstate, " - invalid state\r\n"},
    {SocCoreFaultUndefinstr, " - undefined instruction\r\n"},
};

// Prints the line for every set bit, in table order; several lines can appear, or none if no
// listed bit is set.
template <std::size_t N>
void vorn_hal_fault_put_bits(const VornHalFaultBit (&bits)[N], std::uint32_t status) {
    for (const VornHalFaultBit& row : bits)
        if ((status & row.bit) != 0) vorn_log_puts(row.text);
}

void vorn_hal_fault_nmi(void*) {
    vorn_crash("NMIHandler");
}

void vorn_hal_fault_hard(void*) {
    vorn_crash("HardFault");
}

void vorn_hal_fault_mem_manage(void*) {
    const std::uint32_t status = soc_core_fault_status();
    // The address is used only when the core marks it valid. Below 0x100000 the fault counts as a
    // null dereference, so a store to 0x10 gives "NULL pointer dereference".
    if ((status & SocCoreFaultMmarvalid) != 0) {
        vorn_crash(soc_core_mem_fault_address() < kVornHalFaultNullRegionEnd
                       ? "NULL pointer dereference"
                       : "MPU fault, possibly stack overflow");
    }
    // Reached only without a valid address; a stacking error gets its own message.
    if ((status & SocCoreFaultMstkerr) != 0) vorn_crash("MemManage fault, possibly stack overflow");
    // A memory-management fault with neither bit set falls through to this generic message.
    vorn_crash("MemManage");
}

// The bus and usage fault lines go out before the report, through the log's panic path:
// another thread holding the log must not silence them.
void vorn_hal_fault_bus(void*) {
    vorn_log_panic();
    const std::uint32_t status = soc_core_fault_status();
    // The escape sequence switches the output to red, and the one at the end resets it.
    vorn_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    vorn_hal_fault_put_bits(kVornHalBusFaultBits, status);
    // The address is printed only when its valid bit is set, and here only an address of exactly
    // zero is labelled a null dereference.
    if ((status & SocCoreFaultBfarvalid) != 0) {
        const std::uintptr_t address = soc_core_bus_fault_address();
        vorn_log_puts(" -- at 0x");
        vorn_log_puthex64(address);
        vorn_log_puts("\r\n");
        if (address == 0) vorn_log_puts(" -- NULL pointer dereference");
    }
    vorn_log_puts("\x1b[0m\r\n");
    vorn_crash("BusFault");
}

void vorn_hal_fault_usage(void*) {
    vorn_log_panic();
    vorn_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    vorn_hal_fault_put_bits(kVornHalUsageFaultBits, soc_core_fault_status());
    // This line is printed whatever bits are set.
    vorn_log_puts("possible stack overflow\r\n");
    vorn_log_puts("\x1b[0m");
    vorn_crash("UsageFault");
}

}  // namespace

void vorn_hal_fault_init(void) {
    soc_nvic_set_handler(kSocExceptionNmi, vorn_hal_fault_nmi, nullptr);
    soc_nvic_set_handler(kSocExceptionHardFault, vorn_hal_fault_hard, nullptr);
    soc_nvic_set_handler(kSocExceptionMemManage, vorn_hal_fault_mem_manage, nullptr);
    soc_nvic_set_handler(kSocExceptionBusFault, vorn_hal_fault_bus, nullptr);
    soc_nvic_set_handler(kSocExceptionUsageFault, vorn_hal_fault_usage, nullptr);
    // The handlers are set before the fault signals are enabled, so a fault that arrives as its
    // own exception finds its vector.
    soc_core_enable_fault_signals();
}
