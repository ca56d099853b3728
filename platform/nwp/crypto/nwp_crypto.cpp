// The crypto accelerators, on mbedTLS. Every entry runs as host code: the library's
// allocations are the processor's, not the firmware's heap.
#include <mbedtls/aes.h>
#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"
#include "sl_si91x_crypto.h"

namespace {

// Chosen: where the device-unique key lives in the processor's own sector.
constexpr std::uint32_t kDeviceKeyMagic = 0x59454B44;  // "DKEY"
// The record is a 4-byte marker followed by the key, 36 bytes from the start of the private
// sector.
constexpr std::uint32_t kDeviceKeyAddress = kNwpFlashPrivateBase;
constexpr std::size_t kDeviceKeySize = 32;

// This state is shared by every entry point below, and nwp_crypto_world_reset restores it to these
// defaults.
struct CryptoState {
    // Provisioning starts true. While it is false, both wrapping and unwrapping of keys are
    // refused.
    bool provisioned = true;
    // This is the number of upcoming admitted commands that fail with SL_STATUS_NWP_CRYPTO_FAULT.
    std::uint32_t failures = 0;
    // This is the number of upcoming random-number requests that report not-ready before any other
    // check on the state.
    std::uint32_t trng_not_ready = 0;
    // This flag makes the flash record load at most once until the next reset.
    bool device_key_loaded = false;
    std::array<std::uint8_t, kDeviceKeySize> device_key{};
    // sl_si91x_trng_program_key sets this flag, and it must be set before random numbers are
    // returned.
    bool trng_keyed = false;
};

CryptoState& state() {
    // The state is a function-local static, created on first use and kept for the life of the
    // process.
    static CryptoState s;
    return s;
}

bool take_failure() {
    // For example, after nwp_crypto_world_fail(2) the next two admitted commands fail and the
    // third proceeds.
    if (state().failures == 0) return false;
    state().failures--;
    return true;
}

// The device key is made once per chip, from the simulation's seed, and kept in flash.
const std::uint8_t* device_key() {
    CryptoState& s = state();
    if (!s.device_key_loaded) {
        std::uint8_t stored[4 + kDeviceKeySize];
        nwp_flash_world_peek(kDeviceKeyAddress, stored, sizeof stored);
        // The marker is read little-endian. Byte 3 is widened to 32 bits before the 24-bit shift,
        // so the top bit cannot land in a signed int.
        const std::uint32_t magic = stored[0] | (stored[1] << 8) | (stored[2] << 16) | (std::uint32_t{stored[3]} << 24);
        // When the marker is absent, a fresh key from the engine's random source is written back
        // with the marker. Later loads, including those after a state reset, then find the same
        // key.
        if (magic != kDeviceKeyMagic) {
            for (int i = 0; i < 4; i++) stored[i] = static_cast<std::uint8_t>(kDeviceKeyMagic >> (8 * i));
            engine_random().fill(stored + 4, kDeviceKeySize);
            nwp_flash_world_poke(kDeviceKeyAddress, stored, sizeof stored);
        }
        std::memcpy(s.device_key.data(), stored + 4, kDeviceKeySize);
        s.device_key_loaded = true;
    }
    return s.device_key.data();
}

bool device_aes_cbc(int direction, const std::uint8_t* iv_in, const std::uint8_t* in, std::size_t length,
                    std::uint8_t* out) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // mbedTLS CBC updates the IV in place, so a local copy keeps the caller's wrap_iv unchanged.
    std::uint8_t iv[16];
    std::memcpy(iv, iv_in, sizeof iv);
    // The device key is always used as an AES-256 key, set for the requested direction.
    int ret = direction == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes, device_key(), 256)
                                               : mbedtls_aes_setkey_dec(&aes, device_key(), 256);
    // CBC needs a length that is a multiple of 16; otherwise mbedTLS returns an error and this
    // function returns false.
    if (ret == 0) ret = mbedtls_aes_crypt_cbc(&aes, direction, length, iv, in, out);
    mbedtls_aes_free(&aes);
    return ret == 0;
}

