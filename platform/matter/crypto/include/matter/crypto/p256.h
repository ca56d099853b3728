// P-256 key pairs, ECDSA with SHA-256 in Matter's raw r||s form, ECDH and certificate
// signing requests, on mbedTLS. Randomness comes from DRBG_get_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/ecp.h>

namespace matter::crypto {

inline constexpr std::size_t kP256PublicKeyLength = 65;  // uncompressed: 0x04 || X || Y
inline constexpr std::size_t kP256PrivateKeyLength = 32;
inline constexpr std::size_t kP256SignatureLength = 64;  // r || s, 32 bytes each
inline constexpr std::size_t kP256SharedSecretLength = 32;
inline constexpr std::size_t kP256SerializedKeypairLength = kP256PublicKeyLength + kP256PrivateKeyLength;
// Longest DER form of a P-256 ECDSA signature.
inline constexpr std::size_t kP256DerSignatureMaxLength = 72;

class P256Keypair {
   public:
    P256Keypair();
    ~P256Keypair();
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    bool generate();
    // The 97-byte form the stack stores: public key, then private key.
    bool serialize(std::uint8_t out[kP256SerializedKeypairLength]) const;
    // Refuses a private key out of range or a public key that is not its own.
    bool deserialize(const std::uint8_t in[kP256SerializedKeypairLength]);

    bool valid() const { return valid_; }
    const std::uint8_t* public_key() const { return public_key_; }

    // ECDSA over SHA-256(message).
    bool sign(const std::uint8_t* message, std::size_t length,
              std::uint8_t signature[kP256SignatureLength]) const;
    // ECDH with a peer's uncompressed public key (checked to lie on the curve): the X coordinate.
    bool ecdh(const std::uint8_t peer_public_key[kP256PublicKeyLength],
              std::uint8_t shared_secret[kP256SharedSecretLength]) const;
    // A PKCS#10 request for this key, DER, signed with it. Returns the length, 0 on failure.
    std::size_t make_csr(std::uint8_t* out, std::size_t capacity) const;

   private:
    bool export_public_key();

    mbedtls_ecp_keypair key_;
    std::uint8_t public_key_[kP256PublicKeyLength] = {};
    bool valid_ = false;
};

bool p256_public_key_valid(const std::uint8_t public_key[kP256PublicKeyLength]);
bool p256_verify(const std::uint8_t public_key[kP256PublicKeyLength], const std::uint8_t* message,
                 std::size_t length, const std::uint8_t signature[kP256SignatureLength]);
bool p256_verify_digest(const std::uint8_t public_key[kP256PublicKeyLength], const std::uint8_t* digest,
                        std::size_t digest_length, const std::uint8_t signature[kP256SignatureLength]);

// Between the raw r||s form and ASN.1 DER (SEQUENCE of two INTEGERs). The DER form returns
// its length, 0 when it does not fit.
bool ecdsa_der_to_raw(const std::uint8_t* der, std::size_t der_length,
                      std::uint8_t raw[kP256SignatureLength]);
std::size_t ecdsa_raw_to_der(const std::uint8_t raw[kP256SignatureLength], std::uint8_t* der,
                             std::size_t capacity);

// The random callback mbedTLS takes, over DRBG_get_bytes.
int drbg_random(void* unused, unsigned char* out, std::size_t length);

}  // namespace matter::crypto
