// Hashes, MACs, key derivation and AES-CCM on mbedTLS.
#include "matter/matter_crypto.h"

#include <mbedtls/ccm.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

namespace {

// Each HMAC, HKDF and PBKDF2 call below passes this SHA-256 descriptor to mbedTLS.
const mbedtls_md_info_t* sha256_info() {
    return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
}

}  // namespace

void matter_sha256(const std::uint8_t* data, std::size_t length, std::uint8_t out[kMatterSha256Length]) {
    // The final 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(data, length, out, 0);
}

MatterSha256Stream::MatterSha256Stream() {
    mbedtls_sha256_init(&m_context);
    // The context is started here, so update may be called right after construction without a
    // reset.
    mbedtls_sha256_starts_ret(&m_context, 0);
}

MatterSha256Stream::~MatterSha256Stream() {
    mbedtls_sha256_free(&m_context);
}

void MatterSha256Stream::reset() {
    // This discards everything hashed so far and begins a new SHA-256 run on the same context.
    mbedtls_sha256_starts_ret(&m_context, 0);
}

void MatterSha256Stream::update(const std::uint8_t* data, std::size_t length) {
    mbedtls_sha256_update_ret(&m_context, data, length);
}

// The clone is finished instead of m_context, so the running state is untouched. This is what lets
// digest be const and be taken midway through a transcript.
void MatterSha256Stream::digest(std::uint8_t out[kMatterSha256Length]) const {
    mbedtls_sha256_context copy;
    mbedtls_sha256_init(&copy);
    mbedtls_sha256_clone(&copy, &m_context);
    mbedtls_sha256_finish_ret(&copy, out);
    mbedtls_sha256_free(&copy);
}

bool matter_hmac_sha256(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* message,
                        std::size_t message_length, std::uint8_t out[kMatterSha256Length]) {
    return mbedtls_md_hmac(sha256_info(), key, key_length, message, message_length, out) == 0;
}

bool matter_hkdf_sha256(const std::uint8_t* salt, std::size_t salt_length, const std::uint8_t* secret,
                        std::size_t secret_length, const std::uint8_t* info, std::size_t info_length,
                        std::uint8_t* out, std::size_t out_length) {
    return mbedtls_hkdf(sha256_info(), salt, salt_length, secret, secret_length, info, info_length, out,
                        out_length) == 0;
}

bool matter_pbkdf2_sha256(const std::uint8_t* password, std::size_t password_length, const std::uint8_t* salt,
                          std::size_t salt_length, std::uint32_t iterations, std::uint8_t* out,
                          std::size_t out_length) {
    // Zero iterations is refused before mbedTLS sees it, and the test expects false for it.
    if (iterations == 0) return false;
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The final 1 asks for an HMAC-capable context, which PBKDF2 needs. The context is freed on
    // every path, including when setup fails.
    int ret = mbedtls_md_setup(&md, sha256_info(), 1);
    if (ret == 0) {
        ret = mbedtls_pkcs5_pbkdf2_hmac(&md, password, password_length, salt, salt_length, iterations,
                                        static_cast<std::uint32_t>(out_length), out);
    }
    mbedtls_md_free(&md);
    return ret == 0;
}

bool matter_aes_ccm_encrypt(const std::uint8_t key[kMatterAes128KeyLength], const std::uint8_t* nonce,
                            std::size_t nonce_length, const std::uint8_t* aad, std::size_t aad_length,
                            const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::uint8_t* tag,
                            std::size_t tag_length) {
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // mbedTLS takes the key length in bits: 16 bytes times 8 is 128, which is AES-128.
    int ret = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, kMatterAes128KeyLength * 8);
    if (ret == 0) {
        ret = mbedtls_ccm_encrypt_and_tag(&ccm, length, nonce, nonce_length, aad, aad_length, in, out, tag,
                                          tag_length);
    }
    // The context is freed whether setkey or the encryption failed.
    mbedtls_ccm_free(&ccm);
    return ret == 0;
}

bool matter_aes_ccm_decrypt(const std::uint8_t key[kMatterAes128KeyLength], const std::uint8_t* nonce,
                            std::size_t nonce_length, const std::uint8_t* aad, std::size_t aad_length,
                            const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                            const std::uint8_t* tag, std::size_t tag_length) {
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int ret = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, kMatterAes128KeyLength * 8);
    if (ret == 0) {
        // mbedTLS computes the tag over the decrypted data and compares it with the given one. On
        // a mismatch it returns an error, which becomes false here.
        ret = mbedtls_ccm_auth_decrypt(&ccm, length, nonce, nonce_length, aad, aad_length, in, out, tag,
                                       tag_length);
    }
    mbedtls_ccm_free(&ccm);
    return ret == 0;
}

// Every byte is XORed and ORed into diff with no early exit, so the time depends only on length,
// not on where the first difference lies. Example: a = {1,2} and b = {1,3} give diff = 0 | 1 = 1,
// so the result is false. A zero length returns true.
bool matter_equal_secret(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < length; i++) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

void matter_wipe(void* buffer, std::size_t length) {
    mbedtls_platform_zeroize(buffer, length);
}