// The plain key behind `key`: as given, or unwrapped with the device key.
bool plain_key(const sl_si91x_key_t& key, bool hmac, std::vector<std::uint8_t>* out) {
    if (key.data == nullptr) return false;
    if (key.kind == SL_SI91X_TRANSPARENT_KEY) {
        out->assign(key.data, key.data + key.size);
        return true;
    }
    // A wrapped key needs provisioning and a nonzero size in whole 16-byte blocks.
    if (!state().provisioned || key.size == 0 || key.size % 16 != 0) return false;
    out->resize(key.size);
    if (!device_aes_cbc(MBEDTLS_AES_DECRYPT, key.wrap_iv, key.data, key.size, out->data())) return false;
    if (hmac) {
        // An HMAC key was padded PKCS#7-style by sl_si91x_wrap, and only the last byte is read as
        // the pad count. For example, a 20-byte key wraps to 32 bytes ending in 12, and is cut
        // back to 20 here.
        const std::uint8_t pad = out->back();
        if (pad == 0 || pad > 16 || pad > out->size()) return false;
        out->resize(out->size() - pad);
    } else {
        // Other keys were zero-filled to a fixed size when wrapped, so plain_size recovers their
        // length. It must be between 1 and the decrypted size.
        if (key.plain_size == 0 || key.plain_size > out->size()) return false;
        out->resize(key.plain_size);
    }
    return true;
}

void wipe(std::vector<std::uint8_t>* bytes) {
    // Every byte of a used plaintext key copy is overwritten with zero.
    std::fill(bytes->begin(), bytes->end(), 0);
}

const mbedtls_md_info_t* md_of(sl_si91x_sha_mode_t mode) {
    // A mode that is not listed yields nullptr, which callers report as an invalid parameter.
    switch (mode) {
        case SL_SI91X_SHA_1:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
        case SL_SI91X_SHA_256:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_SHA_384:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_SHA_512:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        case SL_SI91X_SHA_224:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
    }
    return nullptr;
}

// This adapts the engine's random source to mbedTLS's RNG callback; the context is unused and the
// call always reports success.
int engine_rng(void*, unsigned char* out, std::size_t size) {
    engine_random().fill(out, size);
    return 0;
}

// Whether the command reaches the processor at all.
sl_status_t admit() {
    // Boot state is checked first, so injected faults are not used up by calls made before the
    // processor is up.
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    if (take_failure()) return SL_STATUS_NWP_CRYPTO_FAULT;
    return SL_STATUS_OK;
}

struct EcdsaKeys {
    // Every early return in ecdsa runs the destructor, which frees the group, the point and all
    // three numbers.
    EcdsaKeys() {
        mbedtls_ecp_group_init(&group);
        mbedtls_mpi_init(&d);
        mbedtls_ecp_point_init(&q);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
    }
    ~EcdsaKeys() {
        mbedtls_ecp_group_free(&group);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_point_free(&q);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&s);
    }
    mbedtls_ecp_group group;
    mbedtls_mpi d;
    mbedtls_ecp_point q;
    mbedtls_mpi r;
    mbedtls_mpi s;
};

