// The processor's wrapped-key driver behind mbedTLS's PSA interface. Keys imported with
// key location 1 stay here as wrapped bytes and every operation on them runs on the
// crypto accelerators; every other key goes on to mbedTLS unchanged (the __real_ calls).
#include <psa/crypto.h>

#include <array>
#include <cstring>

#include "nwp_psa_wrap_iv.h"
#include "sl_si91x_crypto.h"

extern "C" {
// When the linker wraps these symbols, each __real_ name reaches mbedTLS's own function and
// callers of the plain name reach the __wrap_ functions below, which send every id that is not a
// wrapped slot to these.
psa_status_t __real_psa_import_key(const psa_key_attributes_t* attributes, const uint8_t* data,
                                   size_t data_length, mbedtls_svc_key_id_t* key);
psa_status_t __real_psa_destroy_key(mbedtls_svc_key_id_t key);
psa_status_t __real_psa_sign_message(mbedtls_svc_key_id_t key, psa_algorithm_t alg, const uint8_t* input,
                                     size_t input_length, uint8_t* signature, size_t signature_size,
                                     size_t* signature_length);
psa_status_t __real_psa_sign_hash(mbedtls_svc_key_id_t key, psa_algorithm_t alg, const uint8_t* hash,
                                  size_t hash_length, uint8_t* signature, size_t signature_size,
                                  size_t* signature_length);
psa_status_t __real_psa_export_public_key(mbedtls_svc_key_id_t key, uint8_t* data, size_t data_size,
                                          size_t* data_length);
psa_status_t __real_psa_get_key_attributes(mbedtls_svc_key_id_t key, psa_key_attributes_t* attributes);
}

namespace {

// Chosen: how many wrapped keys the driver holds at once, and their ids (vendor range,
// below the ids mbedTLS gives its volatile keys).
constexpr std::size_t kSlotCount = 8;
// Ids map one-to-one onto slots: kFirstId is slot 0, kFirstId + 3 is slot 3, and kFirstId + 8 is
// outside the table.
constexpr psa_key_id_t kFirstId = 0x7FFF0100;
// A P-256 private key and each of r and s fill 32 bytes, so the raw signature PSA returns is 64
// bytes.
constexpr std::size_t kP256Bytes = 32;
// The largest DER ECDSA P-256 signature: a 2-byte SEQUENCE header plus two INTEGERs, each with a
// 2-byte header and up to 33 bytes (32 plus a leading zero), giving 2 + 2 × 35 = 72.
constexpr std::size_t kDerSignatureMax = 72;

// One slot. Signing is checked against the usage and algorithm recorded at import, and the wrapped
// bytes are passed to the accelerator exactly as they were imported.
struct WrappedKey {
    bool used = false;
    psa_key_usage_t usage = 0;
    psa_algorithm_t algorithm = 0;
    std::array<std::uint8_t, SL_SI91X_WRAPPED_KEY_SIZE> bytes{};
};

struct PsaDriver {
    std::array<WrappedKey, kSlotCount> slots{};
};

// State shared by every __wrap_ entry point; it is zero-initialised, so every slot starts unused.
PsaDriver g_driver;

// Gives null both for ids outside the range and for free slots inside it, so a destroyed wrapped
// id goes on to mbedTLS like any unknown id.
WrappedKey* slot_of(psa_key_id_t id) {
    if (id < kFirstId || id >= kFirstId + kSlotCount) return nullptr;
    WrappedKey& slot = g_driver.slots[id - kFirstId];
    return slot.used ? &slot : nullptr;
}

// Only the location is compared here; persistence is checked later, in import_wrapped.
bool is_wrapped_location(const psa_key_attributes_t* attributes) {
    return PSA_KEY_LIFETIME_GET_LOCATION(psa_get_key_lifetime(attributes)) ==
           SL_SI91X_PSA_KEY_LOCATION_WRAPPED;
}

// Checks run in this order: type and bits, then volatility, then length. Only then is the lowest
// free slot taken, so with slots 0 and 1 in use the new id is kFirstId + 2. Bits of 0 mean
// unspecified and are accepted.
psa_status_t import_wrapped(const psa_key_attributes_t* attributes, const uint8_t* data, size_t length,
                            psa_key_id_t* id) {
    // The accelerators sign with P-256 key pairs; the processor unwraps them itself.
    if (psa_get_key_type(attributes) != PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1) ||
        (psa_get_key_bits(attributes) != 0 && psa_get_key_bits(attributes) != 256))
        return PSA_ERROR_NOT_SUPPORTED;
    // Slots live only in this table, so persistent lifetimes are refused.
    if (!PSA_KEY_LIFETIME_IS_VOLATILE(psa_get_key_lifetime(attributes))) return PSA_ERROR_NOT_SUPPORTED;
    // Wrong lengths fail before any slot is claimed, so a failed import leaves the table
    // unchanged.
    if (length != SL_SI91X_WRAPPED_KEY_SIZE) return PSA_ERROR_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < kSlotCount; i++) {
        WrappedKey& slot = g_driver.slots[i];
        if (slot.used) continue;
        slot.used = true;
        slot.usage = psa_get_key_usage_flags(attributes);
        slot.algorithm = psa_get_key_algorithm(attributes);
        // The caller's buffer is copied, so it may be reused after import returns.
        std::memcpy(slot.bytes.data(), data, length);
        *id = kFirstId + static_cast<psa_key_id_t>(i);
        return PSA_SUCCESS;
    }
    // Reached only when all kSlotCount slots are in use.
    return PSA_ERROR_INSUFFICIENT_MEMORY;
}

