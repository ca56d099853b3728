// The stack's one source of randomness in the firmware: the chip's true random generator.
#include "crypto/vorn_hal_crypto.h"
#include "matter/matter_drbg.h"

namespace chip::Crypto {

namespace {
// The generator's largest request.
constexpr std::size_t kMaxRequest = 1024;
}

MatterError DRBG_get_bytes(std::uint8_t* out, std::size_t length) {
    if (out == nullptr || length == 0) return MatterErrorInvalidArgument;
    while (length > 0) {
        const std::size_t chunk = length < kMaxRequest ? length : kMaxRequest;
        if (vorn_hal_crypto_gen_random_buf(out, chunk) != VornHalCryptoStatusOk) return MatterErrorInternal;
        out += chunk;
        length -= chunk;
    }
    return MatterErrorOk;
}

}  // namespace chip::Crypto