// DER of SEQUENCE { INTEGER r, INTEGER s }.
bool der_signature(const mbedtls_mpi& r, const mbedtls_mpi& s, std::uint8_t* out, std::uint32_t* length) {
    // mbedTLS's ASN.1 writers fill the buffer backwards from its end, so s is written before r to
    // come out as r, s. 80 bytes is enough for P-256: each INTEGER takes at most 35 bytes (tag,
    // length and 33 value bytes), which gives 70 plus a 2-byte header.
    std::uint8_t buffer[80];
    unsigned char* p = buffer + sizeof buffer;
    int len = 0, ret = 0;
    if ((ret = mbedtls_asn1_write_mpi(&p, buffer, &s)) < 0) return false;
    len += ret;
    if ((ret = mbedtls_asn1_write_mpi(&p, buffer, &r)) < 0) return false;
    len += ret;
    if ((ret = mbedtls_asn1_write_len(&p, buffer, static_cast<std::size_t>(len))) < 0) return false;
    len += ret;
    if ((ret = mbedtls_asn1_write_tag(&p, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) < 0) return false;
    len += ret;
    // *length holds the capacity on entry and the written length on return. A buffer that is too
    // small returns false and out is left untouched.
    if (static_cast<std::uint32_t>(len) > *length) return false;
    std::memcpy(out, p, static_cast<std::size_t>(len));
    *length = static_cast<std::uint32_t>(len);
    return true;
}

// Reads r and s from a DER signature; whatever follows the DER value is ignored.
bool parse_der_signature(const std::uint8_t* der, std::size_t size, mbedtls_mpi* r, mbedtls_mpi* s) {
    // The const_cast only matches mbedTLS's reader signature; the reader advances p and does not
    // write through it.
    unsigned char* p = const_cast<unsigned char*>(der);
    const unsigned char* end = der + size;
    std::size_t len = 0;
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
    const unsigned char* seq_end = p + len;
    if (mbedtls_asn1_get_mpi(&p, seq_end, r) != 0 || mbedtls_asn1_get_mpi(&p, seq_end, s) != 0) return false;
    // r and s must fill the sequence exactly, so any extra element inside it is rejected.
    return p == seq_end;
}

sl_status_t ecdsa(const sl_si91x_ecdsa_config_t& c, std::uint8_t* output, std::uint32_t* output_length) {
    const mbedtls_md_info_t* md = md_of(c.sha_mode);
    if (md == nullptr || c.message == nullptr || c.key.data == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    // Any curve value other than P-256 is treated as P-224, with 28-byte scalars.
    const bool p256 = c.curve == SL_SI91X_ECDSA_SECP256R1;
    const std::size_t scalar = p256 ? 32 : 28;
    EcdsaKeys keys;
    if (mbedtls_ecp_group_load(&keys.group, p256 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP224R1) != 0)
        return SL_STATUS_NWP_CRYPTO_FAULT;
    // 64 bytes holds the largest digest, SHA-512.
    std::uint8_t hash[64];
    if (mbedtls_md(md, c.message, c.message_length, hash) != 0) return SL_STATUS_NWP_CRYPTO_FAULT;
    const std::size_t hash_size = mbedtls_md_get_size(md);

    if (c.operation == SL_SI91X_ECDSA_SIGN) {
        std::vector<std::uint8_t> d;
        // After unwrapping, the private scalar must be exactly 32 bytes for P-256 or 28 bytes for
        // P-224.
        if (output == nullptr || output_length == nullptr || !plain_key(c.key, false, &d) || d.size() != scalar)
            return SL_STATUS_NWP_INVALID_PARAMETER;
        const int read = mbedtls_mpi_read_binary(&keys.d, d.data(), d.size());
        // The plaintext copy is wiped as soon as it is loaded, before either return below.
        wipe(&d);
        if (read != 0 || mbedtls_ecp_check_privkey(&keys.group, &keys.d) != 0) return SL_STATUS_NWP_INVALID_PARAMETER;
        if (mbedtls_ecdsa_sign(&keys.group, &keys.r, &keys.s, &keys.d, hash, hash_size, engine_rng, nullptr) != 0)
            return SL_STATUS_NWP_CRYPTO_FAULT;
        // A failure to encode, such as too small an output buffer, is reported as an invalid
        // parameter.
        return der_signature(keys.r, keys.s, output, output_length) ? SL_STATUS_OK : SL_STATUS_NWP_INVALID_PARAMETER;
    }
    // The public key must be a transparent uncompressed point: 65 bytes for P-256 and 57 bytes for
    // P-224.
    if (c.key.kind != SL_SI91X_TRANSPARENT_KEY || c.key.size != 2 * scalar + 1 || c.signature == nullptr)
        return SL_STATUS_NWP_INVALID_PARAMETER;
    if (mbedtls_ecp_point_read_binary(&keys.group, &keys.q, c.key.data, c.key.size) != 0 ||
        mbedtls_ecp_check_pubkey(&keys.group, &keys.q) != 0)
        return SL_STATUS_NWP_INVALID_PARAMETER;
    // Malformed DER counts as an invalid signature, not an invalid parameter.
    if (!parse_der_signature(c.signature, c.signature_length, &keys.r, &keys.s))
        return SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE;
    return mbedtls_ecdsa_verify(&keys.group, hash, hash_size, &keys.q, &keys.r, &keys.s) == 0
               ? SL_STATUS_OK
               : SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE;
}

}  // namespace

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    // The scope is opened before admit, so the boot check and fault injection also run as host
    // code.
    EngineHostScope host;
    if (sl_status_t s = admit(); s != SL_STATUS_OK) return s;
    // Every mode, including CTR, needs whole 16-byte blocks up to the maximum input size, and
    // every mode except ECB needs an IV.
    if (config == nullptr || output == nullptr || config->input == nullptr || config->length == 0 ||
        config->length % 16 != 0 || config->length > SL_SI91X_MAX_CRYPTO_INPUT ||
        (config->mode != SL_SI91X_AES_ECB && config->iv == nullptr))
        return SL_STATUS_NWP_INVALID_PARAMETER;
    std::vector<std::uint8_t> key;
    // The key must be 16, 24 or 32 bytes, for AES-128, AES-192 or AES-256.
    if (!plain_key(config->key, false, &key) || (key.size() != 16 && key.size() != 24 && key.size() != 32))
        return SL_STATUS_NWP_INVALID_PARAMETER;
    const bool encrypt = config->direction == SL_SI91X_AES_ENCRYPT;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // CTR runs the cipher forwards in both directions.
    int ret = (encrypt || config->mode == SL_SI91X_AES_CTR)
                  ? mbedtls_aes_setkey_enc(&aes, key.data(), static_cast<unsigned>(key.size() * 8))
                  : mbedtls_aes_setkey_dec(&aes, key.data(), static_cast<unsigned>(key.size() * 8));
    // The key can be wiped here because the context now holds its own key schedule.
    wipe(&key);
    const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // The IV stays zero for ECB, which never reads it. In the other modes the local copy absorbs
    // mbedTLS's in-place updates.
    std::uint8_t iv[16] = {};
    if (config->iv != nullptr) std::memcpy(iv, config->iv, sizeof iv);
    // ECB runs one block at a time and stops at the first error.
    for (std::uint32_t offset = 0; ret == 0 && config->mode == SL_SI91X_AES_ECB && offset < config->length;
         offset += 16)
        ret = mbedtls_aes_crypt_ecb(&aes, mode, config->input + offset, output + offset);
    if (ret == 0 && config->mode == SL_SI91X_AES_CBC)
        ret = mbedtls_aes_crypt_cbc(&aes, mode, config->length, iv, config->input, output);
    if (ret == 0 && config->mode == SL_SI91X_AES_CTR) {
        // The offset and keystream start fresh on each call, so CTR always begins at the counter
        // block given by the IV.
        std::size_t nc_off = 0;
        std::uint8_t stream[16] = {};
        ret = mbedtls_aes_crypt_ctr(&aes, config->length, &nc_off, iv, stream, config->input, output);
    }
    mbedtls_aes_free(&aes);
    return ret == 0 ? SL_STATUS_OK : SL_STATUS_NWP_CRYPTO_FAULT;
}

sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint32_t* output_length) {
    EngineHostScope host;
    if (sl_status_t s = admit(); s != SL_STATUS_OK) return s;
    if (config == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    return ecdsa(*config, output, output_length);
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    EngineHostScope host;
    if (sl_status_t s = admit(); s != SL_STATUS_OK) return s;
    // SHA-224 is refused for HMAC even though md_of maps it.
    if (config == nullptr || output == nullptr || config->message == nullptr || config->sha_mode == SL_SI91X_SHA_224)
        return SL_STATUS_NWP_INVALID_PARAMETER;
    const mbedtls_md_info_t* md = md_of(config->sha_mode);
    std::vector<std::uint8_t> key;
    if (md == nullptr || !plain_key(config->key, true, &key)) return SL_STATUS_NWP_INVALID_PARAMETER;
    // output must hold the digest size of the chosen SHA.
    const int ret = mbedtls_md_hmac(md, key.data(), key.size(), config->message, config->message_length, output);
    wipe(&key);
    return ret == 0 ? SL_STATUS_OK : SL_STATUS_NWP_CRYPTO_FAULT;
}

sl_status_t sl_si91x_sha(sl_si91x_sha_mode_t sha_mode, const uint8_t* message, uint32_t message_length,
                         uint8_t* digest) {
    EngineHostScope host;
    if (sl_status_t s = admit(); s != SL_STATUS_OK) return s;
    const mbedtls_md_info_t* md = md_of(sha_mode);
    if (md == nullptr || message == nullptr || digest == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    // digest must hold the chosen algorithm's digest size.
    return mbedtls_md(md, message, message_length, digest) == 0 ? SL_STATUS_OK : SL_STATUS_NWP_CRYPTO_FAULT;
}

sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_size) {
    EngineHostScope host;
    if (sl_status_t s = admit(); s != SL_STATUS_OK) return s;
    if (config == nullptr || config->key == nullptr || output == nullptr || output_size == nullptr ||
        config->key_size == 0 || config->key_size > SL_SI91X_MAX_CRYPTO_INPUT)
        return SL_STATUS_NWP_INVALID_PARAMETER;
    // Provisioning is checked only after the parameter checks pass.
    if (!state().provisioned) return SL_STATUS_NWP_WRAP_NOT_PROVISIONED;
    std::vector<std::uint8_t> plain(config->key, config->key + config->key_size);
    if (config->hmac_padding) {
        // PKCS#7: the exact length comes back on unwrapping.
        const std::uint8_t pad = static_cast<std::uint8_t>(16 - plain.size() % 16);
        plain.insert(plain.end(), pad, pad);
    } else {
        if (plain.size() > SL_SI91X_WRAPPED_KEY_SIZE) return SL_STATUS_NWP_INVALID_PARAMETER;
        plain.resize(SL_SI91X_WRAPPED_KEY_SIZE, 0);
    }
    // *output_size holds the caller's capacity on entry and is replaced with the wrapped size.
    if (plain.size() > *output_size) {
        wipe(&plain);
        return SL_STATUS_NWP_INVALID_PARAMETER;
    }
    const bool ok = device_aes_cbc(MBEDTLS_AES_ENCRYPT, config->wrap_iv, plain.data(), plain.size(), output);
    *output_size = static_cast<std::uint32_t>(plain.size());
    wipe(&plain);
    return ok ? SL_STATUS_OK : SL_STATUS_NWP_CRYPTO_FAULT;
}

sl_status_t sl_si91x_trng_entropy(void) {
    EngineHostScope host;
    // No injected fault applies here; only boot state is checked.
    return nwp_sdk_is_up() ? SL_STATUS_OK : SL_STATUS_NWP_NOT_UP;
}

sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_words) {
    EngineHostScope host;
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    // Only the word count is checked; a non-null 4-word key marks the TRNG keyed.
    if (key == nullptr || key_words != 4) return SL_STATUS_NWP_INVALID_PARAMETER;
    state().trng_keyed = true;
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* buffer, uint16_t length) {
    EngineHostScope host;
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    if (buffer == nullptr || length == 0 || length > SL_SI91X_TRNG_MAX_BYTES) return SL_STATUS_NWP_INVALID_PARAMETER;
    // The not-ready countdown is used before the keyed check. For example, with a count of 1 the
    // first call is refused even on a keyed TRNG.
    if (state().trng_not_ready > 0) {
        state().trng_not_ready--;
        return SL_STATUS_NWP_TRNG_NOT_READY;
    }
    if (!state().trng_keyed) return SL_STATUS_NWP_TRNG_NOT_READY;
    engine_random().fill(buffer, length);
    return SL_STATUS_OK;
}

void nwp_crypto_world_reset() {
    // The reset drops the cached device key but leaves the flash record, so the next use reloads
    // the same key.
    state() = CryptoState{};
}

void nwp_crypto_world_set_wrapping(bool provisioned) {
    // Turning provisioning off makes both wrapping and unwrapping of keys fail.
    state().provisioned = provisioned;
}

void nwp_crypto_world_fail(std::uint32_t count) {
    // The count replaces any faults still pending rather than adding to them.
    state().failures = count;
}

void nwp_crypto_world_trng_not_ready(std::uint32_t count) {
    // The count replaces any remaining countdown.
    state().trng_not_ready = count;
}
