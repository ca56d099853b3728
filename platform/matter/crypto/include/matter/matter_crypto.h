// Hashes, MACs, key derivation and the message cipher of the Matter stack, on mbedTLS.
// Every call is one-shot and allocation-free except where mbedTLS itself allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/sha256.h>

inline constexpr std::size_t kMatterSha256Length = 32;
inline constexpr std::size_t kMatterAes128KeyLength = 16;
// The message layer's nonce and tag sizes (AES-CCM-128 with a 13-byte nonce, 16-byte MIC).
inline constexpr std::size_t kMatterAeadNonceLength = 13;
inline constexpr std::size_t kMatterAeadTagLength = 16;

void matter_sha256(const std::uint8_t* data, std::size_t length, std::uint8_t out[kMatterSha256Length]);

// SHA-256 over data given in pieces (transcripts of several messages).
class MatterSha256Stream {
   public:
    MatterSha256Stream();
    ~MatterSha256Stream();
    MatterSha256Stream(const MatterSha256Stream&) = delete;
    MatterSha256Stream& operator=(const MatterSha256Stream&) = delete;

    // Starts again from nothing.
    void reset();
    void update(const std::uint8_t* data, std::size_t length);
    // The digest of everything so far; the stream may go on afterwards.
    void digest(std::uint8_t out[kMatterSha256Length]) const;

   private:
    mbedtls_sha256_context m_context;
};

bool matter_hmac_sha256(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* message,
                        std::size_t message_length, std::uint8_t out[kMatterSha256Length]);

// HKDF-SHA-256 (RFC 5869); an empty salt means a salt of zeros, as the RFC says.
bool matter_hkdf_sha256(const std::uint8_t* salt, std::size_t salt_length, const std::uint8_t* secret,
                        std::size_t secret_length, const std::uint8_t* info, std::size_t info_length,
                        std::uint8_t* out, std::size_t out_length);

bool matter_pbkdf2_sha256(const std::uint8_t* password, std::size_t password_length, const std::uint8_t* salt,
                          std::size_t salt_length, std::uint32_t iterations, std::uint8_t* out,
                          std::size_t out_length);

// AES-128-CCM. `tag_length` is one of 4, 6, 8, 10, 12, 14, 16; `in` and `out` may be the same
// buffer. Decryption writes nothing usable and returns false when the tag does not match.
bool matter_aes_ccm_encrypt(const std::uint8_t key[kMatterAes128KeyLength], const std::uint8_t* nonce,
                            std::size_t nonce_length, const std::uint8_t* aad, std::size_t aad_length,
                            const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::uint8_t* tag,
                            std::size_t tag_length);
bool matter_aes_ccm_decrypt(const std::uint8_t key[kMatterAes128KeyLength], const std::uint8_t* nonce,
                            std::size_t nonce_length, const std::uint8_t* aad, std::size_t aad_length,
                            const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                            const std::uint8_t* tag, std::size_t tag_length);

// Constant-time comparison for MACs and confirmation values.
bool matter_equal_secret(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// Wipes a secret so the compiler cannot drop the store.
void matter_wipe(void* buffer, std::size_t length);
