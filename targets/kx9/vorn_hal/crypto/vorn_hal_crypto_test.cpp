/*
 * Tests the crypto HAL on a test chip whose SDK, flash and crypto models are reset before each
 * test. run boots the chip with a body that attaches a log capture, raises logging to debug, runs
 * the test body and sets done, and the test waits on done. Bodies create keys, often through raw,
 * build AES, HMAC, SHA and ECDSA contexts from them, and free every key and context themselves.
 * Fault switches on the crypto model drive the driver-error and unsupported-wrapping paths, and
 * the last test expects an oversized request to halt the chip.
 */
#include "vorn_hal_crypto.h"

#include <gtest/gtest.h>
#include <mbedtls/x509_csr.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log_test_support.h"
#include "core/vorn_test_support.h"
#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class VornHalCryptoTest : public ::testing::Test {
   protected:
    // Resets every model, so injected failures and wrapping settings from one test do not carry
    // over.
    void SetUp() override {
        nwp_sdk_world_set_up(true);
        nwp_flash_world_reset();
        nwp_crypto_world_reset();
    }
    // A failed ASSERT returns from body only, so done is still set and run_until still returns.
    // Log checks belong after run, when the capture holds the whole body's output.
    void run(std::function<void()> body) {
        chip.boot([this, body] {
            {
                EngineHostScope host;
                // Attaching the capture needs the host scope; the rest of the body runs as
                // firmware.
                log.attach();
            }
            vorn_log_set_level(VornLogLevelDebug);
            body();
            done = true;
        });
        chip.run_until(done);
    }
    bool logged(const std::string& text) const { return log.text.find(text) != std::string::npos; }

    VornTestChip chip;
    LogCapture log;
    bool done = false;
};

// Builds a key from the given bytes and records a test failure if the HAL refuses them. The caller
// frees the key.
VornHalCryptoKey* raw(VornHalCryptoKeyType type, const Bytes& bytes) {
    VornHalCryptoKey* key = nullptr;
    EXPECT_EQ(vorn_hal_crypto_key_init_raw(&key, type, bytes.data(), bytes.size()), VornHalCryptoStatusOk);
    return key;
}

