// The crypto engine's self-tests: AES, ECDSA, HMAC and SHA with plain and wrapped keys,
// and the enclave keys' AES results.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/check.h"
#include "crypto_test_i.h"
#include "crypto_test_vectors.h"
#include "vorn_hal_crypto_storage.h"

namespace {

namespace v = crypto_test_vectors;

// The number of plaintext bytes encrypted and compared. The buffers hold twice this, and the bytes
// past 32 stay zero from their initialisation; they are printed but never compared.
constexpr std::size_t kAesMessageLength = 32;
constexpr std::size_t kAesBufferLength = 64;
// Room for the signature the sign call writes; its real length comes back through the length
// argument.
constexpr std::size_t kSignatureMax = 72;

// Views a character string's bytes as std::uint8_t, for the byte-based crypto calls and printers.
const auto* bytes(const char* text) {
    return reinterpret_cast<const std::uint8_t*>(text);
}

// ---------------------------------------------------------------------------------
// AES

struct CryptoTestAesMode {
    VornHalCryptoAesMode mode;
    const char* name;
};
// Every AES key size is run in these three modes, and each mode's name is used as its printed tag.
constexpr CryptoTestAesMode kAesModes[] = {
    {VornHalCryptoAesModeECB, "VornHalCryptoAesModeECB"},
    {VornHalCryptoAesModeCTR, "VornHalCryptoAesModeCTR"},
    {VornHalCryptoAesModeCBC, "VornHalCryptoAesModeCBC"},
};

// Prints the message and both full buffers, then passes only if the first 32 decrypted bytes equal
// the message. The decrypted buffer is printed as text only on success.
bool crypto_aes_check(const char* tag, const std::uint8_t* encrypted, const std::uint8_t* decrypted) {
    crypto_common_print_buffer_char("msg =\t\t", bytes(v::kAesMessage), kAesMessageLength);
    crypto_common_print_buffer_hex("msg =\t\t", bytes(v::kAesMessage), kAesMessageLength);
    crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted, kAesBufferLength);
    crypto_common_print_buffer_hex("msg decrypt= \t", decrypted, kAesBufferLength);
    if (std::memcmp(decrypted, v::kAesMessage, kAesMessageLength) != 0) {
        printf(CRYPTO_TEST_RED "%s mode failed\r\n" CRYPTO_TEST_RESET, tag);
        return false;
    }
    crypto_common_print_buffer_char("msg decrypt= \t", decrypted, kAesBufferLength);
    printf(CRYPTO_TEST_GREEN "%s mode success\r\n" CRYPTO_TEST_RESET, tag);
    return true;
}

// One AES run: a fresh handle on `key`, the message in, the result out.
bool crypto_aes_run(const VornHalCryptoKey* key, VornHalCryptoAesMode mode, bool encrypt,
                    const std::uint8_t* input, std::uint8_t* output) {
    // ECB takes no IV, while CTR and CBC both use the shared test IV, so encryption and decryption
    // are given the same IV.
    const std::uint8_t* iv = mode == VornHalCryptoAesModeECB ? nullptr : bytes(v::kIv);
    VornHalCryptoAes* aes = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_aes_init(&aes, mode, key);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("AES init", status);
        return false;
    }
    status = encrypt ? vorn_hal_crypto_aes_encrypt(aes, input, output, kAesMessageLength, iv)
                     : vorn_hal_crypto_aes_decrypt(aes, input, output, kAesMessageLength, iv);
    // The handle is released before the status is checked, so it is freed on failure too.
    vorn_hal_crypto_aes_deinit(aes);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed(encrypt ? "AES encrypt" : "AES decrypt", status);
        return false;
    }
    return true;
}

// Encrypts with `encrypt_key` and decrypts with `decrypt_key`: the same key, or its wrapped form.
bool crypto_aes_case(const CryptoTestAesMode& mode, const VornHalCryptoKey* encrypt_key,
                     const VornHalCryptoKey* decrypt_key, const char* suffix) {
    char tag[64];
    // The tag is the mode name plus an optional suffix, cut to 63 characters if longer.
    std::snprintf(tag, sizeof tag, "%s%s", mode.name, suffix);
    printf("Crypto AES %s\r\n", tag);
    std::uint8_t encrypted[kAesBufferLength] = {};
    std::uint8_t decrypted[kAesBufferLength] = {};
    // Decryption runs only after encryption worked, and either failure skips the comparison.
    if (!crypto_aes_run(encrypt_key, mode.mode, true, bytes(v::kAesMessage), encrypted)) return false;
    if (!crypto_aes_run(decrypt_key, mode.mode, false, encrypted, decrypted)) return false;
    return crypto_aes_check(tag, encrypted, decrypted);
}

