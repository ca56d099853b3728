// The self-tests through mbedTLS's PSA interface: ECDSA with a plain and a chip-wrapped
// private key (key location 1), and a certificate signing request signed by a PSA key.
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/pk_internal.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto_test_i.h"
#include "crypto_test_vectors.h"

namespace {

namespace v = crypto_test_vectors;

// An uncompressed P-256 point: one 0x04 prefix byte plus a 32-byte X and a 32-byte Y.
constexpr std::size_t kPublicKeySize = 65;
// Largest DER ECDSA P-256 signature: a 2-byte SEQUENCE header plus two INTEGERs of at most 2 + 33
// bytes each, so 2 + 70 = 72.
constexpr std::size_t kSignatureMax = 72;
// PSA's raw signature form: r then s, 32 bytes each.
constexpr std::size_t kRawSignatureSize = 64;
constexpr std::size_t kCsrBufferSize = 2048;
constexpr std::size_t kSubjectMax = 512;
// The chip's wrapped keys: volatile, key location 1.
constexpr psa_key_lifetime_t kWrappedKeyLifetime = 0x100;
// Every import in this file sets this algorithm as the key's policy, and both signing paths use
// it, so the two must stay identical.
constexpr psa_algorithm_t kAlgorithm = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

// psa_status_t is a signed int; going through uint32_t makes an error such as -1 print as FFFFFFFF
// under %08lX instead of a sign-extended long.
unsigned long code(psa_status_t status) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(status));
}

// Each command calls this before touching keys; a failure only clears passed, and the later steps
// still run and report their own errors.
bool crypto_psa_init() {
    const psa_status_t status = psa_crypto_init();
    if (status != PSA_SUCCESS) {
        printf(CRYPTO_TEST_RED
               "PSA crypto library initialization failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
               code(status));
        return false;
    }
    printf(CRYPTO_TEST_GREEN "PSA crypto library initialization Success\r\n" CRYPTO_TEST_RESET);
    return true;
}

// Imports a P-256 key pair with the shared algorithm and the given usage, writing the new id on
// success. Volatile keeps the default lifetime; kWrappedKeyLifetime sends the bytes to location 1,
// so there key must be the wrapped form.
bool crypto_psa_import_private(const std::uint8_t* key, std::size_t length, psa_key_usage_t usage,
                               psa_key_lifetime_t lifetime, psa_key_id_t* id) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_algorithm(&attributes, kAlgorithm);
    psa_set_key_usage_flags(&attributes, usage);
    // Volatile is already the default lifetime, so only other lifetimes need to be set.
    if (lifetime != PSA_KEY_LIFETIME_VOLATILE) psa_set_key_lifetime(&attributes, lifetime);
    const psa_status_t status = psa_import_key(&attributes, key, length, id);
    // The attributes are reset on both paths, before the status is checked.
    psa_reset_key_attributes(&attributes);
    if (status != PSA_SUCCESS) {
        printf(CRYPTO_TEST_RED "Import Key failed with error: status 0x%08lX\r\n" CRYPTO_TEST_RESET,
               code(status));
        return false;
    }
    printf(CRYPTO_TEST_GREEN "Import Key success\r\n" CRYPTO_TEST_RESET);
    return true;
}

// Returns the outcome so callers can fold it into passed with &=.
bool crypto_psa_destroy(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status != PSA_SUCCESS) {
        printf(CRYPTO_TEST_RED "Destroy Key failed with error : 0x%08lX\r\n" CRYPTO_TEST_RESET, code(status));
        return false;
    }
    printf(CRYPTO_TEST_GREEN "Destroy Key Success\r\n" CRYPTO_TEST_RESET);
    return true;
}

void crypto_print_bytes(const char* tag, const std::uint8_t* data, std::size_t length) {
    printf("%s", tag);
    // Unlike the shared hex printer, this one puts a space after each byte.
    for (std::size_t i = 0; i < length; i++) printf("%02X ", data[i]);
    printf("\r\n");
}

