/*
 * Implements the crypto handles on the si91x accelerator calls. Each init function checks the
 * key's type and length, then copies the key bytes and the wrap IV into a calloc'd handle. The
 * operation functions rebuild a driver config from that handle on every call. A key's wrap flag
 * decides whether the driver gets it as wrapped or transparent, always with the one build IV. No
 * handle points at the caller's key, since HMAC keeps its own copy, so the key may be freed after
 * init. Deinit clears secret key material before freeing.
 */
#include "vorn_hal_crypto.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "sl_si91x_crypto.h"
#include "vorn_hal_crypto_i.h"

namespace {

constexpr const char* kTag = kVornHalCryptoTag;

// Chosen build constants. Keys wrapped with one IV are only usable with the same IV.
constexpr std::uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = {'Z', 'o', 'z', 'K', 'e', 'y', 'W', 'r',
                                                         'a', 'p', 'I', 'V', '-', 'v', '0', '1'};
// Passed as four 32-bit words to sl_si91x_trng_program_key before every random read.
constexpr std::uint32_t kTrngKey[4] = {0x16157E2B, 0xA6D2AE28, 0x8815F7AB, 0x3C4FCF09};

constexpr std::size_t kRandomBufMax = 1024;
constexpr int kTrngAttempts = 10;
// Upper bound on the key bytes sent to the wrap call.
constexpr std::size_t kWrapInputMax = 1400;
// Input must also be a multiple of 16, so the largest accepted length is 1392.
constexpr std::size_t kAesInputMax = 1400;

// Relies on the AES types being the lowest values of VornHalCryptoKeyType, so any value at or
// below Aes256 counts as AES.
bool is_aes(VornHalCryptoKeyType type) {
    return type <= VornHalCryptoKeyTypeAes256;
}

// Relies on the HMAC types being contiguous from HmacSha1 to HmacSha512.
bool is_hmac(VornHalCryptoKeyType type) {
    return type >= VornHalCryptoKeyTypeHmacSha1 && type <= VornHalCryptoKeyTypeHmacSha512;
}

bool is_ecdsa_public(VornHalCryptoKeyType type) {
    return type == VornHalCryptoKeyTypeEcdsaPub224 || type == VornHalCryptoKeyTypeEcdsaPub256;
}

// Sha244 and any value outside the enum fall to the default and become SHA-224.
sl_si91x_sha_mode_t sl_sha_mode(VornHalCryptoShaMode mode) {
    switch (mode) {
        case VornHalCryptoShaModeSha1:
            return SL_SI91X_SHA_1;
        case VornHalCryptoShaModeSha256:
            return SL_SI91X_SHA_256;
        case VornHalCryptoShaModeSha384:
            return SL_SI91X_SHA_384;
        case VornHalCryptoShaModeSha512:
            return SL_SI91X_SHA_512;
        default:
            return SL_SI91X_SHA_224;
    }
}

// Indexed by VornHalCryptoShaMode: Sha1 20, Sha256 32, Sha384 48, Sha512 64, and index 4 (SHA-224)
// 28. sha() and the HMAC helpers share it.
constexpr std::size_t kShaDigestLength[] = {20, 32, 48, 64, 28};

// Valid only for HMAC types, because the offset from HmacSha1 is used as a SHA mode index. For
// example, HmacSha384 sits 2 past HmacSha1 and gives 48.
std::size_t hmac_digest_length(VornHalCryptoKeyType type) {
    return kShaDigestLength[type - VornHalCryptoKeyTypeHmacSha1];
}

// Uses the same offset as a SHA mode: HmacSha1 + 1 maps to Sha256.
sl_si91x_sha_mode_t hmac_sl_mode(VornHalCryptoKeyType type) {
    return sl_sha_mode(static_cast<VornHalCryptoShaMode>(type - VornHalCryptoKeyTypeHmacSha1));
}

// The key as the accelerators take it; a wrapped key goes with the wrap IV.
sl_si91x_key_t sl_key(const VornHalCryptoKey* key, std::uint32_t plain_size) {
    // size is the stored length, which for a wrapped key is the wrapped blob's length. plain_size
    // is passed through unchanged, and hmac_digest passes 0.
    sl_si91x_key_t out{};
    out.kind = vorn_hal_crypto_key_is_wrapped(key) ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    out.data = key->data;
    out.size = key->length;
    out.plain_size = plain_size;
    std::memcpy(out.wrap_iv, kWrapIv, sizeof kWrapIv);
    return out;
}

}  // namespace