// One DER INTEGER into a fixed-width big-endian field.
bool der_integer(const std::uint8_t*& at, const std::uint8_t* end, std::uint8_t* out) {
    // Needs the INTEGER tag and a one-byte length; at advances past each integer so the next call
    // reads the one after it.
    if (end - at < 2 || at[0] != 0x02) return false;
    std::size_t length = at[1];
    at += 2;
    // The value must lie wholly before end.
    if (static_cast<std::size_t>(end - at) < length) return false;
    const std::uint8_t* value = at;
    at += length;
    // Leading zero bytes are stripped only while the value is longer than 32 bytes, so a 33-byte
    // 00 xx… becomes 32 bytes.
    while (length > kP256Bytes && *value == 0) {
        value++;
        length--;
    }
    // A value still over 32 bytes has a nonzero leading byte and cannot fit the field.
    if (length > kP256Bytes) return false;
    // Short values are left-padded: a 31-byte integer gets one zero byte, then its 31 bytes.
    std::memset(out, 0, kP256Bytes - length);
    std::memcpy(out + kP256Bytes - length, value, length);
    return true;
}

// PSA hands out r and s side by side; the accelerator answers in DER.
bool der_to_raw(const std::uint8_t* der, std::size_t length, std::uint8_t* raw) {
    // The SEQUENCE length byte must cover exactly the rest: a 70-byte DER needs der[1] == 68.
    if (length < 2 || der[0] != 0x30 || der[1] != length - 2) return false;
    const std::uint8_t* at = der + 2;
    const std::uint8_t* end = der + length;
    // r fills raw[0..31] and s fills raw[32..63]; the check at == end rejects trailing bytes.
    return der_integer(at, end, raw) && der_integer(at, end, raw + kP256Bytes) && at == end;
}

psa_status_t sign_wrapped(const WrappedKey& key, psa_algorithm_t alg, const uint8_t* input,
                          size_t input_length, uint8_t* signature, size_t signature_size,
                          size_t* signature_length) {
    // Only the usage recorded at import counts.
    if (!(key.usage & PSA_KEY_USAGE_SIGN_MESSAGE)) return PSA_ERROR_NOT_PERMITTED;
    // The request must match both the key's recorded algorithm and ECDSA with SHA-256, so a
    // SHA-384 request is refused even for a key imported with it.
    if (alg != key.algorithm || alg != PSA_ALG_ECDSA(PSA_ALG_SHA_256)) return PSA_ERROR_NOT_PERMITTED;
    // Checked before the accelerator is used; 64 raw bytes are needed, not the DER maximum.
    if (signature_size < 2 * kP256Bytes) return PSA_ERROR_BUFFER_TOO_SMALL;
    sl_si91x_ecdsa_config_t config{};
    config.operation = SL_SI91X_ECDSA_SIGN;
    config.curve = SL_SI91X_ECDSA_SECP256R1;
    config.sha_mode = SL_SI91X_SHA_256;
    config.key.kind = SL_SI91X_WRAPPED_KEY;
    config.key.data = key.bytes.data();
    config.key.size = SL_SI91X_WRAPPED_KEY_SIZE;
    config.key.plain_size = kP256Bytes;
    // The wrap IV is copied fresh at every signing call, not stored with the key.
    std::memcpy(config.key.wrap_iv, nwp_psa_wrap_iv(), SL_SI91X_WRAP_IV_SIZE);
    config.message = input;
    config.message_length = static_cast<uint32_t>(input_length);
    std::uint8_t der[kDerSignatureMax] = {};
    // Starts as the buffer's capacity; after the call it is read as the length of the DER
    // produced.
    std::uint32_t der_length = sizeof der;
    // Any non-OK status from the accelerator becomes a hardware failure.
    if (sl_si91x_ecdsa(&config, der, &der_length) != SL_STATUS_OK) return PSA_ERROR_HARDWARE_FAILURE;
    // Malformed DER is also a hardware failure; r may already have been written into signature by
    // then.
    if (!der_to_raw(der, der_length, signature)) return PSA_ERROR_HARDWARE_FAILURE;
    *signature_length = 2 * kP256Bytes;
    return PSA_SUCCESS;
}

}  // namespace

