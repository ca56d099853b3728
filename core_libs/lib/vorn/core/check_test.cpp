#include "core/check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>

#undef NDEBUG
#include <cassert>

#include "core/log_test_support.h"
#include "core/memmgr_heap.h"
#include "vorn_hal_interrupt.h"

namespace {

constexpr SimTime kRunLimit = sim_ms(100);

// Everything from the marker to the end of the report, with the variable numbers as
// patterns: 12 registers, lr, then the figures.
const char* const kReportTail =
    "(\r\n\tr[0-9]+ : [0-9a-f]+){12}\r\n\tlr : [0-9a-f]+"
    "%s"
    "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
    "\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n$";

std::string report_pattern(const std::string& origin_and_message, bool watermark) {
    char tail[512];
    std::snprintf(tail, sizeof(tail), kReportTail, watermark ? "\r\n\tstack watermark: [0-9]+" : "");
    return "\r\n\x1b\\[0;31m\\[CRASH\\]" + origin_and_message + tail;
}

using CheckTest = LoggedTaskTest;

TEST_F(CheckTest, FailedCheckInAThreadPrintsTheFullReport) {
    ASSERT_EQ(run("WifiSrv", [] { vorn_check(1 + 1 == 3); }), EngineRunResult::Halted);
    EXPECT_FALSE(done);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_TRUE(
        std::regex_search(log.text, std::regex(report_pattern("\\[WifiSrv\\] vorn_check failed", true))))
        << log.text;
    // The message code travels in the first argument register (shown as r5, rdi).
    EXPECT_NE(log.text.find("\r\n\tr5 : 2\r\n"), std::string::npos) << log.text;
    EXPECT_EQ(log.text.find("\r\n\tlr : 0\r\n"), std::string::npos);
    // The heap figures are the firmware heap's own.
    EXPECT_NE(log.text.find("heap total: " + std::to_string(xPortGetTotalHeapSize()) + "\r\n"),
              std::string::npos);
}

void check_failing_isr(void*) {
    vorn_check(false);
}

TEST_F(CheckTest, CrashInAnInterruptNamesItAndHasNoWatermark) {
    ASSERT_EQ(run("Raiser",
                  [] {
                      test_irq_install(check_failing_isr, nullptr);
                      engine_irq_raise(kTestIrq);
                  }),
              EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_TRUE(std::regex_search(
        log.text, std::regex(report_pattern(std::string("\\[ISR ") + vorn_hal_interrupt_get_name(kTestIrq) +
                                                "\\] vorn_check failed",
                                            false))))
        << log.text;
}

TEST_F(CheckTest, CrashBeforeTheSchedulerComesFromMain) {
    sim.boot([this] {
        log.attach();
        vorn_crash("early");
    });
    ASSERT_EQ(sim.run_for(kRunLimit), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "early");
    EXPECT_TRUE(std::regex_search(log.text, std::regex(report_pattern("\\[main\\] early", true))))
        << log.text;
}

// A store the sanitizers let through, so the processor's fault is what stops it.
__attribute__((no_sanitize("address", "undefined"), noinline)) void check_test_store(std::uintptr_t address) {
    volatile int* volatile pointer = reinterpret_cast<volatile int*>(address);
    *pointer = 1;
}

struct CrashCase {
    const char* name;
    void (*trigger)();
    const char* message;
};

// Test names show the case, not its bytes.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.name;
}

const CrashCase kCrashCases[] = {
    {"Assert", [] { vorn_assert(sizeof(int) == 1); }, "vorn_assert failed"},
    {"CrashWithoutText", [] { vorn_crash(nullptr); }, "Fatal Error"},
    {"CrashWithText", [] { vorn_crash("Kernel is Dead"); }, "Kernel is Dead"},
    {"Abort", [] { abort(); }, "AbortHandler"},
    {"LibraryAssertion",
     [] {
         volatile int zero = 0;
         assert(zero == 1);
     },
     "zero == 1"},
    {"VendorAssertion", [] { assertEFM(__FILE__, __LINE__); }, "AssertEFM"},
    {"NullDereference", [] { check_test_store(0); }, "NULL pointer dereference"},
    {"WildAccess", [] { check_test_store(0x7EAD00000000); }, "MPU fault, possibly stack overflow"},
    {"KernelMisuse", [] { kernel_task_set_priority(kernel_task_get_current(), 40); }, "FreeRTOS Assert"},
};

class CheckCrashTest : public CheckTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CheckCrashTest, ReportsAndHalts) {
    ASSERT_EQ(run("Crasher", GetParam().trigger), EngineRunResult::Halted) << log.text;
    EXPECT_FALSE(done);
    EXPECT_EQ(engine_halt_message(), GetParam().message);
    EXPECT_TRUE(std::regex_search(
        log.text, std::regex(report_pattern(std::string("\\[Crasher\\] ") + GetParam().message, true))))
        << log.text;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, KernelMisuseLogsTheKernelsDetailFirst) {
    ASSERT_EQ(run("Crasher", [] { kernel_task_set_priority(kernel_task_get_current(), 40); }),
              EngineRunResult::Halted);
    const std::size_t detail = log.text.find("priority above 31");
    ASSERT_NE(detail, std::string::npos) << log.text;
    EXPECT_LT(detail, log.text.find("[CRASH]"));
}

// Host code keeps the host's fault behaviour: the process dies of the signal.
TEST(CheckHostTest, FaultInHostCodeIsNotAFirmwareCrash) {
    EXPECT_DEATH(
        {
            vorn_check_init();
            check_test_store(0);
        },
        "");
}

}  // namespace