TEST_F(VornHalCryptoTest, ArgumentsOutsideTheRulesAreRefusedWithoutTheHardware) {
    run([] {
        VornHalCryptoKey* key = nullptr;
        const Bytes fifteen(15, 1);
        // 15 bytes for AES-128 is refused, while 16 is accepted below.
        EXPECT_EQ(vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeAes128, fifteen.data(), 15),
                  VornHalCryptoStatusInvalidParameter);
        const Bytes big(997, 1);
        // 997 bytes is refused even for the setup type, one more than the 996 a store record
        // holds. 64 bytes for a P-256 public key is refused; derived public keys below are 65.
        EXPECT_EQ(vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeMatterSetup, big.data(), 997),
                  VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeEcdsaPub256, big.data(), 64),
                  VornHalCryptoStatusInvalidParameter);

        VornHalCryptoKey* aes_key = raw(VornHalCryptoKeyTypeAes128, Bytes(16, 7));
        VornHalCryptoAes* cbc = nullptr;
        VornHalCryptoAes* ecb = nullptr;
        ASSERT_EQ(vorn_hal_crypto_aes_init(&cbc, VornHalCryptoAesModeCBC, aes_key), VornHalCryptoStatusOk);
        ASSERT_EQ(vorn_hal_crypto_aes_init(&ecb, VornHalCryptoAesModeECB, aes_key), VornHalCryptoStatusOk);
        Bytes in(1408, 0), out(1408, 0);
        const Bytes iv(16, 0);
        // CBC lengths of 1401 and 17 are not whole 16-byte blocks and are refused, as is CBC
        // without an IV. ECB accepts a null IV.
        EXPECT_EQ(vorn_hal_crypto_aes_encrypt(cbc, in.data(), out.data(), 1401, iv.data()),
                  VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_aes_encrypt(cbc, in.data(), out.data(), 17, iv.data()),
                  VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_aes_encrypt(cbc, in.data(), out.data(), 16, nullptr),
                  VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_aes_encrypt(ecb, in.data(), out.data(), 16, nullptr), VornHalCryptoStatusOk);
        VornHalCryptoAes* wrong = nullptr;
        VornHalCryptoKey* hmac_key = raw(VornHalCryptoKeyTypeHmacSha256, Bytes(10, 1));
        // A key of HMAC type cannot start an AES context.
        EXPECT_EQ(vorn_hal_crypto_aes_init(&wrong, VornHalCryptoAesModeECB, hmac_key),
                  VornHalCryptoStatusInvalidParameter);

        VornHalCryptoHmac* hmac = nullptr;
        ASSERT_EQ(vorn_hal_crypto_hmac_init(&hmac, hmac_key), VornHalCryptoStatusOk);
        // With a SHA-256 HMAC key the output must be 32 bytes: 31 is refused and 32 accepted.
        // SHA-384 with a 32-byte output is refused because its digest is 48 bytes.
        EXPECT_EQ(vorn_hal_crypto_hmac_digest(hmac, in.data(), 16, out.data(), 31), VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_hmac_digest(hmac, in.data(), 16, out.data(), 32), VornHalCryptoStatusOk);
        EXPECT_EQ(vorn_hal_crypto_sha(VornHalCryptoShaModeSha384, in.data(), 3, out.data(), 32),
                  VornHalCryptoStatusInvalidParameter);

        VornHalCryptoKey* wrapped = nullptr;
        VornHalCryptoKey* twice = nullptr;
        ASSERT_EQ(vorn_hal_crypto_wrap_key(aes_key, &wrapped), VornHalCryptoStatusOk);
        // Wrapping goes one level only, so a wrapped key cannot be wrapped again. A wrapped
        // private key cannot yield a public key, and a public key type cannot be generated at
        // random.
        EXPECT_EQ(vorn_hal_crypto_wrap_key(wrapped, &twice), VornHalCryptoStatusInvalidParameter);
        VornHalCryptoKey* pub = nullptr;
        VornHalCryptoKey* priv = raw(VornHalCryptoKeyTypeEcdsaPriv256, Bytes(32, 5));
        VornHalCryptoKey* wrapped_priv = nullptr;
        ASSERT_EQ(vorn_hal_crypto_wrap_key(priv, &wrapped_priv), VornHalCryptoStatusOk);
        EXPECT_EQ(vorn_hal_crypto_gen_asymmetric_pub_key(wrapped_priv, &pub), VornHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vorn_hal_crypto_gen_random_key(&key, VornHalCryptoKeyTypeEcdsaPub256),
                  VornHalCryptoStatusInvalidParameter);

        for (VornHalCryptoKey* k : {aes_key, hmac_key, wrapped, priv, wrapped_priv}) vorn_hal_crypto_key_free(k);
        vorn_hal_crypto_aes_deinit(cbc);
        vorn_hal_crypto_aes_deinit(ecb);
        vorn_hal_crypto_hmac_deinit(hmac);
    });
}

