// Message counters. Each sender numbers its messages (one counter for unsecured messages,
// one per secure session), starting from a random 28-bit value plus one; each receiver keeps
// a window over the peer's most recent counters and drops what it has seen.
#pragma once

#include <cstdint>

#include "matter/matter_error.h"
#include "matter/matter_system.h"

// How many counters behind the highest one received are still tracked.
inline constexpr std::uint32_t kMatterCounterWindowSize = 32;

struct MatterMessageCounter {
    std::uint32_t next;
};

// Starts at a random value in [1, 2^28].
MatterError matter_message_counter_init(MatterMessageCounter& counter, MatterRandomSource& random);
// Takes the next value; a secure session's counter must not wrap (the session ends first).
MatterError matter_message_counter_take(MatterMessageCounter& counter, bool may_wrap, std::uint32_t& value);

// A peer's counters as this node has seen them. Secure unicast sessions never wrap, so a
// counter behind the window is old; unsecured (and group) senders may restart or wrap, so a
// counter behind the window starts the window again (as on the first message).
struct MatterCounterWindow {
    bool synced;
    std::uint32_t max;     // highest counter accepted
    std::uint32_t bitmap;  // bit i set: max - 1 - i was received
};

enum MatterCounterVerdict : std::uint8_t {
    MatterCounterVerdictNew,
    MatterCounterVerdictDuplicate,
};

// Only checks; the caller commits once the message proved authentic.
MatterCounterVerdict matter_counter_window_check(const MatterCounterWindow& window, std::uint32_t counter,
                                                 bool may_wrap);
void matter_counter_window_commit(MatterCounterWindow& window, std::uint32_t counter, bool may_wrap);