// Runs all three modes with one raw key of the given size, then again with its wrapped form when
// wrapping is supported. The size passes only if every run matched; for example, Aes192 takes 24
// key bytes and prints a 192 bit heading.
bool crypto_aes_test_custom_size_key(VornHalCryptoKeyType type) {
    std::size_t length = 0;
    switch (type) {
        case VornHalCryptoKeyTypeAes128:
            length = 16;
            break;
        case VornHalCryptoKeyTypeAes192:
            length = 24;
            break;
        case VornHalCryptoKeyTypeAes256:
            length = 32;
            break;
        default:
            // Only the three AES types have a length here; any other type crashes.
            vorn_crash("crypto_test: not an AES key type");
    }
    printf("\r\n\r\nCrypto AES %zu bit key\r\n", length * 8);
    const CryptoTestWrapping wrapping = crypto_test_check_wrapping();
    // A failed wrapping check marks the run as failed at once, but the plain-key tests still run
    // and print.
    bool passed = wrapping != CryptoTestWrapping::Failed;

    VornHalCryptoKey* key = nullptr;
    // The key is the first length bytes of the shared test key, so the three sizes share a prefix.
    const VornHalCryptoStatus status = vorn_hal_crypto_key_init_raw(&key, type, v::kAesTestKey, length);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("key init", status);
        return false;
    }
    // passed is combined with &= rather than a short-circuit, so every mode runs and prints even
    // after one fails.
    for (const CryptoTestAesMode& mode : kAesModes) passed &= crypto_aes_case(mode, key, key, "");

    if (wrapping == CryptoTestWrapping::Supported) {
        printf("Crypto AES Wrap key\r\n");
        VornHalCryptoKey* wrapped = nullptr;
        const VornHalCryptoStatus wrap_status = vorn_hal_crypto_wrap_key(key, &wrapped);
        if (wrap_status != VornHalCryptoStatusOk) {
            crypto_common_print_failed("key wrap", wrap_status);
            passed = false;
        } else {
            crypto_common_print_key("Key =\t\t", key);
            crypto_common_print_key("Wrapped key =\t", wrapped);
            for (const CryptoTestAesMode& mode : kAesModes)
                passed &= crypto_aes_case(mode, key, wrapped, ", Wrap key");
            vorn_hal_crypto_key_free(wrapped);
        }
    }
    // The plain key is freed last, after the wrapped key made from it.
    vorn_hal_crypto_key_free(key);
    return passed;
}

// ---------------------------------------------------------------------------------
// ECDSA

struct CryptoTestEcdsaMode {
    VornHalCryptoShaMode mode;
    const char* name;
};
// Each curve signs and verifies with SHA-256, SHA-384 and SHA-512 in turn.
constexpr CryptoTestEcdsaMode kEcdsaModes[] = {
    {VornHalCryptoShaModeSha256, "SHA256"},
    {VornHalCryptoShaModeSha384, "SHA384"},
    {VornHalCryptoShaModeSha512, "SHA512"},
};

// Verifies `signature` over `message`; the answer, or nothing when the call itself failed.
bool crypto_ecdsa_verify(VornHalCryptoShaMode mode, const VornHalCryptoKey* public_key,
                         const std::uint8_t* message, const std::uint8_t* signature, std::size_t length,
                         VornHalCryptoStatus* answer) {
    VornHalCryptoEcdsaVerify* verify = nullptr;
    const VornHalCryptoStatus status = vorn_hal_crypto_ecdsa_verify_init(&verify, mode, public_key);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("ECDSA verify init", status);
        // Returns false only when the verifier cannot be made. A rejected signature still returns
        // true and is reported through answer.
        return false;
    }
    *answer = vorn_hal_crypto_ecdsa_verify(verify, message, sizeof v::kEcdsaMessage, signature, length);
    vorn_hal_crypto_ecdsa_verify_deinit(verify);
    return true;
}

