// The stack's one source of randomness: every nonce, ephemeral key and key pair comes from
// here. The platform defines it (the firmware's port over the chip's random generator);
// tests link a seeded one, so a run is repeatable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip::Crypto {

// Fills `out` with `length` random bytes. False for a null buffer, a zero length or a
// generator failure.
bool DRBG_get_bytes(std::uint8_t* out, std::size_t length);

}  // namespace chip::Crypto
