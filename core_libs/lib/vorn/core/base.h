// Types shared by every runtime module: results, timeouts and flag options.
#pragma once

#include <cstddef>
#include <cstdint>

enum VornStatus : std::int32_t {
    VornStatusOk = 0,
    VornStatusError = -1,
    VornStatusErrorTimeout = -2,
    VornStatusErrorResource = -3,
    VornStatusErrorParameter = -4,
    VornStatusErrorNoMemory = -5,
    VornStatusErrorISR = -6,
    VornStatusReserved = 0x7FFFFFFF,
};

// Timeouts are kernel ticks (1 ms); this one never expires.
constexpr std::uint32_t VornWaitForever = 0xFFFFFFFFu;

// Options of the flag waits (thread flags and event flags) and their error results.
enum VornFlag : std::uint32_t {
    VornFlagWaitAny = 0,
    VornFlagWaitAll = 1,
    VornFlagNoClear = 2,
    VornFlagError = 0x80000000u,
    VornFlagErrorUnknown = 0xFFFFFFFFu,    // -1
    VornFlagErrorTimeout = 0xFFFFFFFEu,    // -2
    VornFlagErrorResource = 0xFFFFFFFDu,   // -3
    VornFlagErrorParameter = 0xFFFFFFFCu,  // -4
    VornFlagErrorISR = 0xFFFFFFFAu,        // -6
};

// A thread's id is its kernel task handle (the VornThread itself for runtime threads).
typedef void* VornThreadId;
