/*
 * Tests the pipe: bytes in both directions, the broken callback after one side is freed, sends
 * that stop waiting once the pipe breaks, receives that return buffered bytes after a hang-up,
 * misuse that halts the chip, and try_send that never waits. Each test runs on a simulated chip,
 * and the misuse cases are one parameterised test that expects a vorn_check halt.
 */
#include "pipe.h"

#include <ostream>
#include <string>

#include "cli/shell/cli_shell_test_support.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "core/vorn_test_support.h"

namespace {

struct Watcher {
    VornEventLoop* loop;
    int broken_calls;
    std::string received;
};

void watcher_on_broken(PipeSide* pipe, void* context) {
    Watcher* watcher = static_cast<Watcher*>(context);
    // Returning early leaves the data callback to drain first. The broken event still fires after
    // that, and the test expects exactly one counted call.
    if (pipe_bytes_available(pipe) > 0) return;  // drain first, as a shell does
    watcher->broken_calls++;
    vorn_event_loop_stop(watcher->loop);
}

void watcher_on_data(PipeSide* pipe, void* context) {
    Watcher* watcher = static_cast<Watcher*>(context);
    char byte = 0;
    // One byte per data event; the loop keeps calling while bytes remain.
    pipe_receive(pipe, &byte, 1);
    watcher->received += byte;
}

TEST(Pipe, BytesCrossBothWaysAndFreeingBobBreaksAlicesLoop) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        cli_test_log_to_stderr();
        PipeSideBundle bundle = pipe_alloc(16, 1);
        EXPECT_EQ(pipe_role(bundle.alices_side), PipeRoleAlice);
        EXPECT_EQ(pipe_role(bundle.bobs_side), PipeRoleBob);
        EXPECT_EQ(pipe_send(bundle.alices_side, "ping", 4), 4u);
        EXPECT_EQ(pipe_send(bundle.bobs_side, "pong!", 5), 5u);
        // 16 - 4 = 12 bytes are still free in Alice's sending buffer.
        EXPECT_EQ(pipe_spaces_available(bundle.alices_side), 12u);
        char buffer[8] = {};
        EXPECT_EQ(pipe_receive(bundle.bobs_side, buffer, 4), 4u);
        EXPECT_EQ(std::string(buffer, 4), "ping");
        EXPECT_EQ(pipe_bytes_available(bundle.alices_side), 5u);

        Watcher watcher = {vorn_event_loop_alloc(), 0, ""};
        pipe_attach_to_event_loop(bundle.alices_side, watcher.loop);
        pipe_set_callback_context(bundle.alices_side, &watcher);
        pipe_set_data_arrived_callback(bundle.alices_side, watcher_on_data, 0);
        pipe_set_broken_callback(bundle.alices_side, watcher_on_broken, 0);
        EXPECT_EQ(pipe_state(bundle.alices_side), PipeStateOpen);
        // Freeing Bob changes Alice's state at once, before her loop runs.
        pipe_free(bundle.bobs_side);
        EXPECT_EQ(pipe_state(bundle.alices_side), PipeStateBroken);
        // The loop stops only from the broken callback, after "pong!" has been drained.
        vorn_event_loop_run(watcher.loop);
        EXPECT_EQ(watcher.broken_calls, 1);
        EXPECT_EQ(watcher.received, "pong!");

        // A side must be detached before pipe_free.
        pipe_detach_from_event_loop(bundle.alices_side);
        vorn_event_loop_free(watcher.loop);
        // Nobody reads any more: a send takes what fits and returns at once, every time.
        const std::string big(64, 'x');
        const std::uint32_t start = vorn_get_tick();
        // Only the 16-byte capacity fits; with the pipe broken the send does not wait.
        EXPECT_EQ(pipe_send(bundle.alices_side, big.data(), big.size()), 16u);
        // The buffer is full, so nothing moves and the call still returns without waiting.
        EXPECT_EQ(pipe_send(bundle.alices_side, big.data(), 1), 0u);
        EXPECT_EQ(vorn_get_tick() - start, 0u);
        pipe_free(bundle.alices_side);
        done = true;
    });
    chip.run_until(done);
}