// One hash mode's round trip: sign the message and require the signature to verify, then require
// exactly Fail for the wrong message. Any other status there, Ok included, fails the mode.
bool test_custom_sha_mode(const CryptoTestEcdsaMode& mode, const VornHalCryptoKey* private_key,
                          const VornHalCryptoKey* public_key) {
    printf("ECDSA %s mode\r\n", mode.name);
    VornHalCryptoEcdsaSign* sign = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_ecdsa_sign_init(&sign, mode.mode, private_key);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("ECDSA sign init", status);
        return false;
    }
    std::uint8_t signature[kSignatureMax] = {};
    // length goes in as the buffer's capacity and is used afterwards as the signature's length.
    std::size_t length = sizeof signature;
    status = vorn_hal_crypto_ecdsa_sign(sign, v::kEcdsaMessage, sizeof v::kEcdsaMessage, signature, &length);
    // The signer is released before its status is checked, so a failed sign still releases it.
    vorn_hal_crypto_ecdsa_sign_deinit(sign);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("ECDSA sign", status);
        return false;
    }
    crypto_common_print_buffer_hex("Signature =\t", signature, length);

    VornHalCryptoStatus answer = VornHalCryptoStatusOk;
    if (!crypto_ecdsa_verify(mode.mode, public_key, v::kEcdsaMessage, signature, length, &answer))
        return false;
    if (answer != VornHalCryptoStatusOk) {
        crypto_common_print_failed("ECDSA verify", answer);
        return false;
    }
    if (!crypto_ecdsa_verify(mode.mode, public_key, v::kEcdsaWrongMessage, signature, length, &answer))
        return false;
    if (answer != VornHalCryptoStatusFail) {
        printf(CRYPTO_TEST_RED "%s: unexpected status (expected = %u, actual = %u)" CRYPTO_TEST_RESET "\r\n",
               "ECDSA verify", static_cast<unsigned>(VornHalCryptoStatusFail), static_cast<unsigned>(answer));
        return false;
    }
    printf(CRYPTO_TEST_GREEN "ECDSA mode success\r\n" CRYPTO_TEST_RESET);
    return true;
}

// A curve's raw private and public key bytes with their key types. The same public key verifies
// both plain and wrapped signing.
struct CryptoTestCurve {
    const char* name;
    VornHalCryptoKeyType private_type;
    const std::uint8_t* private_key;
    std::size_t private_length;
    VornHalCryptoKeyType public_type;
    const std::uint8_t* public_key;
    std::size_t public_length;
};

bool crypto_ecdsa_curve(const CryptoTestCurve& curve, bool wrap) {
    printf(CRYPTO_TEST_YELLOW "ECDSA %s key wrap %s test" CRYPTO_TEST_RESET "\r\n", curve.name,
           wrap ? "on" : "off");
    VornHalCryptoKey* private_key = nullptr;
    VornHalCryptoKey* public_key = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_key_init_raw(&private_key, curve.private_type,
                                                              curve.private_key, curve.private_length);
    // The public key is made only after the private one succeeds, and the frees below skip
    // whichever pointers are still null.
    if (status == VornHalCryptoStatusOk)
        status = vorn_hal_crypto_key_init_raw(&public_key, curve.public_type, curve.public_key,
                                              curve.public_length);
    bool passed = status == VornHalCryptoStatusOk;
    if (!passed) crypto_common_print_failed("key init", status);

    VornHalCryptoKey* signing_key = private_key;
    VornHalCryptoKey* wrapped = nullptr;
    if (passed && wrap) {
        status = vorn_hal_crypto_wrap_key(private_key, &wrapped);
        if (status != VornHalCryptoStatusOk) {
            crypto_common_print_failed("key wrap", status);
            passed = false;
        } else {
            crypto_common_print_key("Key =\t\t", private_key);
            crypto_common_print_key("Wrapped key =\t", wrapped);
            // With wrapping on, signing uses the wrapped private key while verifying keeps the
            // plain public key.
            signing_key = wrapped;
        }
    }
    // The modes run only if key setup and wrapping succeeded, and every key that was made is freed
    // on each path.
    if (passed)
        for (const CryptoTestEcdsaMode& mode : kEcdsaModes)
            passed &= test_custom_sha_mode(mode, signing_key, public_key);
    if (wrapped) vorn_hal_crypto_key_free(wrapped);
    if (public_key) vorn_hal_crypto_key_free(public_key);
    if (private_key) vorn_hal_crypto_key_free(private_key);
    return passed;
}