// key_size is always the plain size for the key type (16, 24 or 32), even when key holds a wrapped
// blob.
struct VornHalCryptoAes {
    VornHalCryptoAesMode mode;
    std::uint8_t key_size;
    std::uint8_t key[SL_SI91X_WRAPPED_KEY_SIZE];
    bool wrapped;
    std::uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
};

// key_size is the byte count in key: the wrapped size for a wrapped key, otherwise 28 or 32.
struct VornHalCryptoEcdsaSign {
    bool p256;
    VornHalCryptoShaMode hash_mode;
    std::uint8_t key[SL_SI91X_WRAPPED_KEY_SIZE];
    std::uint8_t key_size;
    bool wrapped;
    std::uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
};

// 65 bytes holds the larger public key (P-256 at 65, while P-224 is 57).
struct VornHalCryptoEcdsaVerify {
    bool p256;
    VornHalCryptoShaMode hash_mode;
    std::uint8_t key[65];
    std::uint8_t key_size;
};

struct VornHalCryptoHmac {
    VornHalCryptoKeyType type;
    VornHalCryptoKey* key;  // a copy of its own
};

// Fixed lengths for AES and ECDSA keys. Every other type gets 0, which key_init_raw takes as any
// length up to kVornHalCryptoKeyMaxLength.
std::size_t vorn_hal_crypto_key_required_length(VornHalCryptoKeyType type) {
    switch (type) {
        case VornHalCryptoKeyTypeAes128:
            return 16;
        case VornHalCryptoKeyTypeAes192:
            return 24;
        case VornHalCryptoKeyTypeAes256:
            return 32;
        case VornHalCryptoKeyTypeEcdsaPriv224:
            return 28;
        case VornHalCryptoKeyTypeEcdsaPriv256:
            return 32;
        case VornHalCryptoKeyTypeEcdsaPub224:
            return 57;
        case VornHalCryptoKeyTypeEcdsaPub256:
            return 65;
        default:
            return 0;
    }
}

// calloc zeroes length and data, so a new key is empty until a caller fills it.
VornHalCryptoKey* vorn_hal_crypto_key_alloc(VornHalCryptoKeyType type) {
    auto* key = static_cast<VornHalCryptoKey*>(std::calloc(1, sizeof(VornHalCryptoKey)));
    key->type = type;
    key->flags = VornHalCryptoKeyFlagNone;
    return key;
}

