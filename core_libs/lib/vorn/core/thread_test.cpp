/*
 * Tests for the vorn thread layer on a simulated chip. Most tests boot a VornTestChip with a
 * lambda as the test thread, then either run it until a `done` flag is set or expect a halt with a
 * given message. Results are collected into plain vectors and strings from inside the simulated
 * threads, and checked on the host once the simulation has stopped. The tests cover the thread
 * lifecycle and its state callback, application ids, stack size checks, halting misuse,
 * line-buffered standard output, standard input with pushed-back bytes, thread flags and the
 * kernel state names.
 */
#include "core/thread.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "vorn_test_support.h"

namespace {

using Trace = std::vector<std::string>;

// Every trace entry written from a simulated thread goes through here, so each push happens inside
// an EngineHostScope.
void note(Trace* trace, const std::string& line) {
    EngineHostScope host;
    trace->push_back(line);
}

// Maps a state to its name by position, so the table's order must match the enum values 0 to 3.
const char* state_text(VornThreadState state) {
    static const char* const texts[] = {"Stopped", "Stopping", "Starting", "Running"};
    return texts[state];
}

// State callback that records "<state> in <task name>", so the trace shows which task delivered
// each transition, for example "Stopped in Init".
void record_state(VornThread*, VornThreadState state, void* context) {
    const char* caller = kernel_task_get_name(kernel_task_get_current());
    note(static_cast<Trace*>(context), std::string(state_text(state)) + " in " + caller);
}

// The expected trace shows where each transition is reported: Starting from the thread that calls
// start ("Test"), Running and Stopping from the worker itself, and Stopped from the Init task.
// Running the same thread a second time adds the same four entries again, so the state callback
// stays registered across a restart.
TEST(Thread, LifecycleEndsWithTheInitThreadReapingIt) {
    VornTestChip chip;
    Trace trace;
    std::int32_t ret = 0;
    bool done = false;
    chip.boot([&] {
        // The worker returns 7, which stays readable through vorn_thread_get_return_code after the
        // join.
        VornThread* worker = vorn_thread_alloc_ex(
            "Worker", 1024, [](void*) -> std::int32_t { return 7; }, nullptr);
        vorn_thread_set_state_callback(worker, record_state, &trace);
        vorn_thread_start(worker);
        EXPECT_TRUE(vorn_thread_join(worker));
        ret = vorn_thread_get_return_code(worker);
        EXPECT_EQ(vorn_thread_get_state(worker), VornThreadStateStopped);
        // A stopped thread can run again.
        vorn_thread_start(worker);
        EXPECT_TRUE(vorn_thread_join(worker));
        vorn_thread_free(worker);
        done = true;
    });
    // Runs the simulation until the test thread sets `done`. Only after that are the host-side
    // results read.
    chip.run_until(done);
    EXPECT_EQ(ret, 7);
    const Trace once = {"Starting in Test", "Running in Worker", "Stopping in Worker", "Stopped in Init"};
    Trace twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(trace, twice);
}

// Thread body that records the application id of the thread it runs in.
std::int32_t report_appid(void* context) {
    auto* trace = static_cast<Trace*>(context);
    note(trace, vorn_thread_get_appid(vorn_thread_get_current_id()));
    return 0;
}

// The grandchild is created from inside the child, so its application id comes from the child and
// not from the test thread.
std::int32_t spawn_grandchild(void* context) {
    VornThread* grandchild = vorn_thread_alloc_ex("Grandchild", 1024, report_appid, context);
    vorn_thread_start(grandchild);
    vorn_thread_join(grandchild);
    vorn_thread_free(grandchild);
    return 0;
}

// Expected: "driver" for the test thread, "svc" from the grandchild (which never had its own id
// set, but whose creator was set to "svc"), and "system" both for a null thread and for the
// kernel's timer task.
TEST(Thread, ApplicationIdIsInheritedFromTheCreator) {
    VornTestChip chip;
    Trace trace;
    bool done = false;
    chip.boot([&] {
        // The test thread was created before the scheduler ran.
        note(&trace, vorn_thread_get_appid(vorn_thread_get_current_id()));
        VornThread* child = vorn_thread_alloc_ex("Child", 1024, spawn_grandchild, &trace);
        vorn_thread_set_appid(child, "svc");
        vorn_thread_start(child);
        vorn_thread_join(child);
        vorn_thread_free(child);
        note(&trace, vorn_thread_get_appid(nullptr));
        note(&trace, vorn_thread_get_appid(kernel_get_timer_task()));
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(trace, (Trace{"driver", "svc", "system", "system"}));
}

// Gives each rejected stack size its own test case.
class ThreadStackSize : public ::testing::TestWithParam<std::uint32_t> {};

// The halt comes from the size check itself, so the test does not run the chip until a `done`
// flag.
TEST_P(ThreadStackSize, IsRejected) {
    VornTestChip chip;
    const std::uint32_t size = GetParam();
    chip.boot([size] {
        VornThread* thread = vorn_thread_alloc();
        vorn_thread_set_stack_size(thread, size);
    });
    chip.expect_halt("vorn_check failed");
}

// 1026 leaves a remainder of 2 when divided by 4, 262144 is over the limit and 0 is zero, which
// matches the suite's name.
INSTANTIATE_TEST_SUITE_P(NotAMultipleOf4OrTooLargeOrZero, ThreadStackSize,
                         ::testing::Values(1026u, 262144u, 0u));

// The 10-tick delay lets the service thread run and return, and the return is what halts the chip.
TEST(Thread, ServiceThreadThatReturnsHalts) {
    VornTestChip chip;
    chip.boot([] {
        VornThread* service = vorn_thread_alloc_service(
            "Svc", 1024, [](void*) -> std::int32_t { return 0; }, nullptr);
        vorn_thread_start(service);
        vorn_delay_tick(10);
    });
    chip.expect_halt("Service threads MUST NOT return");
}

TEST(Thread, JoiningItselfHalts) {
    VornTestChip chip;
    // The test thread joins itself, which trips a vorn_check.
    chip.boot([&] { vorn_thread_join(chip.test_thread); });
    chip.expect_halt("vorn_check failed");
}

// Stdout callback that records each chunk it is sent as one trace entry.
void capture_output(const char* data, std::size_t size, void* context) {
    note(static_cast<Trace*>(context), std::string(data, size));
}

// A write is only passed to the callback up to a newline; text after the last newline waits for a
// flush. The cases also fix how the text is split between calls: "xy\nz\n" arrives in one call,
// while a single write of "1\n2\n3" arrives as "1\n" and "2\n" separately.
TEST(Thread, StandardOutputIsSentALineAtATime) {
    struct Case {
        std::vector<std::string> writes;
        Trace sent;
        Trace sent_after_flush;
    };
    const std::vector<Case> cases = {
        {{"ab", "c\n"}, {"abc\n"}, {"abc\n"}},
        {{"a\nb"}, {"a\n"}, {"a\n", "b"}},
        {{"x", "y\nz\n"}, {"xy\nz\n"}, {"xy\nz\n"}},
        {{"1\n2\n3"}, {"1\n", "2\n"}, {"1\n", "2\n", "3"}},
    };
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        for (const Case& c : cases) {
            // A fresh capture vector for each case, with the callback pointed at it before that
            // case writes anything.
            Trace sent;
            vorn_thread_set_stdout_callback(capture_output, &sent);
            for (const std::string& w : c.writes) {
                // A write reports its full size even when nothing is sent yet.
                EXPECT_EQ(vorn_thread_stdout_write(w.data(), w.size()), w.size());
            }
            EXPECT_EQ(sent, c.sent) << c.writes.front();
            vorn_thread_stdout_flush();
            EXPECT_EQ(sent, c.sent_after_flush) << c.writes.front();
        }
        done = true;
    });
    chip.run_until(done);
}

void capture_log(const std::uint8_t* text, std::size_t size, void* context) {
    note(static_cast<Trace*>(context), std::string(reinterpret_cast<const char*>(text), size));
}

// With no stdout callback, output goes to the log handlers. Changing the callback sends the text
// still pending ("pending") to the old destination, so only "new\n" reaches the new callback.
TEST(Thread, OutputWithoutCallbackGoesToTheLogAndPendingTextMovesOnChange) {
    VornTestChip chip;
    Trace log, sent;
    bool done = false;
    chip.boot([&] {
        vorn_log_add_handler({capture_log, &log});
        vorn_thread_stdout_write("to log\n", 7);
        vorn_thread_stdout_write("pending", 7);
        // Pending text belongs to the old destination.
        vorn_thread_set_stdout_callback(capture_output, &sent);
        vorn_thread_stdout_write("new\n", 4);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(log, (Trace{"to log\n", "pending"}));
    EXPECT_EQ(sent, (Trace{"new\n"}));
}

// Stdin callback: records "<size>/<timeout>" for each call, fills the buffer with 'a', 'b', 'c',
// and so on, and reports the whole size as read.
std::size_t read_letters(char* buffer, std::size_t size, std::uint32_t timeout, void* context) {
    auto* calls = static_cast<Trace*>(context);
    note(calls, std::to_string(size) + "/" + std::to_string(timeout));
    for (std::size_t i = 0; i < size; i++) buffer[i] = static_cast<char>('a' + i);
    return size;
}

// Trace: "XYZ" is pushed back. The 2-byte read takes "XY" from the pushed-back bytes and still
// calls the callback with 0 bytes of room and timeout 5. The 4-byte read takes "Z" and then asks
// the callback for the remaining 3 bytes ("abc") with timeout 9.
TEST(Thread, StandardInputServesPushedBackBytesFirst) {
    VornTestChip chip;
    Trace calls;
    std::string first, second;
    bool done = false;
    chip.boot([&] {
        char buffer[8] = {};
        // Without a stdin callback, a read returns 0 bytes.
        EXPECT_EQ(vorn_thread_stdin_read(buffer, sizeof buffer, 0), 0u);  // no callback yet
        vorn_thread_set_stdin_callback(read_letters, &calls);
        vorn_thread_stdin_unread("XYZ", 3);
        EXPECT_EQ(vorn_thread_stdin_read(buffer, 2, 5), 2u);
        {
            // The host-side string is assigned inside an EngineHostScope, like the trace writes.
            EngineHostScope host;
            first.assign(buffer, 2);
        }
        EXPECT_EQ(vorn_thread_stdin_read(buffer, 4, 9), 4u);
        EngineHostScope host;
        second.assign(buffer, 4);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(first, "XY");
    EXPECT_EQ(second, "Zabc");
    // The callback is asked for the remaining room, also when there is none.
    EXPECT_EQ(calls, (Trace{"0/5", "3/9"}));
}

// With no flags set, a zero timeout gives a resource error rather than a timeout. A timed wait
// lasts exactly its timeout. The Setter sets bit 0x1 at tick 30 and bit 0x2 at tick 35, so the
// all-bits wait returns 0x3 at tick 35.
TEST(Thread, FlagsWaitReportsResourceTimeoutOrTheFlags) {
    VornTestChip chip;
    bool done = false;
    chip.sim.spawn("Setter", 15, [&] {
        vorn_delay_tick(30);
        // The waiting test thread outranks this one and has cleared the bit already.
        EXPECT_EQ(vorn_thread_flags_set(chip.test_thread, 0x1), 0u);
        vorn_delay_tick(5);
        vorn_thread_flags_set(chip.test_thread, 0x2);
    });
    chip.boot([&] {
        EXPECT_EQ(vorn_thread_flags_wait(0x3, VornFlagWaitAny, 0), VornFlagErrorResource);
        std::uint32_t before = vorn_get_tick();
        EXPECT_EQ(vorn_thread_flags_wait(0x3, VornFlagWaitAny, 10), VornFlagErrorTimeout);
        EXPECT_EQ(vorn_get_tick() - before, 10u);
        // All of two bits that arrive 5 ticks apart.
        EXPECT_EQ(vorn_thread_flags_wait(0x3, VornFlagWaitAll, 100), 0x3u);
        EXPECT_EQ(vorn_get_tick(), 35u);
        // Bit 31 cannot be waited for, and setting flags on a null thread fails. Both report a
        // parameter error.
        EXPECT_EQ(vorn_thread_flags_wait(1u << 31, VornFlagWaitAny, 0), VornFlagErrorParameter);
        EXPECT_EQ(vorn_thread_flags_set(nullptr, 1), VornFlagErrorParameter);
        // NoClear keeps the flags for the next wait.
        vorn_thread_flags_set(vorn_thread_get_current_id(), 0x4);
        // The first wait leaves 0x4 set, the second one clears it, and the third finds nothing and
        // gives a resource error.
        EXPECT_EQ(vorn_thread_flags_wait(0x4, VornFlagNoClear, 0), 0x4u);
        EXPECT_EQ(vorn_thread_flags_wait(0x4, VornFlagWaitAny, 0), 0x4u);
        EXPECT_EQ(vorn_thread_flags_wait(0x4, VornFlagWaitAny, 0), VornFlagErrorResource);
        done = true;
    });
    chip.run_until(done);
}

// The test thread first delays 5 ticks, so the Waiter is already blocked on 0x1. Read-back values:
// 0 once the waiter has consumed 0x1, then 0x2, then 0x2 | 0x4 = 0x6, because the unwaited bits
// accumulate.
TEST(Thread, FlagsSetReturnsTheFlagsReadBackAfterSetting) {
    VornTestChip chip;
    bool done = false;
    KernelTaskHandle waiter = nullptr;
    std::uint32_t waited = 0;
    std::uint32_t results[3] = {};
    chip.sim.spawn("Waiter", 20, [&] {
        waiter = kernel_task_get_current();
        waited = vorn_thread_flags_wait(0x1, VornFlagWaitAny, VornWaitForever);
        vorn_delay_tick(100);
    });
    chip.boot([&] {
        vorn_delay_tick(5);
        // The waiter outranks the setter: it has taken and cleared its bit before
        // the setter reads the flags back.
        results[0] = vorn_thread_flags_set(waiter, 0x1);
        // Bits nobody waits for stay and are part of what is read back.
        results[1] = vorn_thread_flags_set(waiter, 0x2);
        results[2] = vorn_thread_flags_set(waiter, 0x4);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(waited, 0x1u);
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0x2u);
    EXPECT_EQ(results[2], 0x6u);
}

// Kernel state numbers 0 to 5 have names, and any other value gives "?". This test needs no chip.
TEST(Thread, StateNamesFollowTheKernelStates) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "Running"}, {1, "Ready"},   {2, "Blocked"}, {3, "Suspended"},
        {4, "Deleted"}, {5, "Invalid"}, {6, "?"}};
    for (const auto& [state, name] : cases) EXPECT_EQ(vorn_thread_state_name(state), name);
}

}  // namespace