// ---------------------------------------------------------------------------------
// HMAC

struct CryptoTestHmacMode {
    VornHalCryptoHmacShaMode mode;
    const char* tag;
    const std::uint8_t* expected;
    std::size_t length;
};
// Each mode carries its expected digest and its length. The length also sets how many digest bytes
// the HMAC call produces and the check compares.
constexpr CryptoTestHmacMode kHmacModes[] = {
    {VornHalCryptoHmacShaModeSha1, "HMAC_SHA1", v::kHmacExpectedSha1, sizeof v::kHmacExpectedSha1},
    {VornHalCryptoHmacShaModeSha256, "HMAC_SHA256", v::kHmacExpectedSha256, sizeof v::kHmacExpectedSha256},
    {VornHalCryptoHmacShaModeSha384, "HMAC_SHA384", v::kHmacExpectedSha384, sizeof v::kHmacExpectedSha384},
    {VornHalCryptoHmacShaModeSha512, "HMAC_SHA512", v::kHmacExpectedSha512, sizeof v::kHmacExpectedSha512},
};
// Drops the literal's terminating zero so it is not part of the HMAC input; kShaMessageLength does
// the same for SHA.
constexpr std::size_t kHmacMessageLength = sizeof v::kHmacMessage - 1;
// Fits the longest digest, SHA-512's 64 bytes.
constexpr std::size_t kDigestMax = 64;

// The comparison of "hmac" and "sha".
bool crypto_digest_check(const char* message_tag, const char* digest_tag, const char* expected_tag,
                         const std::uint8_t* message, std::size_t message_length, const std::uint8_t* digest,
                         const std::uint8_t* expected, std::size_t length, const char* tag) {
    crypto_common_print_buffer_hex(message_tag, message, message_length);
    crypto_common_print_buffer_hex(digest_tag, digest, length);
    crypto_common_print_buffer_hex(expected_tag, expected, length);
    // Compares only the first length bytes; the rest of the 64-byte buffer is ignored.
    if (std::memcmp(digest, expected, length) == 0) {
        printf(CRYPTO_TEST_GREEN "%s mode success" CRYPTO_TEST_RESET "\r\n", tag);
        return true;
    }
    printf(CRYPTO_TEST_RED "%s mode failed" CRYPTO_TEST_RESET "\r\n", tag);
    return false;
}

// Makes a fresh HMAC key for this mode on each call and optionally wraps it. It digests the
// message with the wrapped key if there is one, and frees everything before comparing.
bool crypto_hmac_case(const CryptoTestHmacMode& mode, bool wrap) {
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoStatus status =
        vorn_hal_crypto_key_init_hmac(&key, mode.mode, v::kHmacKey, sizeof v::kHmacKey);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("hmac key init", status);
        return false;
    }
    crypto_common_print_key("Key =\t\t", key);
    VornHalCryptoKey* wrapped = nullptr;
    if (wrap) {
        status = vorn_hal_crypto_wrap_key(key, &wrapped);
        if (status != VornHalCryptoStatusOk) {
            crypto_common_print_failed("wrap key", status);
            // The plain key is freed here because the common cleanup below is not reached on this
            // path.
            vorn_hal_crypto_key_free(key);
            return false;
        }
        crypto_common_print_key("Wrapped key =\t", wrapped);
    }
    std::uint8_t digest[kDigestMax] = {};
    VornHalCryptoHmac* hmac = nullptr;
    status = vorn_hal_crypto_hmac_init(&hmac, wrapped ? wrapped : key);
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("hmac init", status);
    } else {
        status = vorn_hal_crypto_hmac_digest(hmac, bytes(v::kHmacMessage), kHmacMessageLength, digest,
                                             mode.length);
        if (status != VornHalCryptoStatusOk) crypto_common_print_failed("hmac digest", status);
        // The HMAC handle is released whether or not the digest succeeded.
        vorn_hal_crypto_hmac_deinit(hmac);
    }
    if (wrapped) vorn_hal_crypto_key_free(wrapped);
    vorn_hal_crypto_key_free(key);
    // status holds whichever of the init or digest failures happened, and the comparison runs only
    // when both succeeded.
    if (status != VornHalCryptoStatusOk) return false;
    return crypto_digest_check("Message =\t", "Digest =\t", "Expected =\t", bytes(v::kHmacMessage),
                               kHmacMessageLength, digest, mode.expected, mode.length, mode.tag);
}

