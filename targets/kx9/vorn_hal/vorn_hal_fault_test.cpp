#include "vorn_hal_fault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>

#include "core/log_test_support.h"
#include "soc/soc_core.h"
#include "vorn_hal.h"
#include "vorn_hal_interrupt.h"

namespace {

// Faults the sanitizers let through, so the processor's fault is what stops them.
__attribute__((no_sanitize("address", "undefined"), noinline)) void fault_store(std::uintptr_t address) {
    volatile int* volatile pointer = reinterpret_cast<volatile int*>(address);
    *pointer = 1;
}

__attribute__((no_sanitize("undefined"), noipa)) int fault_divide(int dividend, int divisor) {
    return dividend / divisor;
}

// Each frame keeps a buffer alive across the call, so the recursion eats real stack.
__attribute__((noinline)) int fault_recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Far deeper than any thread's stack holds.
    if (depth > 100000000) return frame[0];
    return fault_recurse(depth + 1) + frame[0];
}

// A page past the end of an empty file: mapped, but with nothing behind it.
void fault_bus_error() {
    const int fd = memfd_create("fault", 0);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    fault_store(reinterpret_cast<std::uintptr_t>(page));
}

struct FaultCase {
    const char* name;
    void (*trigger)();
    // What the report shows from the marker on: origin, message, and the lines before it.
    const char* pattern;
    const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const FaultCase kFaultCases[] = {
    {"NullDereference", [] { fault_store(0x10); }, "\\[CRASH\\]\\[ISR MemMgmt\\] NULL pointer dereference",
     "NULL pointer dereference"},
    {"WildAccess", [] { fault_store(0x7EAD00000000); },
     "\\[CRASH\\]\\[ISR MemMgmt\\] MPU fault, possibly stack overflow", "MPU fault, possibly stack overflow"},
    {"StackOverflow", [] { fault_recurse(0); },
     "\\[CRASH\\]\\[ISR MemMgmt\\] MemManage fault, possibly stack overflow",
     "MemManage fault, possibly stack overflow"},
    {"DivisionByZero",
     [] {
         volatile int zero = 0;
         volatile int quotient = fault_divide(1, zero);
         (void)quotient;
     },
     "\r\n\x1b\\[0;31mUsage fault\r\n - division by zero\r\npossible stack "
     "overflow\r\n\x1b\\[0m\r\n\x1b\\[0;31m"
     "\\[CRASH\\]\\[ISR UsageFault\\] UsageFault",
     "UsageFault"},
    {"UndefinedInstruction", [] { __builtin_trap(); },
     "\r\n\x1b\\[0;31mUsage fault\r\n - undefined instruction\r\npossible stack "
     "overflow\r\n\x1b\\[0m\r\n\x1b\\[0;31m"
     "\\[CRASH\\]\\[ISR UsageFault\\] UsageFault",
     "UsageFault"},
    {"BusError", fault_bus_error,
     "\r\n\x1b\\[0;31mBus fault:\r\n - precise data access\r\n -- at "
     "0x[0-9a-f]+\r\n\x1b\\[0m\r\n\r\n\x1b\\[0;31m"
     "\\[CRASH\\]\\[ISR BusFault\\] BusFault",
     "BusFault"},
    {"NonMaskableInterrupt", soc_core_raise_nmi, "\\[CRASH\\]\\[ISR NMI\\] NMIHandler", "NMIHandler"},
};

// The fault reports come from the fault's own exception: no stack watermark.
const char* const kReportTail =
    "(\r\n\tr[0-9]+ : [0-9a-f]+){12}\r\n\tlr : [0-9a-f]+"
    "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
    "\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n$";

class VornHalFaultTest : public LoggedTaskTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VornHalFaultTest, ReportsAndHalts) {
    sim.spawn("Crasher", 10, [] { GetParam().trigger(); });
    sim.boot([this] {
        log.attach();
        vorn_hal_cortex_init_early();
        vorn_hal_interrupt_init();
    });
    ASSERT_EQ(sim.run_for(sim_ms(100)), EngineRunResult::Halted) << log.text;
    EXPECT_EQ(engine_halt_message(), GetParam().message);
    EXPECT_TRUE(std::regex_search(log.text, std::regex(std::string(GetParam().pattern) + kReportTail)))
        << log.text;
}

INSTANTIATE_TEST_SUITE_P(Faults, VornHalFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Until the interrupt layer enables the separate fault exceptions, a fault arrives as
// a hard fault, which has no name of its own.
using VornHalFaultEarlyTest = LoggedTaskTest;

TEST_F(VornHalFaultEarlyTest, FaultBeforeTheFaultExceptionsAreEnabledIsAHardFault) {
    sim.spawn("Crasher", 10, [] { fault_store(0); });
    sim.boot([this] {
        log.attach();
        vorn_hal_cortex_init_early();
    });
    ASSERT_EQ(sim.run_for(sim_ms(100)), EngineRunResult::Halted) << log.text;
    EXPECT_EQ(engine_halt_message(), "HardFault");
    EXPECT_NE(log.text.find("[CRASH][ISR 3] HardFault"), std::string::npos) << log.text;
    EXPECT_EQ(soc_core_hard_fault_status() & kSocCoreHardFaultForced, kSocCoreHardFaultForced);
}

// Host code keeps the host's fault behaviour: the process dies of the signal.
TEST(VornHalFaultHostTest, FaultInHostCodeIsNotAFirmwareCrash) {
    EXPECT_DEATH(
        {
            vorn_hal_fault_init();
            fault_store(0);
        },
        "");
}

}  // namespace