// The private key wrapped by the crypto engine: the bytes location 1 takes.
bool crypto_mbedtls_edsa_wrap(std::uint8_t* wrapped_out, std::size_t* length_out) {
    // Builds a plain key object from the same private vector the plain test imports, wraps it and
    // copies the wrapped bytes out; wrapped_out must hold kVornHalCryptoKeyMaxLength bytes, as the
    // caller's buffer does.
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeEcdsaPriv256,
                                                              v::kPsaPrivateKey, sizeof v::kPsaPrivateKey);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("init key", status);
        return false;
    }
    VornHalCryptoKey* wrapped = nullptr;
    status = vorn_hal_crypto_wrap_key(key, &wrapped);
    // The plain key is freed right after wrapping, whether or not the wrap succeeded.
    vorn_hal_crypto_key_free(key);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("wrap key", status);
        return false;
    }
    std::memcpy(wrapped_out, wrapped->data, wrapped->length);
    *length_out = wrapped->length;
    vorn_hal_crypto_key_free(wrapped);
    return true;
}

// ---------------------------------------------------------------------------------
// An opaque signing context for mbedTLS's writers: the public half lives in an ECP key
// pair (which the writers read), every signature comes from the PSA key.

struct CryptoTestOpaqueKey {
    mbedtls_ecp_keypair public_key;  // first: the writers read the context as a key pair
    // The PSA key that crypto_opaque_sign uses; this context does not own it, and
    // crypto_csr_command destroys it itself.
    psa_key_id_t id;
};

// Writes one DER INTEGER at out and moves out past it; value is unsigned big-endian. Leading zero
// bytes are dropped but one byte always stays, and a 0x00 is added when the top bit is set so the
// number reads as positive. Example: a 32-byte r starting 00 00 9A keeps 30 bytes and becomes 02
// 1F 00 9A…, 33 bytes in all.
int crypto_opaque_der_integer(unsigned char*& out, const std::uint8_t* value, std::size_t length) {
    while (length > 1 && value[0] == 0) {
        value++;
        length--;
    }
    const bool pad = (value[0] & 0x80) != 0;
    *out++ = 0x02;
    *out++ = static_cast<unsigned char>(length + (pad ? 1 : 0));
    if (pad) *out++ = 0;
    std::memcpy(out, value, length);
    out += length;
    return 0;
}

// mbedTLS's sign callback: signs the hash mbedTLS computed with psa_sign_hash under the stored id,
// then re-encodes PSA's raw r||s as the DER SEQUENCE mbedTLS expects. The random-generator
// arguments are ignored because PSA draws its own randomness.
int crypto_opaque_sign(void* context, mbedtls_md_type_t md_alg, const unsigned char* hash,
                       std::size_t hash_len, unsigned char* signature, std::size_t* signature_len,
                       int (*)(void*, unsigned char*, std::size_t), void*) {
    // Only SHA-256 digests match kAlgorithm; any other digest is refused as unavailable.
    if (md_alg != MBEDTLS_MD_SHA256) return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
    auto* key = static_cast<CryptoTestOpaqueKey*>(context);
    std::uint8_t raw[kRawSignatureSize] = {};
    std::size_t raw_length = 0;
    // Any PSA failure, or a result that is not exactly 64 bytes, is reported to mbedTLS as bad
    // input.
    if (psa_sign_hash(key->id, kAlgorithm, hash, hash_len, raw, sizeof raw, &raw_length) != PSA_SUCCESS ||
        raw_length != kRawSignatureSize)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    unsigned char body[kSignatureMax] = {};
    unsigned char* at = body;
    // r and s are 32 bytes each, and each one encodes to 3 to 35 bytes, so the body needs at most
    // 70 bytes.
    crypto_opaque_der_integer(at, raw, kRawSignatureSize / 2);
    crypto_opaque_der_integer(at, raw + kRawSignatureSize / 2, kRawSignatureSize / 2);
    const auto body_length = static_cast<std::size_t>(at - body);
    signature[0] = 0x30;
    // Because the body is at most 70 bytes, which is under 128, a one-byte short-form length is
    // enough, and the whole signature is at most 72 bytes.
    signature[1] = static_cast<unsigned char>(body_length);
    std::memcpy(signature + 2, body, body_length);
    *signature_len = body_length + 2;
    return 0;
}