// ---------------------------------------------------------------------------------
// SHA

struct CryptoTestShaMode {
    VornHalCryptoShaMode mode;
    const char* tag;
    const std::uint8_t* expected;
    std::size_t length;
};
constexpr CryptoTestShaMode kShaModes[] = {
    {VornHalCryptoShaModeSha1, "SHA1", v::kShaExpectedSha1, sizeof v::kShaExpectedSha1},
    {VornHalCryptoShaModeSha256, "SHA256", v::kShaExpectedSha256, sizeof v::kShaExpectedSha256},
    {VornHalCryptoShaModeSha384, "SHA384", v::kShaExpectedSha384, sizeof v::kShaExpectedSha384},
    {VornHalCryptoShaModeSha512, "SHA512", v::kShaExpectedSha512, sizeof v::kShaExpectedSha512},
    {VornHalCryptoShaModeSha244, "SHA224", v::kShaExpectedSha224, sizeof v::kShaExpectedSha224},
};
constexpr std::size_t kShaMessageLength = sizeof v::kShaMessage - 1;

}  // namespace

// All three key sizes run even if an earlier one fails, and one verdict covers them all.
void crypto_aes_command(PipeSide*, VornString*, void*) {
    bool passed = true;
    for (VornHalCryptoKeyType type :
         {VornHalCryptoKeyTypeAes128, VornHalCryptoKeyTypeAes192, VornHalCryptoKeyTypeAes256})
        passed &= crypto_aes_test_custom_size_key(type);
    printf("Crypto AES Encryption done\r\n");
    crypto_common_print_verdict(passed);
}

void crypto_ecdsa_command(PipeSide*, VornString*, void*) {
    crypto_common_print_buffer_hex("message =\t\t", v::kEcdsaMessage, sizeof v::kEcdsaMessage);
    const CryptoTestWrapping wrapping = crypto_test_check_wrapping();
    // A failed wrapping check fails the command before any ECDSA test runs.
    if (wrapping == CryptoTestWrapping::Failed) {
        crypto_common_print_verdict(false);
        return;
    }
    bool passed = true;
    VornHalCryptoKey* p256_public = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_key_init_raw(&p256_public, VornHalCryptoKeyTypeEcdsaPub256,
                                                              v::kP256Public, sizeof v::kP256Public);
    // This value is read only after crypto_ecdsa_verify has returned true, which sets it.
    VornHalCryptoStatus answer = VornHalCryptoStatusFail;
    if (status != VornHalCryptoStatusOk) {
        crypto_common_print_failed("key init", status);
        passed = false;
    } else if (!crypto_ecdsa_verify(VornHalCryptoShaModeSha256, p256_public, v::kEcdsaMessage,
                                    v::kStoredSignature, sizeof v::kStoredSignature, &answer)) {
        passed = false;
    } else if (answer != VornHalCryptoStatusOk) {
        crypto_common_print_failed("ECDSA verify", answer);
        passed = false;
    } else {
        printf(CRYPTO_TEST_GREEN " ECDSA signature_test success" CRYPTO_TEST_RESET "\r\n");
    }
    if (p256_public) vorn_hal_crypto_key_free(p256_public);

    const CryptoTestCurve curves[] = {
        {"SECP256R1", VornHalCryptoKeyTypeEcdsaPriv256, v::kP256Private, sizeof v::kP256Private,
         VornHalCryptoKeyTypeEcdsaPub256, v::kP256Public, sizeof v::kP256Public},
        {"SECP224R1", VornHalCryptoKeyTypeEcdsaPriv224, v::kP224Private, sizeof v::kP224Private,
         VornHalCryptoKeyTypeEcdsaPub224, v::kP224Public, sizeof v::kP224Public},
    };
    // Both curves run without wrapping first, and the wrapped runs follow only when wrapping is
    // supported.
    for (const CryptoTestCurve& curve : curves) passed &= crypto_ecdsa_curve(curve, false);
    if (wrapping == CryptoTestWrapping::Supported)
        for (const CryptoTestCurve& curve : curves) passed &= crypto_ecdsa_curve(curve, true);
    printf("Crypto ECDSA done\r\n");
    // One verdict covers the stored-signature check and every curve run.
    crypto_common_print_verdict(passed);
}