TEST_F(VornHalCryptoTest, WrappedKeysGiveThePlainKeysResults) {
    run([] {
        // AES: encrypt with the plain key, decrypt with the wrapped one.
        for (VornHalCryptoKeyType type :
             {VornHalCryptoKeyTypeAes128, VornHalCryptoKeyTypeAes192, VornHalCryptoKeyTypeAes256}) {
            VornHalCryptoKey* plain = nullptr;
            VornHalCryptoKey* wrapped = nullptr;
            ASSERT_EQ(vorn_hal_crypto_gen_random_key(&plain, type), VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_wrap_key(plain, &wrapped), VornHalCryptoStatusOk);
            EXPECT_TRUE(vorn_hal_crypto_key_is_wrapped(wrapped));
            // The wrapped key is 32 bytes for plain lengths of 16, 24 and 32 alike, and keeps the
            // plain key's type.
            EXPECT_EQ(wrapped->length, 32);
            EXPECT_EQ(wrapped->type, type);
            VornHalCryptoAes* enc = nullptr;
            VornHalCryptoAes* dec = nullptr;
            // CTR uses the plain key on one side and the wrapped key on the other. A round trip
            // shows the wrapped key encrypts exactly as the plain one.
            ASSERT_EQ(vorn_hal_crypto_aes_init(&enc, VornHalCryptoAesModeCTR, plain), VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_aes_init(&dec, VornHalCryptoAesModeCTR, wrapped), VornHalCryptoStatusOk);
            Bytes message(64), cipher(64), back(64);
            for (std::size_t i = 0; i < message.size(); i++) message[i] = static_cast<std::uint8_t>(i);
            const Bytes iv(16, 9);
            ASSERT_EQ(vorn_hal_crypto_aes_encrypt(enc, message.data(), cipher.data(), 64, iv.data()),
                      VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_aes_decrypt(dec, cipher.data(), back.data(), 64, iv.data()),
                      VornHalCryptoStatusOk);
            EXPECT_EQ(back, message);
            // The ciphertext must differ from the message, so an encryption that passed data
            // through unchanged still fails the test.
            EXPECT_NE(cipher, message);
            vorn_hal_crypto_aes_deinit(enc);
            vorn_hal_crypto_aes_deinit(dec);
            vorn_hal_crypto_key_free(plain);
            vorn_hal_crypto_key_free(wrapped);
        }
        // HMAC: the same digest from the plain and the wrapped key.
        VornHalCryptoKey* plain = nullptr;
        VornHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(vorn_hal_crypto_key_init_hmac(&plain, VornHalCryptoHmacShaModeSha384,
                                                reinterpret_cast<const std::uint8_t*>("a 23-byte long hmac key"), 23),
                  VornHalCryptoStatusOk);
        ASSERT_EQ(vorn_hal_crypto_wrap_key(plain, &wrapped), VornHalCryptoStatusOk);
        // A 23-byte SHA-384 HMAC key also wraps to 32 bytes.
        EXPECT_EQ(wrapped->length, 32);
        // 48-byte buffers, the SHA-384 digest size. Both digests must match.
        Bytes a(48), b(48);
        for (VornHalCryptoKey* key : {plain, wrapped}) {
            VornHalCryptoHmac* hmac = nullptr;
            ASSERT_EQ(vorn_hal_crypto_hmac_init(&hmac, key), VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_hmac_digest(hmac, reinterpret_cast<const std::uint8_t*>("abc"), 3,
                                                  (key == plain ? a : b).data(), 48),
                      VornHalCryptoStatusOk);
            vorn_hal_crypto_hmac_deinit(hmac);
        }
        EXPECT_EQ(a, b);
        vorn_hal_crypto_key_free(plain);
        vorn_hal_crypto_key_free(wrapped);

        // ECDSA: sign with the wrapped private key, verify with the derived public key.
        for (VornHalCryptoKeyType type : {VornHalCryptoKeyTypeEcdsaPriv224, VornHalCryptoKeyTypeEcdsaPriv256}) {
            VornHalCryptoKey* priv = nullptr;
            VornHalCryptoKey* pub = nullptr;
            VornHalCryptoKey* wrapped_priv = nullptr;
            ASSERT_EQ(vorn_hal_crypto_gen_random_key(&priv, type), VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_gen_asymmetric_pub_key(priv, &pub), VornHalCryptoStatusOk);
            // Public keys are uncompressed points, one prefix byte plus two coordinates. That
            // gives 1 + 2×32 = 65 bytes for P-256 and 1 + 2×28 = 57 for P-224.
            EXPECT_EQ(pub->length, type == VornHalCryptoKeyTypeEcdsaPriv256 ? 65 : 57);
            ASSERT_EQ(vorn_hal_crypto_wrap_key(priv, &wrapped_priv), VornHalCryptoStatusOk);
            VornHalCryptoEcdsaSign* sign = nullptr;
            VornHalCryptoEcdsaVerify* verify = nullptr;
            ASSERT_EQ(vorn_hal_crypto_ecdsa_sign_init(&sign, VornHalCryptoShaModeSha256, wrapped_priv),
                      VornHalCryptoStatusOk);
            ASSERT_EQ(vorn_hal_crypto_ecdsa_verify_init(&verify, VornHalCryptoShaModeSha256, pub),
                      VornHalCryptoStatusOk);
            // sizeof includes the terminating NUL, so that byte is signed and verified too.
            const std::uint8_t message[] = "the host's TLS handshake hash";
            std::uint8_t signature[72];
            // length carries the buffer size in and the signature size out, and verify is given
            // that size.
            std::size_t length = sizeof signature;
            ASSERT_EQ(vorn_hal_crypto_ecdsa_sign(sign, message, sizeof message, signature, &length),
                      VornHalCryptoStatusOk);
            EXPECT_EQ(vorn_hal_crypto_ecdsa_verify(verify, message, sizeof message, signature, length),
                      VornHalCryptoStatusOk);
            // Flipping one bit of the last signature byte makes verify return Fail.
            signature[length - 1] ^= 0x01;
            EXPECT_EQ(vorn_hal_crypto_ecdsa_verify(verify, message, sizeof message, signature, length),
                      VornHalCryptoStatusFail);
            vorn_hal_crypto_ecdsa_sign_deinit(sign);
            vorn_hal_crypto_ecdsa_verify_deinit(verify);
            for (VornHalCryptoKey* k : {priv, pub, wrapped_priv}) vorn_hal_crypto_key_free(k);
        }
    });
}