// Fixed at 256 because the only curve this context loads is P-256.
std::size_t crypto_opaque_bitlen(const void*) {
    return 256;
}

// Answers yes for both the generic EC key type and ECDSA.
int crypto_opaque_can_do(mbedtls_pk_type_t type) {
    return type == MBEDTLS_PK_ECKEY || type == MBEDTLS_PK_ECDSA;
}

// calloc zeroes id, and the key pair is initialised so crypto_opaque_free can always free it; a
// null return is reported by mbedtls_pk_setup as an allocation failure.
void* crypto_opaque_alloc() {
    auto* key = static_cast<CryptoTestOpaqueKey*>(std::calloc(1, sizeof(CryptoTestOpaqueKey)));
    if (key) mbedtls_ecp_keypair_init(&key->public_key);
    return key;
}

void crypto_opaque_free(void* context) {
    auto* key = static_cast<CryptoTestOpaqueKey*>(context);
    // Frees only the public key pair and the block; the PSA key is left for its owner to destroy.
    mbedtls_ecp_keypair_free(&key->public_key);
    std::free(key);
}

// Method table for the opaque context, typed MBEDTLS_PK_ECKEY so mbedtls_pk_ec treats the context
// as a key pair; the non-null entries supply bit length, capability check, signing, allocation and
// freeing, and the null ones leave the other operations unimplemented.
const mbedtls_pk_info_t kOpaqueKeyInfo = {
    MBEDTLS_PK_ECKEY,
    "PSA-EC",
    crypto_opaque_bitlen,
    crypto_opaque_can_do,
    nullptr,
    crypto_opaque_sign,
    nullptr,
    nullptr,
    nullptr,
    crypto_opaque_alloc,
    crypto_opaque_free,
    nullptr,
};

// 0, or mbedTLS's error.
int crypto_opaque_setup(mbedtls_pk_context* pk, psa_key_id_t id) {
    // Binds pk to the PSA key: mbedtls_pk_setup allocates the context through crypto_opaque_alloc,
    // then the public point is exported from PSA and parsed into the key pair so the CSR writer
    // can embed it. If a later step fails, the context stays allocated until mbedtls_pk_free.
    if (const int result = mbedtls_pk_setup(pk, &kOpaqueKeyInfo)) return result;
    auto* key = static_cast<CryptoTestOpaqueKey*>(pk->pk_ctx);
    key->id = id;
    std::uint8_t point[kPublicKeySize] = {};
    std::size_t length = 0;
    // A PSA export failure has no mbedTLS code, so it is mapped to bad input.
    if (psa_export_public_key(id, point, sizeof point, &length) != PSA_SUCCESS)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    if (const int result = mbedtls_ecp_group_load(&key->public_key.grp, MBEDTLS_ECP_DP_SECP256R1))
        return result;
    return mbedtls_ecp_point_read_binary(&key->public_key.grp, &key->public_key.Q, point, length);
}

}  // namespace