void crypto_hmac_command(PipeSide*, VornString*, void*) {
    const CryptoTestWrapping wrapping = crypto_test_check_wrapping();
    if (wrapping == CryptoTestWrapping::Failed) {
        crypto_common_print_verdict(false);
        return;
    }
    bool passed = true;
    printf(CRYPTO_TEST_YELLOW "HMAC key wrap off test" CRYPTO_TEST_RESET "\r\n");
    // Every HMAC mode runs with a plain key, then again with a wrapped one when wrapping is
    // supported.
    for (const CryptoTestHmacMode& mode : kHmacModes) passed &= crypto_hmac_case(mode, false);
    if (wrapping == CryptoTestWrapping::Supported) {
        printf(CRYPTO_TEST_YELLOW "HMAC key wrap on test" CRYPTO_TEST_RESET "\r\n");
        for (const CryptoTestHmacMode& mode : kHmacModes) passed &= crypto_hmac_case(mode, true);
    }
    printf("Crypto HMAC done\r\n");
    crypto_common_print_verdict(passed);
}

void crypto_sha_command(PipeSide*, VornString*, void*) {
    bool passed = true;
    // A failing SHA call fails the command, but the remaining modes still run.
    for (const CryptoTestShaMode& mode : kShaModes) {
        std::uint8_t digest[kDigestMax] = {};
        const VornHalCryptoStatus status =
            vorn_hal_crypto_sha(mode.mode, bytes(v::kShaMessage), kShaMessageLength, digest, mode.length);
        if (status != VornHalCryptoStatusOk) {
            crypto_common_print_failed("SHA", status);
            passed = false;
            continue;
        }
        passed &=
            crypto_digest_check("Message =\t\t", "Digest =\t\t", "Expected =\t\t", bytes(v::kShaMessage),
                                sizeof v::kShaMessage, digest, mode.expected, mode.length, mode.tag);
    }
    printf("Crypto SHA done\r\n");
    crypto_common_print_verdict(passed);
}

// Prints the AES-256-ECB ciphertext of one zero block for each enclave key id. A read, init or
// encrypt failure prints in red and moves on to the next id, and no verdict is given.
void crypto_aes_enclave_command(PipeSide*, VornString*, void*) {
    printf("AES-256-ECB vectors for enclave keys, plaintext: 16x0x00\r\n");
    for (std::uint32_t id : v::kEnclaveKeyIds) {
        const auto shown = static_cast<unsigned>(id);
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoStatus status =
            vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, VornHalCryptoKeyTypeAes256, id);
        if (status != VornHalCryptoStatusOk) {
            printf(CRYPTO_TEST_RED "key 0x%02x: read failed (status %u)\r\n" CRYPTO_TEST_RESET, shown,
                   static_cast<unsigned>(status));
            continue;
        }
        VornHalCryptoAes* aes = nullptr;
        status = vorn_hal_crypto_aes_init(&aes, VornHalCryptoAesModeECB, key);
        vorn_hal_crypto_key_free(key);
        if (status != VornHalCryptoStatusOk) {
            printf(CRYPTO_TEST_RED "key 0x%02x: init failed (status %u)\r\n" CRYPTO_TEST_RESET, shown,
                   static_cast<unsigned>(status));
            continue;
        }
        const std::uint8_t zeros[16] = {};
        std::uint8_t result[16] = {};
        status = vorn_hal_crypto_aes_encrypt(aes, zeros, result, sizeof zeros, nullptr);
        vorn_hal_crypto_aes_deinit(aes);
        if (status != VornHalCryptoStatusOk) {
            printf(CRYPTO_TEST_RED "key 0x%02x: encrypt failed (status %u)\r\n" CRYPTO_TEST_RESET, shown,
                   static_cast<unsigned>(status));
            continue;
        }
        printf("key 0x%02x:", shown);
        for (std::uint8_t byte : result) printf(" %02x", byte);
        printf("\r\n");
    }
}
