// The stack's one source of randomness: every nonce, ephemeral key and key pair comes from
// here. The platform defines it (the firmware's port over the chip's random generator);
// tests link a seeded one, so a run is repeatable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_error.h"

namespace chip::Crypto {

// Fills `out` with `length` random bytes: MatterErrorInvalidArgument for a null buffer or a
// zero length, another error when the generator fails.
MatterError DRBG_get_bytes(std::uint8_t* out, std::size_t length);

}  // namespace chip::Crypto
