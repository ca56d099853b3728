#include "core/check.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>

#undef NDEBUG
#include <cassert>

#include "core/kernel.h"
#include "core/log_test_support.h"
#include "core/memmgr_heap.h"
#include "vorn_port.h"

namespace {

constexpr SimTime kRunLimit = sim_ms(100);

// Everything from the marker to the end of the report, with the variable numbers as
// patterns: 12 registers, lr, then the figures.
const char* const kReportTail =
    "(\r\n\tr[0-9]+ : [0-9a-f]+){12}\r\n\tlr : [0-9a-f]+"
    "%s"
    "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
    "\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n$";

// A crash message as a pattern that matches only itself.
std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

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

}  // namespace

// Outside the anonymous namespace, so the crash site can be looked up by name.
__attribute__((noinline)) void check_failing_isr(void*) {
    vorn_check(false);
}

namespace {

TEST_F(CheckTest, CrashInAnInterruptNamesItAndHasNoWatermark) {
    ASSERT_EQ(run("Raiser",
                  [] {
                      test_irq_install(check_failing_isr, nullptr);
                      engine_irq_raise(kTestIrq);
                  }),
              EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_EQ(crash_site(), "check_failing_isr");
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
    // Output that bypasses the console functions and the log.
    {"RawWrite", [] { (void)!write(1, "x", 1); }, "write_r()"},
    {"StreamWrite", [] { fwrite("x", 1, 1, stderr); }, "write_r()"},
    {"KernelMisuse", [] { kernel_task_set_priority(kernel_task_get_current(), 40); }, "FreeRTOS Assert"},
    // The report itself must not wait for the kernel that refused the call.
    {"DelayWithTheSchedulerSuspended",
     [] {
         vorn_kernel_lock();
         vorn_delay_tick(1);
     },
     "FreeRTOS Assert"},
    {"LogLineWithTheSchedulerSuspended",
     [] {
         vorn_kernel_lock();
         VORN_LOG_I("Crasher", "locked");
     },
     "FreeRTOS Assert"},
};

class CheckCrashTest : public CheckTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CheckCrashTest, ReportsAndHalts) {
    ASSERT_EQ(run("Crasher", GetParam().trigger), EngineRunResult::Halted) << log.text;
    EXPECT_FALSE(done);
    EXPECT_EQ(engine_halt_message(), GetParam().message);
    EXPECT_TRUE(std::regex_search(
        log.text, std::regex(report_pattern("\\[Crasher\\] " + literal(GetParam().message), true))))
        << log.text;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler as slow as the log UART: a line's transmission takes milliseconds, spent
// spinning while the log is held.
void check_test_slow_handler(const std::uint8_t*, std::size_t, void*) {
    kernel_spin_ns(sim_ms(2));
}

void check_failing_isr_call(void*) {
    vorn_check(false);
}

struct MidLineCrashCase {
    const char* name;
    // Sets up a crash that comes a few milliseconds into the talker's logging.
    void (*arm)(KernelSim& sim);
    const char* origin;
};

void PrintTo(const MidLineCrashCase& c, std::ostream* out) {
    *out << c.name;
}

const MidLineCrashCase kMidLineCrashCases[] = {
    {"InAnInterrupt",
     [](KernelSim&) {
         test_irq_install(check_failing_isr_call, nullptr);
         engine_schedule_at(sim_us(5500), [] { engine_irq_raise(kTestIrq); });
     },
     "\\[ISR [^\\]]+\\] "},
    {"InAMoreUrgentThread",
     [](KernelSim& sim) {
         sim.spawn("Urgent", 20, [] {
             kernel_task_delay(5);
             vorn_check(false);
         });
     },
     "\\[Urgent\\] "},
};

class CheckMidLineTest : public CheckTest, public ::testing::WithParamInterface<MidLineCrashCase> {};

// Another thread is halfway through a line, holding the log, when the crash comes: the
// report still gets out whole, after whatever part of that line went out.
TEST_P(CheckMidLineTest, ReportGetsOutWhole) {
    sim.spawn("Talker", 10, [] {
        vorn_log_add_handler(VornLogHandler{check_test_slow_handler, nullptr});
        for (;;) VORN_LOG_I("Talker", "a line that takes its time");
    });
    GetParam().arm(sim);
    sim.boot([this] { log.attach(); });
    // The report itself goes out through the slow handler too.
    ASSERT_EQ(sim.run_for(sim_s(1)), EngineRunResult::Halted) << log.text;
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_TRUE(std::regex_search(
        log.text, std::regex(report_pattern(std::string(GetParam().origin) + "vorn_check failed",
                                            std::string(GetParam().name) != "InAnInterrupt"))))
        << log.text;
    EXPECT_NE(log.text.find("a line that takes its time"), std::string::npos) << log.text;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckMidLineTest, ::testing::ValuesIn(kMidLineCrashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, KernelMisuseLogsTheKernelsDetailFirst) {
    ASSERT_EQ(run("Crasher", [] { kernel_task_set_priority(kernel_task_get_current(), 40); }),
              EngineRunResult::Halted);
    const std::size_t detail = log.text.find("priority above 31");
    ASSERT_NE(detail, std::string::npos) << log.text;
    EXPECT_LT(detail, log.text.find("[CRASH]"));
}

}  // namespace