// Plain-versus-wrapped ECDSA check: a plain import yields the public key, which must match the
// expected vector. The wrapped form of the same private key then signs the message, and the plain
// public key verifies that signature, so a pass shows both are the same key. Failures only clear
// passed; only a failed wrap ends the command early.
void crypto_mbedtls_edsa_command(PipeSide*, VornString*, void*) {
    bool passed = crypto_psa_init();
    // One id variable serves all three keys; each key is destroyed before the next import.
    psa_key_id_t id = 0;
    std::uint8_t public_key[kPublicKeySize] = {};
    std::size_t public_length = 0;
    if (crypto_psa_import_private(v::kPsaPrivateKey, sizeof v::kPsaPrivateKey,
                                  PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                                  PSA_KEY_LIFETIME_VOLATILE, &id)) {
        const psa_status_t status = psa_export_public_key(id, public_key, sizeof public_key, &public_length);
        if (status != PSA_SUCCESS) {
            printf(CRYPTO_TEST_RED
                   "Exporting a Public Key from Private key Failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
                   code(status));
            passed = false;
        } else {
            printf(CRYPTO_TEST_GREEN "Export Public Key from Private Key Success\r\n" CRYPTO_TEST_RESET);
        }
        passed &= crypto_psa_destroy(id);
    } else {
        passed = false;
    }
    // Printed even when the export failed, in which case public_length is 0 and nothing follows
    // the tag.
    crypto_print_bytes("Public Key: ", public_key, public_length);
    // The length is checked first so that a short or empty export cannot match.
    if (public_length == sizeof v::kPsaExpectedPublic &&
        std::memcmp(public_key, v::kPsaExpectedPublic, public_length) == 0) {
        printf(CRYPTO_TEST_GREEN "Public Key generated and Public Key Check match\r\n" CRYPTO_TEST_RESET);
    } else {
        printf(CRYPTO_TEST_RED "Public Key and Public Key Check do not match\r\n" CRYPTO_TEST_RESET);
        passed = false;
    }

    std::uint8_t wrapped[kVornHalCryptoKeyMaxLength] = {};
    std::size_t wrapped_length = 0;
    // Without a wrapped key there is nothing to sign with, so the verdict is printed here and the
    // rest is skipped.
    if (!crypto_mbedtls_edsa_wrap(wrapped, &wrapped_length)) {
        crypto_common_print_verdict(passed);
        return;
    }
    crypto_print_bytes("Wrapped Key: ", wrapped, wrapped_length);

    std::uint8_t signature[kSignatureMax] = {};
    std::size_t signature_length = 0;
    // Imported at kWrappedKeyLifetime, so the private key reaches PSA only in its wrapped form.
    if (crypto_psa_import_private(wrapped, wrapped_length,
                                  PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                                  kWrappedKeyLifetime, &id)) {
        const psa_status_t status =
            psa_sign_message(id, kAlgorithm, v::kEcdsaMessage, sizeof v::kEcdsaMessage, signature,
                             sizeof signature, &signature_length);
        if (status != PSA_SUCCESS) {
            printf(CRYPTO_TEST_RED
                   "Sign Message with Private key Failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
                   code(status));
            passed = false;
        } else {
            printf(CRYPTO_TEST_GREEN "Sign Message with Private Key Success\r\n" CRYPTO_TEST_RESET);
        }
        passed &= crypto_psa_destroy(id);
    } else {
        passed = false;
    }

    // The public key is imported on its own; no bit size is set, so PSA takes it from the 65-byte
    // point.
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, kAlgorithm);
    psa_status_t status = psa_import_key(&attributes, public_key, public_length, &id);
    psa_reset_key_attributes(&attributes);
    if (status != PSA_SUCCESS) {
        printf(CRYPTO_TEST_RED "Import Public Key failed with error : 0x%08lX\r\n" CRYPTO_TEST_RESET,
               code(status));
        passed = false;
    } else {
        printf(CRYPTO_TEST_GREEN "Import Public Key Success\r\n" CRYPTO_TEST_RESET);
        // If signing failed, signature_length is still 0, so verification also fails and passed
        // stays false.
        status = psa_verify_message(id, kAlgorithm, v::kEcdsaMessage, sizeof v::kEcdsaMessage, signature,
                                    signature_length);
        if (status != PSA_SUCCESS) {
            printf(CRYPTO_TEST_RED
                   "Signature Verification with Public Key failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
                   code(status));
            passed = false;
        } else {
            printf(CRYPTO_TEST_GREEN "Signature Verification with Public Key Success\r\n" CRYPTO_TEST_RESET);
        }
        passed &= crypto_psa_destroy(id);
    }
    printf("Crypto MbedTLS ECDSA done\r\n");
    crypto_common_print_verdict(passed);
}

