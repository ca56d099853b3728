/*
 * Tests stream buffers in a simulated chip. An event loop watching In runs its callback only once
 * the trigger level is stored, and a buffer holds exactly its size, refuses more and empties on
 * reset.
 */
#include "core/stream_buffer.h"

#include <vector>

#include "core/event_loop.h"
#include "core/kernel.h"
#include "vorn_test_support.h"

namespace {

struct Watch {
    VornEventLoop* loop;
    std::vector<std::size_t> seen;  // bytes available at each callback
};

TEST(StreamBuffer, WatchingLoopIsWokenOnlyOnceTheTriggerLevelIsReached) {
    VornTestChip chip;
    Watch watch{};
    VornStreamBuffer* buffer = nullptr;
    bool done = false;
    chip.sim.spawn("Writer", 15, [&] {
        const char bytes[4] = {'a', 'b', 'c', 'd'};
        vorn_delay_tick(10);
        // 3 bytes stay under the trigger level of 4, so the loop is not woken.
        EXPECT_EQ(vorn_stream_buffer_send(buffer, bytes, 3, 0), 3u);
        vorn_delay_tick(10);
        // The fourth byte reaches the trigger, and the callback sees 4 bytes and drains them.
        EXPECT_EQ(vorn_stream_buffer_send(buffer, bytes + 3, 1, 0), 1u);
        vorn_delay_tick(10);
        vorn_event_loop_stop(watch.loop);
    });
    chip.boot([&] {
        buffer = vorn_stream_buffer_alloc(16, 4);
        watch.loop = vorn_event_loop_alloc();
        vorn_event_loop_subscribe_stream_buffer(
            watch.loop, buffer, VornEventLoopEventIn,
            [](void* object, void* context) {
                auto* b = static_cast<VornStreamBuffer*>(object);
                auto* w = static_cast<Watch*>(context);
                const std::size_t available = vorn_stream_buffer_bytes_available(b);
                {
                    EngineHostScope host;
                    w->seen.push_back(available);
                }
                char out[16];
                // Receives everything present, so the count returned equals what was seen as
                // available.
                EXPECT_EQ(vorn_stream_buffer_receive(b, out, sizeof out, 0), available);
            },
            &watch);
        vorn_event_loop_run(watch.loop);
        // Unsubscribed before free, whose link check would otherwise halt.
        vorn_event_loop_unsubscribe(watch.loop, buffer);
        vorn_event_loop_free(watch.loop);
        vorn_stream_buffer_free(buffer);
        done = true;
    });
    chip.run_until(done);
    // One callback, at 4 bytes, shows that the 3-byte send woke nothing.
    EXPECT_EQ(watch.seen, (std::vector<std::size_t>{4}));
}

TEST(StreamBuffer, HoldsExactlyItsSizeAndResets) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        VornStreamBuffer* buffer = vorn_stream_buffer_alloc(8, 1);
        const char data[10] = "012345678";
        EXPECT_EQ(vorn_stream_buffer_send(buffer, data, 8, 0), 8u);
        EXPECT_EQ(vorn_stream_buffer_spaces_available(buffer), 0u);
        // The buffer is full, so one more byte waits 5 ticks and sends nothing.
        EXPECT_EQ(vorn_stream_buffer_send(buffer, data, 1, 5), 0u);
        EXPECT_EQ(vorn_stream_buffer_reset(buffer), VornStatusOk);
        EXPECT_EQ(vorn_stream_buffer_bytes_available(buffer), 0u);
        char out[8];
        // The buffer is empty after the reset, so a 3-tick receive gets 0 bytes.
        EXPECT_EQ(vorn_stream_buffer_receive(buffer, out, sizeof out, 3), 0u);
        vorn_stream_buffer_free(buffer);
        done = true;
    });
    chip.run_until(done);
}

}  // namespace
