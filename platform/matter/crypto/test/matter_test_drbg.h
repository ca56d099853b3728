// The random generator tests link in place of the platform's: HMAC-DRBG from a fixed seed,
// so every run draws the same bytes.
#pragma once

#include <cstdint>

// Restarts the generator from `seed`.
void matter_test_drbg_seed(std::uint64_t seed);
// Makes the next `count` draws fail.
void matter_test_drbg_fail_next(int count);