VornHalCryptoStatus vorn_hal_crypto_key_init_raw(VornHalCryptoKey** key_out, VornHalCryptoKeyType type,
                                                 const std::uint8_t* data, std::size_t length) {
    vorn_check(key_out != nullptr);
    const std::size_t required = vorn_hal_crypto_key_required_length(type);
    // Length is checked before data, so zero length with null data passes and yields an empty key.
    // For example, Aes192 with 16 bytes fails, while an HMAC key of any length within the maximum
    // passes, since its required length is 0.
    if (length > kVornHalCryptoKeyMaxLength || (required != 0 && length != required))
        return VornHalCryptoStatusInvalidParameter;
    vorn_check(data != nullptr || length == 0);
    // Owned by the caller from here; key_out is written only on success.
    VornHalCryptoKey* key = vorn_hal_crypto_key_alloc(type);
    if (length > 0) std::memcpy(key->data, data, length);
    key->length = static_cast<std::uint16_t>(length);
    *key_out = key;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_key_init_hmac(VornHalCryptoKey** key_out, VornHalCryptoHmacShaMode hmac_mode,
                                                  const std::uint8_t* data, std::size_t length) {
    // HMAC key types follow HmacSha1 in SHA-mode order, so mode Sha256 (1) gives HmacSha1 + 1.
    vorn_check(hmac_mode <= VornHalCryptoHmacShaModeSha512);
    return vorn_hal_crypto_key_init_raw(
        key_out, static_cast<VornHalCryptoKeyType>(static_cast<std::uint32_t>(VornHalCryptoKeyTypeHmacSha1) + hmac_mode), data,
        length);
}

void vorn_hal_crypto_key_free(VornHalCryptoKey* key) {
    vorn_check(key != nullptr);
    // Clears the whole data array, not just the first `length` bytes.
    vorn_hal_crypto_clear(key->data, sizeof key->data);
    std::free(key);
}

bool vorn_hal_crypto_key_is_wrapped(const VornHalCryptoKey* key) {
    vorn_check(key != nullptr);
    return (key->flags & VornHalCryptoKeyFlagWrap) != 0;
}

VornHalCryptoStatus vorn_hal_crypto_gen_random_key(VornHalCryptoKey** key_out, VornHalCryptoKeyType type) {
    vorn_check(key_out != nullptr);
    std::size_t length = 0;
    // HMAC keys get one digest's worth of random bytes, for example 32 for HmacSha256. AES and
    // private ECDSA keys get their fixed length, and all other types, public keys included, are
    // refused.
    if (is_hmac(type)) {
        length = hmac_digest_length(type);
    } else if (is_aes(type) || vorn_hal_crypto_is_ecdsa_private(type)) {
        length = vorn_hal_crypto_key_required_length(type);
    } else {
        return VornHalCryptoStatusInvalidParameter;
    }
    VornHalCryptoKey* key = vorn_hal_crypto_key_alloc(type);
    const VornHalCryptoStatus status = vorn_hal_crypto_gen_random_buf(key->data, length);
    // On failure the half-made key is freed and key_out is left untouched.
    if (status != VornHalCryptoStatusOk) {
        vorn_hal_crypto_key_free(key);
        return status;
    }
    key->length = static_cast<std::uint16_t>(length);
    *key_out = key;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_gen_random_buf(std::uint8_t* buf, std::size_t size) {
    // A null buffer or a size outside 1-1024 halts the chip rather than returning an error.
    vorn_check(buf != nullptr && size >= 1 && size <= kRandomBufMax);
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to check TRNG entropy: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    // The key is reprogrammed on every call, before each read.
    status = sl_si91x_trng_program_key(kTrngKey, 4);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to program TRNG key: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    // Only NOT_READY is retried, up to 10 reads. Any other status ends the loop at once, and if
    // all 10 reads report NOT_READY, that status falls through to DriverError.
    for (int attempt = 0; attempt < kTrngAttempts; attempt++) {
        status = sl_si91x_trng_get_random_num(buf, static_cast<std::uint16_t>(size));
        if (status != SL_STATUS_NWP_TRNG_NOT_READY) break;
    }
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to get random numbers: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_aes_init(VornHalCryptoAes** aes_out, VornHalCryptoAesMode mode,
                                             const VornHalCryptoKey* key) {
    vorn_check(aes_out != nullptr && key != nullptr);
    // Refuses non-AES keys and any mode above CTR.
    if (!is_aes(key->type) || mode > VornHalCryptoAesModeCTR) return VornHalCryptoStatusInvalidParameter;
    const bool wrapped = vorn_hal_crypto_key_is_wrapped(key);
    // A wrapped key only has to fit the handle's buffer. A plain key must be exactly 16, 24 or 32
    // bytes for its type.
    if (key->length > SL_SI91X_WRAPPED_KEY_SIZE ||
        (!wrapped && key->length != vorn_hal_crypto_key_required_length(key->type)))
        return VornHalCryptoStatusInvalidParameter;
    auto* aes = static_cast<VornHalCryptoAes*>(std::calloc(1, sizeof(VornHalCryptoAes)));
    aes->mode = mode;
    aes->key_size = static_cast<std::uint8_t>(vorn_hal_crypto_key_required_length(key->type));
    std::memcpy(aes->key, key->data, key->length);
    aes->wrapped = wrapped;
    std::memcpy(aes->wrap_iv, kWrapIv, sizeof kWrapIv);
    *aes_out = aes;
    return VornHalCryptoStatusOk;
}

namespace {

VornHalCryptoStatus aes_run(VornHalCryptoAes* aes, sl_si91x_aes_direction_t direction, const std::uint8_t* input,
                            std::uint8_t* output, std::size_t length, const std::uint8_t* iv) {
    vorn_check(aes != nullptr && input != nullptr && output != nullptr);
    // Length must be a nonzero multiple of 16 within 1400: 32 passes, while 20 and 1408 fail.
    if (length == 0 || length % 16 != 0 || length > kAesInputMax) return VornHalCryptoStatusInvalidParameter;
    // Only ECB may run without an IV; CBC and CTR without one are refused.
    if (iv == nullptr && aes->mode != VornHalCryptoAesModeECB) return VornHalCryptoStatusInvalidParameter;
    sl_si91x_aes_config_t config{};
    config.mode = aes->mode == VornHalCryptoAesModeCBC   ? SL_SI91X_AES_CBC
                  : aes->mode == VornHalCryptoAesModeECB ? SL_SI91X_AES_ECB
                                                         : SL_SI91X_AES_CTR;
    config.direction = direction;
    config.key.kind = aes->wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    config.key.data = aes->key;
    // For a wrapped key the driver gets the full wrapped blob size, but plain_size is the AES size
    // either way.
    config.key.size = aes->wrapped ? SL_SI91X_WRAPPED_KEY_SIZE : aes->key_size;
    config.key.plain_size = aes->key_size;
    std::memcpy(config.key.wrap_iv, aes->wrap_iv, sizeof aes->wrap_iv);
    config.iv = iv;
    config.input = input;
    config.length = static_cast<std::uint32_t>(length);
    const sl_status_t status = sl_si91x_aes(&config, output);
    if (status != SL_STATUS_OK) {
        if (direction == SL_SI91X_AES_ENCRYPT)
            VORN_LOG_E(kTag, "AES encryption failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        else
            VORN_LOG_E(kTag, "AES decryption failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    return VornHalCryptoStatusOk;
}

}  // namespace

VornHalCryptoStatus vorn_hal_crypto_aes_encrypt(VornHalCryptoAes* aes, const std::uint8_t* input,
                                                std::uint8_t* output, std::size_t length, const std::uint8_t* iv) {
    return aes_run(aes, SL_SI91X_AES_ENCRYPT, input, output, length, iv);
}

VornHalCryptoStatus vorn_hal_crypto_aes_decrypt(VornHalCryptoAes* aes, const std::uint8_t* input,
                                                std::uint8_t* output, std::size_t length, const std::uint8_t* iv) {
    return aes_run(aes, SL_SI91X_AES_DECRYPT, input, output, length, iv);
}

void vorn_hal_crypto_aes_deinit(VornHalCryptoAes* aes) {
    vorn_check(aes != nullptr);
    vorn_hal_crypto_clear(aes, sizeof *aes);
    std::free(aes);
}

VornHalCryptoStatus vorn_hal_crypto_ecdsa_sign_init(VornHalCryptoEcdsaSign** sign_out, VornHalCryptoShaMode hash_mode,
                                                    const VornHalCryptoKey* key) {
    vorn_check(sign_out != nullptr && key != nullptr);
    // Refuses public and non-ECDSA keys, and any hash mode from MAX up.
    if (!vorn_hal_crypto_is_ecdsa_private(key->type) || hash_mode >= VornHalCryptoShaModeMAX) return VornHalCryptoStatusInvalidParameter;
    const bool wrapped = vorn_hal_crypto_key_is_wrapped(key);
    // A wrapped private key goes to the driver as its 32 bytes, whatever the curve.
    const std::size_t size = wrapped ? SL_SI91X_WRAPPED_KEY_SIZE : vorn_hal_crypto_key_required_length(key->type);
    // For example, an unwrapped P-224 key must be 28 bytes, so a 32-byte one fails here.
    if (key->length != size) return VornHalCryptoStatusInvalidParameter;
    auto* sign = static_cast<VornHalCryptoEcdsaSign*>(std::calloc(1, sizeof(VornHalCryptoEcdsaSign)));
    sign->p256 = vorn_hal_crypto_is_p256(key->type);
    sign->hash_mode = hash_mode;
    std::memcpy(sign->key, key->data, size);
    sign->key_size = static_cast<std::uint8_t>(size);
    sign->wrapped = wrapped;
    std::memcpy(sign->wrap_iv, kWrapIv, sizeof kWrapIv);
    *sign_out = sign;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_ecdsa_sign(VornHalCryptoEcdsaSign* sign, const std::uint8_t* input,
                                               std::size_t input_length, std::uint8_t* output,
                                               std::size_t* output_length) {
    vorn_check(sign != nullptr && input != nullptr && output != nullptr && output_length != nullptr);
    sl_si91x_ecdsa_config_t config{};
    config.operation = SL_SI91X_ECDSA_SIGN;
    config.curve = sign->p256 ? SL_SI91X_ECDSA_SECP256R1 : SL_SI91X_ECDSA_SECP224R1;
    config.sha_mode = sl_sha_mode(sign->hash_mode);
    config.key.kind = sign->wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    config.key.data = sign->key;
    config.key.size = sign->key_size;
    // The curve's plain private key size, whether or not the key is wrapped.
    config.key.plain_size = sign->p256 ? 32 : 28;
    std::memcpy(config.key.wrap_iv, sign->wrap_iv, sizeof sign->wrap_iv);
    config.message = input;
    config.message_length = static_cast<std::uint32_t>(input_length);
    // The buffer capacity goes in. The driver's length reaches the caller only on success;
    // otherwise *output_length keeps its input value.
    std::uint32_t length = static_cast<std::uint32_t>(*output_length);
    const sl_status_t status = sl_si91x_ecdsa(&config, output, &length);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to sign data, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    *output_length = length;
    return VornHalCryptoStatusOk;
}

void vorn_hal_crypto_ecdsa_sign_deinit(VornHalCryptoEcdsaSign* sign) {
    vorn_check(sign != nullptr);
    vorn_hal_crypto_clear(sign, sizeof *sign);
    std::free(sign);
}

VornHalCryptoStatus vorn_hal_crypto_ecdsa_verify_init(VornHalCryptoEcdsaVerify** verify_out,
                                                      VornHalCryptoShaMode hash_mode, const VornHalCryptoKey* key) {
    vorn_check(verify_out != nullptr && key != nullptr);
    // The public key must be exactly 57 bytes for P-224 or 65 for P-256.
    if (!is_ecdsa_public(key->type) || hash_mode >= VornHalCryptoShaModeMAX ||
        key->length != vorn_hal_crypto_key_required_length(key->type))
        return VornHalCryptoStatusInvalidParameter;
    auto* verify = static_cast<VornHalCryptoEcdsaVerify*>(std::calloc(1, sizeof(VornHalCryptoEcdsaVerify)));
    verify->p256 = vorn_hal_crypto_is_p256(key->type);
    verify->hash_mode = hash_mode;
    std::memcpy(verify->key, key->data, key->length);
    verify->key_size = static_cast<std::uint8_t>(key->length);
    *verify_out = verify;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_ecdsa_verify(VornHalCryptoEcdsaVerify* verify, const std::uint8_t* input,
                                                 std::size_t input_length, const std::uint8_t* signature,
                                                 std::size_t signature_length) {
    vorn_check(verify != nullptr && input != nullptr && signature != nullptr);
    sl_si91x_ecdsa_config_t config{};
    config.operation = SL_SI91X_ECDSA_VERIFY;
    config.curve = verify->p256 ? SL_SI91X_ECDSA_SECP256R1 : SL_SI91X_ECDSA_SECP224R1;
    config.sha_mode = sl_sha_mode(verify->hash_mode);
    // Public keys are never wrapped, so they always go to the driver as transparent.
    config.key.kind = SL_SI91X_TRANSPARENT_KEY;
    config.key.data = verify->key;
    config.key.size = verify->key_size;
    config.message = input;
    config.message_length = static_cast<std::uint32_t>(input_length);
    config.signature = signature;
    config.signature_length = static_cast<std::uint32_t>(signature_length);
    // Verify produces no output buffer, only a status.
    const sl_status_t status = sl_si91x_ecdsa(&config, nullptr, nullptr);
    if (status == SL_STATUS_OK) return VornHalCryptoStatusOk;
    // An invalid signature is a normal Fail result and is not logged.
    if (status == SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE) return VornHalCryptoStatusFail;
    VORN_LOG_E(kTag, "Failed to verify data, Error Code : 0x%08lX", static_cast<unsigned long>(status));
    return VornHalCryptoStatusDriverError;
}

void vorn_hal_crypto_ecdsa_verify_deinit(VornHalCryptoEcdsaVerify* verify) {
    vorn_check(verify != nullptr);
    std::free(verify);
}

VornHalCryptoStatus vorn_hal_crypto_hmac_init(VornHalCryptoHmac** hmac_out, const VornHalCryptoKey* key) {
    vorn_check(hmac_out != nullptr && key != nullptr);
    if (!is_hmac(key->type)) return VornHalCryptoStatusInvalidParameter;
    auto* hmac = static_cast<VornHalCryptoHmac*>(std::calloc(1, sizeof(VornHalCryptoHmac)));
    hmac->type = key->type;
    hmac->key = vorn_hal_crypto_key_alloc(key->type);
    // Copies the whole key object, including type, flags, length and data, into a key the handle
    // owns, so the caller may free its own key after init. hmac_deinit frees the copy through
    // key_free, which clears it.
    std::memcpy(hmac->key, key, sizeof *key);
    *hmac_out = hmac;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_hmac_digest(VornHalCryptoHmac* hmac, const std::uint8_t* input,
                                                std::size_t input_length, std::uint8_t* output,
                                                std::size_t output_length) {
    vorn_check(hmac != nullptr && input != nullptr && output != nullptr);
    // The output must be exactly one digest, for example 20 bytes for HmacSha1.
    if (output_length != hmac_digest_length(hmac->type)) return VornHalCryptoStatusInvalidParameter;
    sl_si91x_hmac_config_t config{};
    config.sha_mode = hmac_sl_mode(hmac->type);
    config.key = sl_key(hmac->key, 0);
    config.message = input;
    config.message_length = static_cast<std::uint32_t>(input_length);
    const sl_status_t status = sl_si91x_hmac(&config, output);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to compute HMAC, , Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    return VornHalCryptoStatusOk;
}

void vorn_hal_crypto_hmac_deinit(VornHalCryptoHmac* hmac) {
    vorn_check(hmac != nullptr);
    vorn_hal_crypto_key_free(hmac->key);
    std::free(hmac);
}

VornHalCryptoStatus vorn_hal_crypto_sha(VornHalCryptoShaMode mode, const std::uint8_t* message,
                                        std::size_t message_length, std::uint8_t* digest, std::size_t digest_length) {
    // A bad mode halts the chip, while a wrong digest length is a parameter error: Sha384 needs
    // exactly 48.
    vorn_check(mode < VornHalCryptoShaModeMAX);
    vorn_check(message != nullptr && message_length > 0 && digest != nullptr && digest_length > 0);
    if (digest_length != kShaDigestLength[mode]) return VornHalCryptoStatusInvalidParameter;
    const sl_status_t status =
        sl_si91x_sha(sl_sha_mode(mode), message, static_cast<std::uint32_t>(message_length), digest);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_wrap_key(const VornHalCryptoKey* key, VornHalCryptoKey** wrapped_out) {
    vorn_check(key != nullptr && wrapped_out != nullptr);
    // Refuses empty keys, keys over 1400 bytes, and keys that are already wrapped.
    if (key->length == 0 || key->length > kWrapInputMax || vorn_hal_crypto_key_is_wrapped(key))
        return VornHalCryptoStatusInvalidParameter;
    auto* request = static_cast<sl_si91x_wrap_config_t*>(std::calloc(1, sizeof(sl_si91x_wrap_config_t)));
    request->key = key->data;
    request->key_size = key->length;
    std::memcpy(request->wrap_iv, kWrapIv, sizeof kWrapIv);
    // Keys wrapped here may be imported through PSA (key location 1): the processor's
    // driver must unwrap them with the same IV.
    sl_si91x_psa_set_wrap_iv(kWrapIv);
    if (is_hmac(key->type)) {
        request->hmac_padding = true;
        request->hmac_sha_mode = hmac_sl_mode(key->type);
    }
    VornHalCryptoKey* wrapped = vorn_hal_crypto_key_alloc(key->type);
    // Goes in as the whole data capacity and comes back as the wrapped length.
    std::uint32_t size = sizeof wrapped->data;
    const sl_status_t status = sl_si91x_wrap(request, wrapped->data, &size);
    // The request is cleared before the status is checked, so it is cleared on both paths.
    vorn_hal_crypto_clear(request, sizeof *request);
    std::free(request);
    if (status != SL_STATUS_OK) {
        vorn_hal_crypto_key_free(wrapped);
        // Returned without a log, unlike other driver failures.
        if (status == SL_STATUS_NWP_WRAP_NOT_PROVISIONED) return VornHalCryptoStatusUnavailable;
        VORN_LOG_E(kTag, "Failed to wrap key: 0x%08lX", static_cast<unsigned long>(status));
        return VornHalCryptoStatusDriverError;
    }
    // Keeps the caller's other flags and adds Wrap.
    wrapped->flags = static_cast<VornHalCryptoKeyFlag>(key->flags | VornHalCryptoKeyFlagWrap);
    wrapped->length = static_cast<std::uint16_t>(size);
    *wrapped_out = wrapped;
    return VornHalCryptoStatusOk;
}

VornHalCryptoStatus vorn_hal_crypto_is_key_wrapping_supported(void) {
    const std::uint8_t zeros[16] = {};
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoKey* wrapped = nullptr;
    vorn_check(vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeAes128, zeros, sizeof zeros) ==
               VornHalCryptoStatusOk);
    // Wraps a throwaway AES-128 key and returns the wrap's status, so Unavailable reports an
    // unprovisioned chip. Both keys are freed; wrapped is non-null only when the wrap succeeded.
    const VornHalCryptoStatus status = vorn_hal_crypto_wrap_key(key, &wrapped);
    vorn_hal_crypto_key_free(key);
    if (wrapped != nullptr) vorn_hal_crypto_key_free(wrapped);
    return status;
}

const char* vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyType type) {
    static constexpr const char* kNames[] = {
        "AES-128",       "AES-192",           "AES-256",           "SHA-1",
        "SHA-256",       "SHA-384",           "SHA-512",           "ECDSA-224",
        "ECDSA-256",     "ECDSA-224-pub",     "ECDSA-256-pub",     "CSR-DER-ECDSA-256",
        "CRT-DER-ECDSA-256", "Matter Attestation", "Matter Setup", "Matter Device Info",
    };
    // Indexed directly by the type's value; any value past the 16 names gives "Unknown".
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}
