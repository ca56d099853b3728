// World side of the crypto accelerators and the random generator: the chip variant
// and injected faults, for tests and the bench.
#pragma once

#include <cstdint>

// Back to a chip with wrapping, no faults, and the device key read afresh from flash.
void nwp_crypto_world_reset();
// A chip without a provisioned device key: wrapping answers 0x1CCA1.
void nwp_crypto_world_set_wrapping(bool provisioned);
// The next `count` accelerator operations (AES, ECDSA, HMAC, SHA, wrap) fail.
void nwp_crypto_world_fail(std::uint32_t count);
// The next `count` random-number reads answer "not ready" (0xB62).
void nwp_crypto_world_trng_not_ready(std::uint32_t count);
