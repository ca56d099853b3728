/*
 * Supplies chip::Crypto::DRBG_get_bytes for tests from a deterministic SHA-256 HMAC-DRBG, so
 * output repeats for a given seed and failures can be forced. One static instance, seeded with 1
 * on first use, holds the generator and a count of calls left to fail. Seeding restarts the
 * stream, and each failing call uses up one count without writing output.
 */
#include "matter_test_drbg.h"

#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>

#include "matter/matter_drbg.h"

namespace {

struct TestDrbg {
    TestDrbg() { seed(1); }
    void seed(std::uint64_t value) {
        mbedtls_hmac_drbg_free(&drbg);
        mbedtls_hmac_drbg_init(&drbg);
        unsigned char bytes[8];
        // The seed is fed to the DRBG as 8 bytes, little-endian.
        for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        mbedtls_hmac_drbg_seed_buf(&drbg, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), bytes, sizeof bytes);
    }
    mbedtls_hmac_drbg_context drbg{};
    int failures = 0;
};

TestDrbg& drbg() {
    static TestDrbg d;
    return d;
}

}  // namespace

void matter_test_drbg_seed(std::uint64_t seed) {
    drbg().seed(seed);
}

void matter_test_drbg_fail_next(int count) {
    drbg().failures = count;
}

MatterError chip::Crypto::DRBG_get_bytes(std::uint8_t* out, std::size_t length) {
    if (out == nullptr || length == 0) return MatterErrorInvalidArgument;
    if (drbg().failures > 0) {
        drbg().failures--;
        return MatterErrorInternal;
    }
    // HMAC-DRBG hands out at most 1024 bytes a call.
    while (length > 0) {
        std::size_t chunk = length < 1024 ? length : 1024;
        if (mbedtls_hmac_drbg_random(&drbg().drbg, out, chunk) != 0) return MatterErrorInternal;
        out += chunk;
        length -= chunk;
    }
    return MatterErrorOk;
}
