/*
 * Builds a two-way byte pipe from two stream buffers, one per direction, and a shared block both
 * sides point to. The receiving buffer of each side is sized by that side's settings. The shared
 * block holds two semaphores that start at one, a mutex and a count of live sides. Freeing a side
 * drops both semaphores, which makes the other side report broken and wakes an event loop watching
 * either semaphore; the last free releases the buffers and the shared block. Sends and receives
 * wait in bounded periods and look at the state between them, so a hang-up ends a blocked call
 * within about one period.
 */
#include "pipe.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"

namespace {

// The longest a blocking send or receive waits before it looks at the pipe state again.
constexpr std::uint32_t kPipeStateCheckPeriodMs = 100;

}  // namespace

// State both sides share. It lives until the second side is freed, and `state_transition`
// serialises the frees.
struct PipeShared {
    VornSemaphore* instance_count;       // Alice's other-side-alive signal
    // Each role watches its own semaphore, and pipe_free drops both, so each side's event loop
    // gets its own wake-up.
    VornSemaphore* bobs_instance_count;  // Bob's: one loop watches each semaphore
    VornMutex* state_transition;
    std::atomic<bool> force_broken;
    // Starts at 2; the free that brings it to 0 owns the cleanup.
    std::int32_t sides_alive;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VornStreamBuffer* sending;
    VornStreamBuffer* receiving;
    VornEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // Ticks one blocking wait may last before the state is checked again.
    std::uint32_t state_check_period;
};

namespace {

// Zeroed allocation leaves the loop, context and callbacks null, which is what pipe_free and the
// setters check for.
PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, VornStreamBuffer* sending,
                          VornStreamBuffer* receiving) {
    PipeSide* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = vorn_ms_to_ticks(kPipeStateCheckPeriodMs);
    return side;
}

// Alice watches `instance_count` and Bob `bobs_instance_count`, matching the comments on
// PipeShared.
VornSemaphore* pipe_own_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

void pipe_on_receiving_in(void* object, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if (pipe->on_data_arrived) pipe->on_data_arrived(pipe, pipe->callback_context);
}

void pipe_on_sending_out(void* object, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if (pipe->on_space_freed) pipe->on_space_freed(pipe, pipe->callback_context);
}

void pipe_on_semaphore_out(void* object, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if (pipe->on_pipe_broken) pipe->on_pipe_broken(pipe, pipe->callback_context);
}

// Setting a callback needs an attached loop. `flags` may not carry direction bits, because the
// setters add In or Out themselves.
void pipe_check_subscription_flags(PipeSide* pipe, std::uint32_t flags) {
    vorn_check(pipe->event_loop != nullptr);
    vorn_check((flags & VornEventLoopEventMask) == 0);
}

