// The SDK's crypto services of the network processor: AES, ECDSA, HMAC, SHA, key
// wrapping with the chip's device-unique key, and the true random generator.
//
// A wrapped key is only usable here: the processor unwraps it internally, so every
// operation with a wrapped key gives exactly the plain key's result.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nwp/nwp_status.h"

// Chosen: a verify that ran and found the signature wrong.
#define SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE ((sl_status_t)0x0B10)

#define SL_SI91X_WRAP_IV_SIZE 16
// Every non-HMAC wrapped key is this long.
#define SL_SI91X_WRAPPED_KEY_SIZE 32
#define SL_SI91X_MAX_CRYPTO_INPUT 1400
#define SL_SI91X_TRNG_MAX_BYTES 1024

typedef enum {
    SL_SI91X_SHA_1 = 0,
    SL_SI91X_SHA_256 = 1,
    SL_SI91X_SHA_384 = 2,
    SL_SI91X_SHA_512 = 3,
    SL_SI91X_SHA_224 = 4,
} sl_si91x_sha_mode_t;

typedef enum {
    SL_SI91X_TRANSPARENT_KEY = 0,  // the plain key bytes
    SL_SI91X_WRAPPED_KEY = 1,      // bytes made by sl_si91x_wrap, with the same IV
} sl_si91x_key_kind_t;

// A key as the accelerators take it.
typedef struct {
    sl_si91x_key_kind_t kind;
    const uint8_t* data;
    uint32_t size;        // bytes at `data`
    uint32_t plain_size;  // wrapped keys: the plain key's length (AES 16/24/32, ECDSA 28/32); HMAC: unused
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
} sl_si91x_key_t;

typedef enum { SL_SI91X_AES_ECB = 0, SL_SI91X_AES_CBC = 1, SL_SI91X_AES_CTR = 2 } sl_si91x_aes_mode_t;
typedef enum { SL_SI91X_AES_ENCRYPT = 0, SL_SI91X_AES_DECRYPT = 1 } sl_si91x_aes_direction_t;

typedef struct {
    sl_si91x_aes_mode_t mode;
    sl_si91x_aes_direction_t direction;
    sl_si91x_key_t key;
    const uint8_t* iv;  // 16 bytes; unused in ECB
    const uint8_t* input;
    uint32_t length;    // a multiple of 16, at most SL_SI91X_MAX_CRYPTO_INPUT
} sl_si91x_aes_config_t;

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

typedef enum { SL_SI91X_ECDSA_SECP224R1 = 0, SL_SI91X_ECDSA_SECP256R1 = 1 } sl_si91x_ecdsa_curve_t;
typedef enum { SL_SI91X_ECDSA_SIGN = 0, SL_SI91X_ECDSA_VERIFY = 1 } sl_si91x_ecdsa_operation_t;

typedef struct {
    sl_si91x_ecdsa_operation_t operation;
    sl_si91x_ecdsa_curve_t curve;
    sl_si91x_sha_mode_t sha_mode;  // the engine hashes the message: SHA-256, -384 or -512
    sl_si91x_key_t key;            // sign: private (28/32, or wrapped); verify: public point (57/65)
    const uint8_t* message;
    uint32_t message_length;
    const uint8_t* signature;      // verify: DER; bytes after the DER value are ignored
    uint32_t signature_length;
} sl_si91x_ecdsa_config_t;

// Sign: writes the DER signature (at most 72 bytes) and its length (`*output_length`
// holds the buffer size on entry). Verify: SL_STATUS_OK when the signature is valid,
// SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE when not; `output` is unused.
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint32_t* output_length);

typedef struct {
    sl_si91x_sha_mode_t sha_mode;  // SHA-1, -256, -384 or -512
    sl_si91x_key_t key;            // any length, or wrapped
    const uint8_t* message;
    uint32_t message_length;
} sl_si91x_hmac_config_t;

// Writes the digest of the mode's length.
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);
sl_status_t sl_si91x_sha(sl_si91x_sha_mode_t sha_mode, const uint8_t* message, uint32_t message_length,
                         uint8_t* digest);

typedef struct {
    const uint8_t* key;
    uint32_t key_size;  // at most SL_SI91X_MAX_CRYPTO_INPUT
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    bool hmac_padding;  // HMAC keys: pad so the exact length comes back
    sl_si91x_sha_mode_t hmac_sha_mode;
} sl_si91x_wrap_config_t;

// Writes the wrapped key: SL_SI91X_WRAPPED_KEY_SIZE bytes, or, with HMAC padding, the
// padded size, reported in `*output_size` (the buffer size on entry).
// SL_STATUS_NWP_WRAP_NOT_PROVISIONED on a chip without a device key.
sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_size);

// The wrapped-key driver behind mbedTLS's PSA interface (key location 1): a key imported
// there is the output of sl_si91x_wrap and is unwrapped inside the processor with this IV,
// the one the application wraps its keys with.
#define SL_SI91X_PSA_KEY_LOCATION_WRAPPED 1
sl_status_t sl_si91x_psa_set_wrap_iv(const uint8_t iv[SL_SI91X_WRAP_IV_SIZE]);

sl_status_t sl_si91x_trng_entropy(void);
// Four 32-bit words.
sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_words);
// SL_STATUS_NWP_TRNG_NOT_READY while the generator has no entropy yet.
sl_status_t sl_si91x_trng_get_random_num(uint8_t* buffer, uint16_t length);
