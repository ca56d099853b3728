// Reliable messaging timing: when to retransmit an unacknowledged message, how often, and
// how long an acknowledgement may wait for a message to ride on.
#pragma once

#include <cstdint>

// Transmissions of one message, the first included.
inline constexpr std::uint8_t kMatterMrpMaxTransmissions = 5;
// An acknowledgement waits this long for an outgoing message before going out alone.
inline constexpr std::uint32_t kMatterMrpStandaloneAckTimeoutMs = 200;

// The wait after transmission number `transmissions_so_far` (0 for the first) of a message:
//   base × 1.1 × 1.6^max(0, n − 1) × (1 + jitter × 0.25)
// where `base` is the peer's active or idle interval and `jitter` = jitter_16 / 65536 in [0, 1).
std::uint32_t matter_mrp_backoff_ms(std::uint32_t base_ms, std::uint8_t transmissions_so_far,
                                    std::uint16_t jitter_16);