// Builds a certificate signing request signed by a PSA key: the private vector becomes a volatile
// PSA key, is wrapped in the opaque mbedTLS context and is handed to mbedTLS's CSR writer. The
// writer's output is printed first as PEM, then as DER.
void crypto_csr_command(PipeSide*, VornString*, void*) {
    auto* buffer = static_cast<unsigned char*>(std::calloc(1, kCsrBufferSize));
    bool passed = crypto_psa_init();
    psa_key_id_t id = 0;
    // The import is tried only when PSA initialised; imported also decides whether the key is
    // destroyed at the end. SIGN_HASH is required because crypto_opaque_sign calls psa_sign_hash.
    const bool imported =
        passed && crypto_psa_import_private(v::kCsrPrivateKey, sizeof v::kCsrPrivateKey,
                                            PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                                PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                                            PSA_KEY_LIFETIME_VOLATILE, &id);
    passed = passed && imported;

    printf("Generating CSR...\r\n");
    char subject[kSubjectMax] = {};
    // %04X pads each number to four hex digits, giving "CN=Matter Light #1 Mvid:1049 Mpid:8005".
    std::snprintf(subject, sizeof subject, "CN=%s Mvid:%04X Mpid:%04X", "Matter Light #1", 0x1049, 0x8005);
    printf("Subject name: %s\r\n", subject);

    mbedtls_x509write_csr writer;
    mbedtls_x509write_csr_init(&writer);
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    int result = mbedtls_x509write_csr_set_subject_name(&writer, subject);
    if (result != 0) {
        printf(CRYPTO_TEST_RED "Failed to set subject name: %d\r\n" CRYPTO_TEST_RESET, result);
        passed = false;
    } else {
        printf(CRYPTO_TEST_GREEN "Subject name set to: %s\r\n" CRYPTO_TEST_RESET, subject);
    }
    // SHA-256 is the only digest crypto_opaque_sign accepts.
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    // Without an imported key, setup is skipped and reported as a key-context failure.
    result = imported ? crypto_opaque_setup(&key, id) : MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    if (result != 0) {
        printf(CRYPTO_TEST_RED "Failed to setup key context: %d\r\n" CRYPTO_TEST_RESET, result);
        passed = false;
    } else {
        printf(CRYPTO_TEST_GREEN "Key context setup successful\r\n" CRYPTO_TEST_RESET);
        mbedtls_x509write_csr_set_key(&writer, &key);

        // No random generator is passed because the opaque sign callback ignores it and PSA signs
        // on its own.
        result = mbedtls_x509write_csr_pem(&writer, buffer, kCsrBufferSize, nullptr, nullptr);
        if (result != 0) {
            printf(CRYPTO_TEST_RED "Failed to write CSR in PEM format: %d\r\n" CRYPTO_TEST_RESET, result);
            passed = false;
        } else {
            printf(CRYPTO_TEST_GREEN "CSR in PEM format generated successfully\r\n" CRYPTO_TEST_RESET);
            printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
        }
        // The DER writer reuses the buffer, overwriting the PEM text; it writes at the end of the
        // buffer and returns the length or a negative error.
        result = mbedtls_x509write_csr_der(&writer, buffer, kCsrBufferSize, nullptr, nullptr);
        if (result < 0) {
            printf(CRYPTO_TEST_RED "Failed to write CSR in DER format: %d\r\n" CRYPTO_TEST_RESET, result);
            passed = false;
        } else {
            printf(CRYPTO_TEST_GREEN "CSR in DER format generated successfully\r\n" CRYPTO_TEST_RESET);
            printf("CSR in DER format, size: %d bytes\r\n\r\n", result);
            // So the DER bytes start result bytes before the buffer's end: for example, a 300-byte
            // request starts at offset 2048 - 300 = 1748.
            const unsigned char* der = buffer + kCsrBufferSize - result;
            // Sixteen bytes per line: a line break follows the bytes at index 15, 31 and so on.
            for (int i = 0; i < result; i++) printf((i + 1) % 16 == 0 ? "%02X\r\n" : "%02X ", der[i]);
            printf("\r\n");
        }
    }
    mbedtls_x509write_csr_free(&writer);
    // Freeing the pk context calls crypto_opaque_free; the PSA key itself is destroyed separately
    // just after.
    mbedtls_pk_free(&key);
    if (imported) psa_destroy_key(id);
    std::free(buffer);
    crypto_common_print_verdict(passed);
}