// Lets a thread's printf go through pipe_send, blocking until the bytes fit or the pipe breaks.
void pipe_stdout_write(const char* data, std::size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// Standard input reads go through pipe_receive, so they block until `size` bytes arrive or the
// pipe breaks.
std::size_t pipe_stdin_read(char* buffer, std::size_t size, std::uint32_t timeout, void* context) {
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings) {
    // Alice-to-Bob is the buffer Bob receives from, so it takes Bob's settings, and the reverse
    // buffer takes Alice's.
    VornStreamBuffer* alice_to_bob =
        vorn_stream_buffer_alloc(bob_settings.capacity, bob_settings.trigger_level);
    VornStreamBuffer* bob_to_alice =
        vorn_stream_buffer_alloc(alice_settings.capacity, alice_settings.trigger_level);

    PipeShared* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    // calloc gives raw memory; placement new constructs the std::atomic member before use, and the
    // explicit destructor call undoes it before free.
    new (shared) PipeShared{};
    // Both start at 1, the value pipe_state treats as open.
    shared->instance_count = vorn_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vorn_semaphore_alloc(1, 1);
    shared->state_transition = vorn_mutex_alloc(VornMutexTypeNormal);
    shared->force_broken = false;
    shared->sides_alive = 2;

    PipeSideBundle bundle;
    bundle.alices_side = pipe_side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = pipe_side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

PipeSideBundle pipe_alloc(std::size_t capacity, std::size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

void pipe_free(PipeSide* pipe) {
    vorn_check(pipe != nullptr);
    vorn_check(pipe->event_loop == nullptr);

    PipeShared* shared = pipe->shared;
    // Holding the mutex makes the decrement and the test for the last side one step, so two
    // concurrent frees cannot both clean up.
    vorn_check(vorn_mutex_acquire(shared->state_transition, VornWaitForever) == VornStatusOk);
    // Dropping both counts below their maximum is how the surviving side learns of it.
    vorn_semaphore_acquire(shared->instance_count, 0);
    // A zero timeout lets the second free pass over semaphores the first already emptied.
    vorn_semaphore_acquire(shared->bobs_instance_count, 0);
    shared->sides_alive--;
    const bool last = shared->sides_alive == 0;
    if (last) {
        vorn_stream_buffer_free(pipe->sending);
        vorn_stream_buffer_free(pipe->receiving);
    }
    // The mutex is released before it can be freed.
    vorn_mutex_release(shared->state_transition);
    free(pipe);

    if (last) {
        // Only the last side gets here, so nobody else can still reach `shared`.
        vorn_semaphore_free(shared->instance_count);
        vorn_semaphore_free(shared->bobs_instance_count);
        vorn_mutex_free(shared->state_transition);
        shared->~PipeShared();
        free(shared);
    }
}

PipeRole pipe_role(PipeSide* pipe) {
    return pipe->role;
}

// Only `instance_count` is read, and it leaves 1 after either side's free, so both sides see the
// same state.
PipeState pipe_state(PipeSide* pipe) {
    if (pipe->shared->force_broken.load() || vorn_semaphore_get_count(pipe->shared->instance_count) != 1) {
        return PipeStateBroken;
    }
    return PipeStateOpen;
}

// Once the other side is gone nobody will make room or send more, so a broken pipe
// takes what it can without waiting: a shell echoing a backlog of keys into a full,
// broken pipe would otherwise spend a whole check period on every key.
std::size_t pipe_send(PipeSide* pipe, const void* data, std::size_t length) {
    // Loops until all bytes are sent. While open, each try waits up to one check period. Once
    // broken, one non-waiting try moves what fits and the loop stops. An open try that moves
    // nothing re-checks the state, so a hang-up during a wait ends the send. Example: 64 bytes
    // into an empty 16-byte buffer after the hang-up returns 16 at once.
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        const bool broken = pipe_state(pipe) == PipeStateBroken;
        const std::size_t moved = vorn_stream_buffer_send(pipe->sending, bytes + sent, length - sent,
                                                          broken ? 0 : pipe->state_check_period);
        sent += moved;
        if (broken || (moved == 0 && pipe_state(pipe) == PipeStateBroken)) break;
    }
    return sent;
}

// Mirrors pipe_send: bytes still buffered after a hang-up are delivered, and the call returns with
// fewer than `length` instead of waiting for more.
std::size_t pipe_receive(PipeSide* pipe, void* data, std::size_t length) {
    std::uint8_t* bytes = static_cast<std::uint8_t*>(data);
    std::size_t received = 0;
    while (received < length) {
        const bool broken = pipe_state(pipe) == PipeStateBroken;
        const std::size_t moved = vorn_stream_buffer_receive(
            pipe->receiving, bytes + received, length - received, broken ? 0 : pipe->state_check_period);
        received += moved;
        if (broken || (moved == 0 && pipe_state(pipe) == PipeStateBroken)) break;
    }
    return received;
}

std::size_t pipe_bytes_available(PipeSide* pipe) {
    return vorn_stream_buffer_bytes_available(pipe->receiving);
}

std::size_t pipe_spaces_available(PipeSide* pipe) {
    return vorn_stream_buffer_spaces_available(pipe->sending);
}

// One non-waiting attempt with no state check; an 8-byte buffer takes 6, then 2 of 6, then 0.
std::size_t pipe_try_send(PipeSide* pipe, const void* data, std::size_t length) {
    return vorn_stream_buffer_send(pipe->sending, data, length, 0);
}

// Both callbacks get this side as their context, so the side must outlive the thread's use of
// stdio.
void pipe_install_as_stdio(PipeSide* pipe) {
    vorn_thread_set_stdout_callback(pipe_stdout_write, pipe);
    vorn_thread_set_stdin_callback(pipe_stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, VornEventLoop* loop) {
    vorn_check(loop != nullptr);
    vorn_check(pipe->event_loop == nullptr);
    pipe->event_loop = loop;
}

// Only the subscriptions actually made are removed, and the callbacks are cleared so a later
// attach starts empty.
void pipe_detach_from_event_loop(PipeSide* pipe) {
    vorn_check(pipe->event_loop != nullptr);
    if (pipe->on_data_arrived) vorn_event_loop_unsubscribe(pipe->event_loop, pipe->receiving);
    if (pipe->on_space_freed) vorn_event_loop_unsubscribe(pipe->event_loop, pipe->sending);
    if (pipe->on_pipe_broken) vorn_event_loop_unsubscribe(pipe->event_loop, pipe_own_semaphore(pipe));
    pipe->on_data_arrived = nullptr;
    pipe->on_space_freed = nullptr;
    pipe->on_pipe_broken = nullptr;
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    std::uint32_t flags) {
    pipe_check_subscription_flags(pipe, flags);
    // Replacing a callback drops the old subscription first, so the buffer is never subscribed
    // twice.
    if (pipe->on_data_arrived) vorn_event_loop_unsubscribe(pipe->event_loop, pipe->receiving);
    pipe->on_data_arrived = callback;
    if (callback) {
        vorn_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                VornEventLoopEventIn | flags, pipe_on_receiving_in, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, std::uint32_t flags) {
    pipe_check_subscription_flags(pipe, flags);
    if (pipe->on_space_freed) vorn_event_loop_unsubscribe(pipe->event_loop, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback) {
        vorn_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                VornEventLoopEventOut | flags, pipe_on_sending_out, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, std::uint32_t flags) {
    pipe_check_subscription_flags(pipe, flags);
    // The side's own semaphore is watched for Out, which fires when a free drops it below its
    // maximum.
    VornSemaphore* semaphore = pipe_own_semaphore(pipe);
    if (pipe->on_pipe_broken) vorn_event_loop_unsubscribe(pipe->event_loop, semaphore);
    pipe->on_pipe_broken = callback;
    if (callback) {
        vorn_event_loop_subscribe_semaphore(pipe->event_loop, semaphore, VornEventLoopEventOut | flags,
                                            pipe_on_semaphore_out, pipe);
    }
}
