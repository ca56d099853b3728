// P-256 key pairs, ECDSA with SHA-256 in Matter's raw r||s form, ECDH and certificate
// signing requests, on mbedTLS. Randomness comes from DRBG_get_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/ecp.h>

inline constexpr std::size_t kMatterP256PublicKeyLength = 65;  // uncompressed: 0x04 || X || Y
inline constexpr std::size_t kMatterP256PrivateKeyLength = 32;
inline constexpr std::size_t kMatterP256SignatureLength = 64;  // r || s, 32 bytes each
inline constexpr std::size_t kMatterP256SharedSecretLength = 32;
inline constexpr std::size_t kMatterP256SerializedKeypairLength =
    kMatterP256PublicKeyLength + kMatterP256PrivateKeyLength;
// Longest DER form of a P-256 ECDSA signature.
inline constexpr std::size_t kMatterP256DerSignatureMaxLength = 72;

class MatterP256Keypair {
   public:
    MatterP256Keypair();
    ~MatterP256Keypair();
    MatterP256Keypair(const MatterP256Keypair&) = delete;
    MatterP256Keypair& operator=(const MatterP256Keypair&) = delete;

    bool generate();
    // The 97-byte form the stack stores: public key, then private key.
    bool serialize(std::uint8_t out[kMatterP256SerializedKeypairLength]) const;
    // Refuses a private key out of range or a public key that is not its own.
    bool deserialize(const std::uint8_t in[kMatterP256SerializedKeypairLength]);

    bool valid() const { return m_valid; }
    const std::uint8_t* public_key() const { return m_public_key; }

    // ECDSA over SHA-256(message).
    bool sign(const std::uint8_t* message, std::size_t length,
              std::uint8_t signature[kMatterP256SignatureLength]) const;
    // ECDH with a peer's uncompressed public key (checked to lie on the curve): the X coordinate.
    bool ecdh(const std::uint8_t peer_public_key[kMatterP256PublicKeyLength],
              std::uint8_t shared_secret[kMatterP256SharedSecretLength]) const;
    // A PKCS#10 request for this key, DER, signed with it. Returns the length, 0 on failure.
    std::size_t make_csr(std::uint8_t* out, std::size_t capacity) const;

   private:
    bool export_public_key();

    mbedtls_ecp_keypair m_key;
    std::uint8_t m_public_key[kMatterP256PublicKeyLength] = {};
    bool m_valid = false;
};

bool matter_p256_public_key_valid(const std::uint8_t public_key[kMatterP256PublicKeyLength]);
bool matter_p256_verify(const std::uint8_t public_key[kMatterP256PublicKeyLength],
                        const std::uint8_t* message, std::size_t length,
                        const std::uint8_t signature[kMatterP256SignatureLength]);
bool matter_p256_verify_digest(const std::uint8_t public_key[kMatterP256PublicKeyLength],
                               const std::uint8_t* digest, std::size_t digest_length,
                               const std::uint8_t signature[kMatterP256SignatureLength]);

// Between the raw r||s form and ASN.1 DER (SEQUENCE of two INTEGERs). The DER form returns
// its length, 0 when it does not fit.
bool matter_ecdsa_der_to_raw(const std::uint8_t* der, std::size_t der_length,
                             std::uint8_t raw[kMatterP256SignatureLength]);
std::size_t matter_ecdsa_raw_to_der(const std::uint8_t raw[kMatterP256SignatureLength], std::uint8_t* der,
                                    std::size_t capacity);

// The random callback mbedTLS takes, over DRBG_get_bytes.
int matter_drbg_random(void* unused, unsigned char* out, std::size_t length);
