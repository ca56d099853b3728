// Helpers shared by the crypto engine's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_crypto_key.h"

constexpr const char* kVornHalCryptoTag = "Crypto";

inline bool vorn_hal_crypto_is_ecdsa_private(VornHalCryptoKeyType type) {
    return type == VornHalCryptoKeyTypeEcdsaPriv224 || type == VornHalCryptoKeyTypeEcdsaPriv256;
}

// The curve of an ECDSA key type: P-256 or else P-224.
inline bool vorn_hal_crypto_is_p256(VornHalCryptoKeyType type) {
    return type == VornHalCryptoKeyTypeEcdsaPriv256 || type == VornHalCryptoKeyTypeEcdsaPub256;
}

// Clears key material in a way the compiler keeps.
inline void vorn_hal_crypto_clear(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; i++) bytes[i] = 0;
}