extern "C" {

psa_status_t __wrap_psa_import_key(const psa_key_attributes_t* attributes, const uint8_t* data,
                                   size_t data_length, mbedtls_svc_key_id_t* key) {
    // Imports with a null pointer, or with a location other than the wrapped one, are never
    // handled here.
    if (attributes && data && key && is_wrapped_location(attributes))
        return import_wrapped(attributes, data, data_length, key);
    return __real_psa_import_key(attributes, data, data_length, key);
}

psa_status_t __wrap_psa_destroy_key(mbedtls_svc_key_id_t key) {
    // Resetting the whole slot clears the wrapped bytes and frees the id for the next import.
    if (WrappedKey* slot = slot_of(key)) {
        *slot = WrappedKey{};
        return PSA_SUCCESS;
    }
    return __real_psa_destroy_key(key);
}

psa_status_t __wrap_psa_sign_message(mbedtls_svc_key_id_t key, psa_algorithm_t alg, const uint8_t* input,
                                     size_t input_length, uint8_t* signature, size_t signature_size,
                                     size_t* signature_length) {
    if (const WrappedKey* slot = slot_of(key))
        return sign_wrapped(*slot, alg, input, input_length, signature, signature_size, signature_length);
    return __real_psa_sign_message(key, alg, input, input_length, signature, signature_size,
                                   signature_length);
}

// The accelerator hashes the message itself: it cannot sign a hash made elsewhere.
psa_status_t __wrap_psa_sign_hash(mbedtls_svc_key_id_t key, psa_algorithm_t alg, const uint8_t* hash,
                                  size_t hash_length, uint8_t* signature, size_t signature_size,
                                  size_t* signature_length) {
    // Wrapped ids are refused before any argument is looked at.
    if (slot_of(key)) return PSA_ERROR_NOT_SUPPORTED;
    return __real_psa_sign_hash(key, alg, hash, hash_length, signature, signature_size, signature_length);
}

// The processor never hands out anything derived from a wrapped key but signatures.
psa_status_t __wrap_psa_export_public_key(mbedtls_svc_key_id_t key, uint8_t* data, size_t data_size,
                                          size_t* data_length) {
    if (slot_of(key)) return PSA_ERROR_NOT_SUPPORTED;
    return __real_psa_export_public_key(key, data, data_size, data_length);
}

psa_status_t __wrap_psa_get_key_attributes(mbedtls_svc_key_id_t key, psa_key_attributes_t* attributes) {
    // Attributes are rebuilt from fixed values plus the recorded usage and algorithm, so bits read
    // back as 256 even for a key imported with bits 0.
    if (const WrappedKey* slot = slot_of(key)) {
        *attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_bits(attributes, 256);
        psa_set_key_lifetime(
            attributes, PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(PSA_KEY_PERSISTENCE_VOLATILE,
                                                                       SL_SI91X_PSA_KEY_LOCATION_WRAPPED));
        psa_set_key_usage_flags(attributes, slot->usage);
        psa_set_key_algorithm(attributes, slot->algorithm);
        return PSA_SUCCESS;
    }
    return __real_psa_get_key_attributes(key, attributes);
}

}  // extern "C"
