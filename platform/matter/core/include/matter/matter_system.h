// What the stack needs of the system it runs on: a monotonic clock with timers, and
// random bytes. The platform port implements both over the Matter thread's system layer
// and the chip's DRBG; tests implement them over virtual time and a seeded generator,
// which keeps every run with the same seed the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

using MatterTimerCallback = void (*)(void* context);

// Timers are identified by their (callback, context) pair: starting a pair again
// replaces its pending expiry. Callbacks run on the Matter thread.
class MatterTimerService {
   public:
    virtual std::uint64_t now_ms() = 0;
    virtual MatterError start_timer(std::uint32_t delay_ms, MatterTimerCallback callback, void* context) = 0;
    virtual void cancel_timer(MatterTimerCallback callback, void* context) = 0;

   protected:
    ~MatterTimerService() = default;
};

class MatterRandomSource {
   public:
    virtual MatterError fill(std::span<std::uint8_t> bytes) = 0;

   protected:
    ~MatterRandomSource() = default;
};
