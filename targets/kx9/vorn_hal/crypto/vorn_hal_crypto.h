// The crypto engine: one handle-based interface to the network processor's
// accelerators (AES, ECDSA, HMAC, SHA, random numbers, key wrapping) and to two
// software operations (deriving an ECDSA public key, building a CSR).
//
// Argument errors return InvalidParameter without touching the hardware; null
// handles or buffers stop the chip; driver failures are logged (tag "Crypto") and
// return DriverError. Key bytes in freed objects and temporary buffers are cleared.
// Handles belong to their caller; the processor serialises the accelerators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_crypto_key.h"

enum VornHalCryptoAesMode : std::uint8_t {
    VornHalCryptoAesModeCBC = 0,
    VornHalCryptoAesModeECB = 1,
    VornHalCryptoAesModeCTR = 2,
};

enum VornHalCryptoShaMode : std::uint8_t {
    VornHalCryptoShaModeSha1 = 0,
    VornHalCryptoShaModeSha256 = 1,
    VornHalCryptoShaModeSha384 = 2,
    VornHalCryptoShaModeSha512 = 3,
    VornHalCryptoShaModeSha244 = 4,  // SHA-224
    VornHalCryptoShaModeMAX = 5,
};

enum VornHalCryptoHmacShaMode : std::uint8_t {
    VornHalCryptoHmacShaModeSha1 = 0,
    VornHalCryptoHmacShaModeSha256 = 1,
    VornHalCryptoHmacShaModeSha384 = 2,
    VornHalCryptoHmacShaModeSha512 = 3,
};

struct VornHalCryptoAes;
struct VornHalCryptoEcdsaSign;
struct VornHalCryptoEcdsaVerify;
struct VornHalCryptoHmac;

// Key objects.
VornHalCryptoStatus vorn_hal_crypto_key_init_raw(VornHalCryptoKey** key_out, VornHalCryptoKeyType type,
                                                 const std::uint8_t* data, std::size_t length);
VornHalCryptoStatus vorn_hal_crypto_key_init_hmac(VornHalCryptoKey** key_out, VornHalCryptoHmacShaMode hmac_mode,
                                                  const std::uint8_t* data, std::size_t length);
// A new key object of `type` with no data yet (length 0).
VornHalCryptoKey* vorn_hal_crypto_key_alloc(VornHalCryptoKeyType type);
void vorn_hal_crypto_key_free(VornHalCryptoKey* key);
bool vorn_hal_crypto_key_is_wrapped(const VornHalCryptoKey* key);
VornHalCryptoStatus vorn_hal_crypto_gen_random_key(VornHalCryptoKey** key_out, VornHalCryptoKeyType type);
// The key length a type needs when made from raw bytes, 0 when any length up to 996 goes.
std::size_t vorn_hal_crypto_key_required_length(VornHalCryptoKeyType type);

// Random numbers from the true random generator; `size` 1-1024.
VornHalCryptoStatus vorn_hal_crypto_gen_random_buf(std::uint8_t* buf, std::size_t size);

VornHalCryptoStatus vorn_hal_crypto_aes_init(VornHalCryptoAes** aes_out, VornHalCryptoAesMode mode,
                                             const VornHalCryptoKey* key);
VornHalCryptoStatus vorn_hal_crypto_aes_encrypt(VornHalCryptoAes* aes, const std::uint8_t* input,
                                                std::uint8_t* output, std::size_t length, const std::uint8_t* iv);
VornHalCryptoStatus vorn_hal_crypto_aes_decrypt(VornHalCryptoAes* aes, const std::uint8_t* input,
                                                std::uint8_t* output, std::size_t length, const std::uint8_t* iv);
void vorn_hal_crypto_aes_deinit(VornHalCryptoAes* aes);

VornHalCryptoStatus vorn_hal_crypto_ecdsa_sign_init(VornHalCryptoEcdsaSign** sign_out, VornHalCryptoShaMode hash_mode,
                                                    const VornHalCryptoKey* key);
// `output_length`: the buffer size in, the DER signature's length out.
VornHalCryptoStatus vorn_hal_crypto_ecdsa_sign(VornHalCryptoEcdsaSign* sign, const std::uint8_t* input,
                                               std::size_t input_length, std::uint8_t* output,
                                               std::size_t* output_length);
void vorn_hal_crypto_ecdsa_sign_deinit(VornHalCryptoEcdsaSign* sign);

VornHalCryptoStatus vorn_hal_crypto_ecdsa_verify_init(VornHalCryptoEcdsaVerify** verify_out,
                                                      VornHalCryptoShaMode hash_mode, const VornHalCryptoKey* key);
// Ok for a valid signature, Fail for an invalid one.
VornHalCryptoStatus vorn_hal_crypto_ecdsa_verify(VornHalCryptoEcdsaVerify* verify, const std::uint8_t* input,
                                                 std::size_t input_length, const std::uint8_t* signature,
                                                 std::size_t signature_length);
void vorn_hal_crypto_ecdsa_verify_deinit(VornHalCryptoEcdsaVerify* verify);

VornHalCryptoStatus vorn_hal_crypto_hmac_init(VornHalCryptoHmac** hmac_out, const VornHalCryptoKey* key);
VornHalCryptoStatus vorn_hal_crypto_hmac_digest(VornHalCryptoHmac* hmac, const std::uint8_t* input,
                                                std::size_t input_length, std::uint8_t* output,
                                                std::size_t output_length);
void vorn_hal_crypto_hmac_deinit(VornHalCryptoHmac* hmac);

VornHalCryptoStatus vorn_hal_crypto_sha(VornHalCryptoShaMode mode, const std::uint8_t* message,
                                        std::size_t message_length, std::uint8_t* digest, std::size_t digest_length);

// Unavailable on a chip without a provisioned device key.
VornHalCryptoStatus vorn_hal_crypto_wrap_key(const VornHalCryptoKey* key, VornHalCryptoKey** wrapped_out);
VornHalCryptoStatus vorn_hal_crypto_is_key_wrapping_supported(void);

VornHalCryptoStatus vorn_hal_crypto_gen_asymmetric_pub_key(const VornHalCryptoKey* private_key,
                                                           VornHalCryptoKey** public_out);
VornHalCryptoStatus vorn_hal_crypto_gen_csr_der_ecdsa256(const VornHalCryptoKey* private_key,
                                                         const char* subject_name, VornHalCryptoKey** csr_out);

const char* vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyType type);