TEST_F(VornHalCryptoTest, DriverFailuresAreLoggedAndReturnedAsDriverError) {
    run([] {
        VornHalCryptoKey* key = raw(VornHalCryptoKeyTypeAes256, Bytes(32, 1));
        VornHalCryptoAes* aes = nullptr;
        ASSERT_EQ(vorn_hal_crypto_aes_init(&aes, VornHalCryptoAesModeECB, key), VornHalCryptoStatusOk);
        Bytes block(16), out(16);
        // Fails the next crypto driver call once, so this encrypt returns DriverError and logs the
        // driver's code. The second fail covers the SHA call.
        nwp_crypto_world_fail(1);
        EXPECT_EQ(vorn_hal_crypto_aes_encrypt(aes, block.data(), out.data(), 16, nullptr),
                  VornHalCryptoStatusDriverError);
        nwp_crypto_world_fail(1);
        EXPECT_EQ(vorn_hal_crypto_sha(VornHalCryptoShaModeSha1, block.data(), 16, out.data(), 20),
                  VornHalCryptoStatusDriverError);
        // The generator may answer "not ready" nine times; the tenth gives up.
        nwp_crypto_world_trng_not_ready(9);
        EXPECT_EQ(vorn_hal_crypto_gen_random_buf(out.data(), 16), VornHalCryptoStatusOk);
        nwp_crypto_world_trng_not_ready(10);
        EXPECT_EQ(vorn_hal_crypto_gen_random_buf(out.data(), 16), VornHalCryptoStatusDriverError);
        // 1024 bytes is the largest buffer accepted; 1025 halts the chip in the last test.
        Bytes big(1024);
        EXPECT_EQ(vorn_hal_crypto_gen_random_buf(big.data(), 1024), VornHalCryptoStatusOk);

        // With wrapping disabled in the model, both the wrap and the support query report
        // Unavailable instead of a driver error.
        nwp_crypto_world_set_wrapping(false);
        VornHalCryptoKey* wrapped = nullptr;
        EXPECT_EQ(vorn_hal_crypto_wrap_key(key, &wrapped), VornHalCryptoStatusUnavailable);
        EXPECT_EQ(vorn_hal_crypto_is_key_wrapping_supported(), VornHalCryptoStatusUnavailable);
        nwp_crypto_world_set_wrapping(true);
        EXPECT_EQ(vorn_hal_crypto_is_key_wrapping_supported(), VornHalCryptoStatusOk);
        vorn_hal_crypto_aes_deinit(aes);
        vorn_hal_crypto_key_free(key);
    });
    // The logged lines include the colour-reset escape that follows the tag.
    EXPECT_TRUE(logged("[Crypto] \x1b[0mAES encryption failed, Error Code : 0x00000B05")) << log.text;
    EXPECT_TRUE(logged("[Crypto] \x1b[0mFailed, Error Code : 0x00000B05")) << log.text;
    EXPECT_TRUE(logged("[Crypto] \x1b[0mFailed to get random numbers: 0x00000b62")) << log.text;
    // Unavailable wrapping is not logged as a failed wrap.
    EXPECT_FALSE(logged("Failed to wrap key")) << "an unprovisioned chip is not a driver failure";
}