struct Hangup {
    PipeSide* side;
};

std::int32_t hangup_after_20ms(void* context) {
    vorn_delay_ms(20);
    pipe_free(static_cast<Hangup*>(context)->side);
    return 0;
}

// Asks for 10 bytes with 4 buffered. Bob's free at 20 ms is noticed within one 100 ms check period
// plus a tick, and the 4 bytes come back.
TEST(Pipe, ReceiveReturnsWhatWasBufferedWithinAPeriodOfTheHangUp) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        cli_test_log_to_stderr();
        PipeSideBundle bundle = pipe_alloc(64, 1);
        pipe_send(bundle.bobs_side, "abcd", 4);
        Hangup hangup = {bundle.bobs_side};
        VornThread* thread = vorn_thread_alloc_ex("Hangup", 1024, hangup_after_20ms, &hangup);
        vorn_thread_start(thread);

        const std::uint32_t start = vorn_get_tick();
        char buffer[10] = {};
        EXPECT_EQ(pipe_receive(bundle.alices_side, buffer, sizeof(buffer)), 4u);
        EXPECT_EQ(std::string(buffer, 4), "abcd");
        const std::uint32_t waited = vorn_get_tick() - start;
        EXPECT_GE(waited, 20u);
        EXPECT_LE(waited, 20u + 101u);

        vorn_thread_join(thread);
        vorn_thread_free(thread);
        pipe_free(bundle.alices_side);
        done = true;
    });
    chip.run_until(done);
}

struct PipeMisuse {
    const char* name;
    void (*misuse)(PipeSideBundle bundle);
};

void PrintTo(const PipeMisuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

// Each entry breaks one precondition that pipe.cpp enforces with vorn_check.
const PipeMisuse kPipeMisuses[] = {
    {"FreeingAnAttachedSide",
     [](PipeSideBundle bundle) {
         pipe_attach_to_event_loop(bundle.bobs_side, vorn_event_loop_alloc());
         pipe_free(bundle.bobs_side);
     }},
    {"CallbackFlagsWithADirectionBit",
     [](PipeSideBundle bundle) {
         pipe_attach_to_event_loop(bundle.bobs_side, vorn_event_loop_alloc());
         // VornEventLoopEventIn is a direction bit, which the flags argument may not carry.
         pipe_set_data_arrived_callback(bundle.bobs_side, watcher_on_data, VornEventLoopEventIn);
     }},
    {"CallbackOnADetachedSide",
     [](PipeSideBundle bundle) { pipe_set_broken_callback(bundle.bobs_side, watcher_on_broken, 0); }},
};

class PipeMisuseTest : public ::testing::TestWithParam<PipeMisuse> {};

// The chip must halt with the vorn_check message instead of going on.
TEST_P(PipeMisuseTest, Halts) {
    VornTestChip chip;
    chip.boot([&] { GetParam().misuse(pipe_alloc(16, 1)); });
    chip.expect_halt("vorn_check failed");
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeMisuseTest, ::testing::ValuesIn(kPipeMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that must never wait (a log handler) moves what fits and goes on at once.
TEST(Pipe, TrySendMovesWhatFitsWithoutWaiting) {
    VornTestChip chip;
    bool done = false;
    std::size_t first = 0, second = 0, third = 0;
    std::uint32_t waited = 1;
    chip.boot([&] {
        PipeSideBundle bundle = pipe_alloc(8, 1);
        const std::uint32_t start = vorn_get_tick();
        first = pipe_try_send(bundle.alices_side, "abcdef", 6);
        second = pipe_try_send(bundle.alices_side, "ghijkl", 6);
        third = pipe_try_send(bundle.alices_side, "m", 1);
        waited = vorn_get_tick() - start;
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(third, 0u);
    EXPECT_EQ(waited, 0u);
}

}  // namespace
