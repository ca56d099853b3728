/*
 * Tests the log from inside one firmware task under the kernel simulator, with every transmission
 * captured by the fixture's LogCapture handler. Each test hands a body to run() and checks the
 * result. LimitReached means the time ran out, and `done` shows the body finished. Halted means a
 * check or crash stopped the chip, and the halt message and crash_site() show which one fired. The
 * captured text, and for one test the separate chunks, are then compared with the exact bytes
 * expected.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log_test_support.h"

namespace {

using LogTest = LoggedTaskTest;

TEST_F(LogTest, LineIsTickColouredLevelAndTagThenMessageInThreeTransmissions) {
    KernelTick tick = 0;
    ASSERT_EQ(run("LogTest",
                  [&] {
                      // The delay makes the tick in the prefix nonzero, so the test can tell it is
                      // really printed.
                      kernel_task_delay(1234);
                      tick = kernel_get_tick_count();
                      vorn_log_print_format(VornLogLevelInfo, "SvcStartup", "Starting %d services", 9);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_GE(tick, 1234u);
    // Expected prefix: the tick, a space, green for Info, [I] and the tag, the colour reset and
    // one space before the message.
    const std::string prefix = std::to_string(tick) + " \x1b[0;32m[I][SvcStartup] \x1b[0m";
    EXPECT_EQ(log.text, prefix + "Starting 9 services\r\n");
    // One line arrives as three handler calls, prefix, message and CR LF, all under one hold of
    // the log's lock.
    EXPECT_EQ(log.chunks, (std::vector<std::string>{prefix, "Starting 9 services", "\r\n"}));
}

TEST_F(LogTest, LevelsFilterAndColourLines) {
    bool info_threshold_after_default = false;
    ASSERT_EQ(run("LogTest",
                  [&] {
                      // After vorn_log_init the threshold is Info, so this Debug line is filtered
                      // out.
                      vorn_log_print_format(VornLogLevelDebug, "T", "hidden");
                      vorn_log_set_level(VornLogLevelTrace);
                      vorn_log_print_format(VornLogLevelError, "T", "e");
                      vorn_log_print_format(VornLogLevelWarn, "T", "w");
                      vorn_log_print_format(VornLogLevelInfo, "T", "i");
                      vorn_log_print_format(VornLogLevelDebug, "T", "d");
                      vorn_log_print_format(VornLogLevelTrace, "T", "t");
                      // None is 1, below every threshold, so it prints, with the blank letter and
                      // the plain reset colour of the default style.
                      vorn_log_print_format(VornLogLevelNone, "T", "n");
                      // Default is stored as Info, which hides Debug again.
                      vorn_log_set_level(VornLogLevelDefault);
                      info_threshold_after_default = vorn_log_get_level() == VornLogLevelInfo;
                      vorn_log_print_format(VornLogLevelDebug, "T", "hidden again");
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_TRUE(info_threshold_after_default);
    EXPECT_EQ(log.text,
              "0 \x1b[0;31m[E][T] \x1b[0me\r\n"
              "0 \x1b[0;33m[W][T] \x1b[0mw\r\n"
              "0 \x1b[0;32m[I][T] \x1b[0mi\r\n"
              "0 \x1b[0;34m[D][T] \x1b[0md\r\n"
              "0 \x1b[0;35m[T][T] \x1b[0mt\r\n"
              "0 \x1b[0m[ ][T] \x1b[0mn\r\n");
}

TEST_F(LogTest, LevelAboveTraceStopsTheSystem) {
    // Level 7 fails the level <= Trace check in vorn_log_set_level.
    ASSERT_EQ(run("LogTest", [] { vorn_log_set_level(static_cast<VornLogLevel>(7)); }),
              EngineRunResult::Halted);
    EXPECT_FALSE(done);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_EQ(crash_site(), "vorn_log_set_level");
}

void log_second_handler(const std::uint8_t* data, std::size_t size, void* context) {
    EngineHostScope host;
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

TEST_F(LogTest, HandlersAreUniqueAndRemovable) {
    std::string second;
    bool added_again = true, removed = false, removed_again = true;
    ASSERT_EQ(run("LogTest",
                  [&] {
                      // attach() already registered this exact callback and context pair, so this
                      // call returns false.
                      added_again = vorn_log_add_handler(log.handler());
                      vorn_log_add_handler(VornLogHandler{log_second_handler, &second});
                      vorn_log_puts("both ");
                      // The first removal finds the entry and shifts the rest down. The second
                      // finds nothing and returns false.
                      removed = vorn_log_remove_handler(VornLogHandler{log_second_handler, &second});
                      removed_again = vorn_log_remove_handler(VornLogHandler{log_second_handler, &second});
                      vorn_log_puts("one");
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_FALSE(added_again);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
    EXPECT_EQ(log.text, "both one");
    EXPECT_EQ(second, "both ");
}

TEST_F(LogTest, NullHandlerStopsTheSystem) {
    ASSERT_EQ(run("LogTest",
                  [] {
                      // A null callback fails the first check in vorn_log_add_handler, before the
                      // lock is taken.
                      vorn_log_add_handler(VornLogHandler{nullptr, nullptr});
                  }),
              EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_EQ(crash_site(), "vorn_log_add_handler");
}

TEST_F(LogTest, NumbersAndLevelNames) {
    VornLogLevel warn = VornLogLevelDefault, untouched = VornLogLevelNone;
    bool capital_known = true, seven_known = true;
    std::vector<std::string> names;
    ASSERT_EQ(run("LogTest",
                  [&] {
                      // The do-while always emits at least one digit, so zero prints as "0".
                      vorn_log_putu32(0);
                      vorn_log_puts(" ");
                      // The largest 32-bit value needs ten digits, which fit in the 20-character
                      // buffer.
                      vorn_log_putu32(4294967295u);
                      vorn_log_puts(" ");
                      // Hex is lower case, with no prefix and no padding.
                      vorn_log_puthex32(255);
                      vorn_log_puts(" ");
                      vorn_log_puthex32(0);
                      vorn_log_puts(" ");
                      vorn_log_puthex32(0xDEADBEEF);
                      vorn_log_level_from_string("warn", &warn);
                      // Names are matched with strcmp, so a capital letter fails and the output
                      // argument is left as it was.
                      capital_known = vorn_log_level_from_string("Warn", &untouched);
                      // Table rows are in enum order, so levels 0 to 6 map to the names in that
                      // order.
                      for (int level = 0; level <= 6; level++) {
                          const char* name = nullptr;
                          vorn_log_level_to_string(static_cast<VornLogLevel>(level), &name);
                          EngineHostScope host;
                          names.emplace_back(name ? name : "?");
                      }
                      const char* name = nullptr;
                      seven_known = vorn_log_level_to_string(static_cast<VornLogLevel>(7), &name);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(log.text, "0 4294967295 ff 0 deadbeef");
    EXPECT_EQ(warn, VornLogLevelWarn);
    EXPECT_FALSE(capital_known);
    EXPECT_EQ(untouched, VornLogLevelNone);
    EXPECT_EQ(names,
              (std::vector<std::string>{"default", "none", "error", "warn", "info", "debug", "trace"}));
    EXPECT_FALSE(seven_known);
}

// An interrupt that tries both paths of the log.
void log_isr(void*) {
    // From an interrupt the formatted line is always dropped and counted. The raw text goes out
    // only if no task holds the log's mutex.
    vorn_log_print_format(VornLogLevelError, "Isr", "formatted");
    vorn_log_puts("<raw>");
}

// Raises the interrupt from inside the thread's own transmission, while it holds the log.
void log_raising_handler(const std::uint8_t* data, std::size_t size, void* context) {
    // The '!' transmission is made by the thread while it holds the lock. The interrupt raised
    // here therefore loses both its line and its raw text.
    if (size == 1 && data[0] == '!') engine_irq_raise(kTestIrq);
}

TEST_F(LogTest, InterruptsOnlyGetRawOutputAndOnlyWhileNobodyHoldsTheLog) {
    ASSERT_EQ(run("LogTest",
                  [] {
                      test_irq_install(log_isr, nullptr);
                      // Nobody holds the log at this point, so this interrupt's raw text is the
                      // "<raw>" at the start of the output.
                      engine_irq_raise(kTestIrq);
                      vorn_log_add_handler(VornLogHandler{log_raising_handler, nullptr});
                      vorn_log_puts("!");
                      vorn_log_puts("end");
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(log.text, "<raw>!end");
}

TEST_F(LogTest, LinesLostInInterruptsAreCountedAndReportedByTheNextLine) {
    std::uint32_t counted = 0;
    ASSERT_EQ(run("LogTest",
                  [&] {
                      test_irq_install(log_isr, nullptr);
                      // Each raise drops one formatted line, so the count reaches 2, while both
                      // raw texts go out.
                      engine_irq_raise(kTestIrq);
                      engine_irq_raise(kTestIrq);
                      counted = vorn_log_get_dropped();
                      vorn_log_print_format(VornLogLevelInfo, "T", "next");
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(
        log.text,
        "<raw><raw>0 \x1b[0;33m[W][Log] \x1b[0m2 log lines dropped\r\n0 \x1b[0;32m[I][T] \x1b[0mnext\r\n");
    // Reporting swaps the counter to zero.
    EXPECT_EQ(vorn_log_get_dropped(), 0u);
}

void log_ignoring_handler(const std::uint8_t*, std::size_t, void*) {}

// Handlers in a fixed table: one too many is a configuration fault, not a silent loss.
TEST_F(LogTest, HandlerBeyondTheTableStopsTheSystem) {
    // Each slot gives a distinct context address, so no two handlers are equal. Together with the
    // capture handler, the eighth add finds the table full.
    static int contexts[kVornLogHandlersMax];
    ASSERT_EQ(run("LogTest",
                  [] {
                      // The capture handler holds one slot already.
                      for (int& context : contexts)
                          vorn_log_add_handler(VornLogHandler{log_ignoring_handler, &context});
                  }),
              EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "log handler table full");
}

}  // namespace