TEST_F(VornHalCryptoTest, CsrCarriesTheSubjectAndThePublicKeyAndIsSigned) {
    run([] {
        VornHalCryptoKey* priv = nullptr;
        VornHalCryptoKey* pub = nullptr;
        VornHalCryptoKey* csr = nullptr;
        ASSERT_EQ(vorn_hal_crypto_gen_random_key(&priv, VornHalCryptoKeyTypeEcdsaPriv256), VornHalCryptoStatusOk);
        ASSERT_EQ(vorn_hal_crypto_gen_asymmetric_pub_key(priv, &pub), VornHalCryptoStatusOk);
        // The subject is written in the comma-separated form that mbedtls_x509_dn_gets prints, so
        // the parsed subject can be compared as text.
        ASSERT_EQ(vorn_hal_crypto_gen_csr_der_ecdsa256(priv, "CN=zoz-0001, O=ZORV, C=SE", &csr),
                  VornHalCryptoStatusOk);
        EXPECT_EQ(csr->type, VornHalCryptoKeyTypeCsrDerEcdsa256);
        {
            EngineHostScope host;
            mbedtls_x509_csr parsed;
            mbedtls_x509_csr_init(&parsed);
            // The DER is parsed with mbedtls on the host, separately from the HAL's encoder.
            ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr->data, csr->length), 0);
            char subject[128];
            mbedtls_x509_dn_gets(subject, sizeof subject, &parsed.subject);
            EXPECT_STREQ(subject, "CN=zoz-0001, O=ZORV, C=SE");
            unsigned char point[65];
            std::size_t length = 0;
            mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
            // The request's public point, written uncompressed, must equal the 65 bytes derived
            // from priv.
            ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point,
                                                     sizeof point),
                      0);
            EXPECT_EQ(Bytes(point, point + length), Bytes(pub->data, pub->data + pub->length));
            // The request is signed with the private key that goes with it.
            unsigned char hash[32];
            // Hashes the signed request-info part of the CSR and verifies the CSR signature with
            // the CSR's own public key.
            mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), parsed.cri.p, parsed.cri.len, hash);
            EXPECT_EQ(mbedtls_pk_verify(&parsed.pk, MBEDTLS_MD_SHA256, hash, 32, parsed.sig.p, parsed.sig.len), 0);
            mbedtls_x509_csr_free(&parsed);
        }
        VornHalCryptoKey* p224 = raw(VornHalCryptoKeyTypeEcdsaPriv224, Bytes(28, 3));
        VornHalCryptoKey* none = nullptr;
        // A P-224 private key is refused, because this call builds P-256 requests only.
        EXPECT_EQ(vorn_hal_crypto_gen_csr_der_ecdsa256(p224, "CN=x", &none), VornHalCryptoStatusInvalidParameter);
        for (VornHalCryptoKey* k : {priv, pub, csr, p224}) vorn_hal_crypto_key_free(k);
    });
    EXPECT_TRUE(logged("CSR DER generated successfully")) << log.text;
}

TEST_F(VornHalCryptoTest, KeyTypeNames) {
    run([] {
        EXPECT_STREQ(vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyTypeAes128), "AES-128");
        EXPECT_STREQ(vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyTypeHmacSha1), "SHA-1");
        EXPECT_STREQ(vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyTypeEcdsaPub256), "ECDSA-256-pub");
        EXPECT_STREQ(vorn_hal_crypto_get_key_type_name(VornHalCryptoKeyTypeMatterDeviceInfo), "Matter Device Info");
        // A value with no name maps to "Unknown".
        EXPECT_STREQ(vorn_hal_crypto_get_key_type_name(static_cast<VornHalCryptoKeyType>(16)), "Unknown");
    });
}

TEST_F(VornHalCryptoTest, ARandomBufferAbove1024BytesStopsTheChip) {
    chip.boot([] {
        // 1025 bytes is one past the 1024 accepted earlier. A check fails and halts the chip
        // instead of returning a status, so the test boots directly and expects the halt.
        static std::uint8_t buffer[1025];
        vorn_hal_crypto_gen_random_buf(buffer, sizeof buffer);
    });
    chip.expect_halt("vorn_check failed");
}

}  // namespace
