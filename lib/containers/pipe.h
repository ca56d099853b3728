// A two-way byte pipe: two stream buffers joined back to back, one side for each party
// (Alice and Bob). A side can serve as a thread's standard input and output, and can be
// watched from an event loop for data arrived, space freed and the other side gone.
#pragma once

#include <cstddef>
#include <cstdint>

enum PipeRole : std::uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
};

enum PipeState : std::uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
};

struct PipeSide;

struct PipeSideReceiveSettings {
    std::size_t capacity;       // bytes of the receiving buffer
    std::size_t trigger_level;  // bytes present before a waiting reader wakes
};

struct PipeSideBundle {
    PipeSide* alices_side;
    PipeSide* bobs_side;
};

struct VornEventLoop;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc(std::size_t capacity, std::size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings);
// The side must be detached from its event loop. The other side sees the pipe broken.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);

// Block until everything moved, or until the pipe breaks; return the bytes moved. Bytes
// already buffered when the other side goes are still delivered.
std::size_t pipe_send(PipeSide* pipe, const void* data, std::size_t length);
std::size_t pipe_receive(PipeSide* pipe, void* data, std::size_t length);
std::size_t pipe_bytes_available(PipeSide* pipe);
std::size_t pipe_spaces_available(PipeSide* pipe);
// What fits into the pipe now, without waiting; returns the bytes sent.
std::size_t pipe_try_send(PipeSide* pipe, const void* data, std::size_t length);

// Makes this side the calling thread's standard input and output.
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, VornEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
// The side must be attached; `flags` takes only event-loop flag bits (edge, once). A null
// callback removes the subscription.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    std::uint32_t flags);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, std::uint32_t flags);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, std::uint32_t flags);
