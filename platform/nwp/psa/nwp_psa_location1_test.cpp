// mbedTLS's PSA interface with the wrapped-key driver linked in: keys of location 1 are
// the processor's wrapped bytes and sign on its accelerator, every other key is mbedTLS's.
#include <gtest/gtest.h>
#include <psa/crypto.h>

#include <cstring>
#include <vector>

#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"
#include "sl_si91x_crypto.h"

namespace {

// The same IV wraps the key in SetUp and is given to the driver, so the driver signs with the IV
// that wrapped the key.
constexpr std::uint8_t kIv[SL_SI91X_WRAP_IV_SIZE] = {'p', 's', 'a', '-', 't', 'e', 's', 't',
                                                     '-', 'w', 'r', 'a', 'p', '-', 'i', 'v'};
// Location 1 in the bits above persistence, with persistence 0 (volatile): 1 << 8 = 0x100.
constexpr psa_key_lifetime_t kLocation1 = 0x100;
constexpr psa_algorithm_t kAlg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

psa_key_attributes_t key_pair(psa_key_lifetime_t lifetime,
                              psa_key_usage_t usage = PSA_KEY_USAGE_SIGN_MESSAGE) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_algorithm(&attributes, kAlg);
    psa_set_key_usage_flags(&attributes, usage);
    // Lifetime is set only when it differs from the default volatile one already in
    // PSA_KEY_ATTRIBUTES_INIT.
    if (lifetime != PSA_KEY_LIFETIME_VOLATILE) psa_set_key_lifetime(&attributes, lifetime);
    return attributes;
}

class NwpPsaLocation1 : public ::testing::Test {
   protected:
    // The simulated worlds are reset before psa_crypto_init. Each test then gets a fresh mbedTLS
    // key pair and the same private key wrapped, so signatures from either can be checked against
    // one public key.
    void SetUp() override {
        nwp_flash_world_reset();
        nwp_crypto_world_reset();
        nwp_sdk_world_set_up(true);
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
        ASSERT_EQ(sl_si91x_psa_set_wrap_iv(kIv), SL_STATUS_OK);
        // A plain key pair of mbedTLS's, and the same private key wrapped by the processor.
        psa_key_attributes_t attributes = key_pair(PSA_KEY_LIFETIME_VOLATILE, PSA_KEY_USAGE_EXPORT);
        psa_set_key_algorithm(&attributes, kAlg);
        ASSERT_EQ(psa_generate_key(&attributes, &plain), PSA_SUCCESS);
        std::size_t length = 0;
        ASSERT_EQ(psa_export_key(plain, private_key, sizeof private_key, &length), PSA_SUCCESS);
        // The 65-byte buffer fits the uncompressed form: a 0x04 byte, then x and y at 32 bytes
        // each.
        ASSERT_EQ(psa_export_public_key(plain, public_key, sizeof public_key, &length), PSA_SUCCESS);
        sl_si91x_wrap_config_t wrap{};
        wrap.key = private_key;
        wrap.key_size = sizeof private_key;
        std::memcpy(wrap.wrap_iv, kIv, sizeof kIv);
        std::uint32_t size = sizeof wrapped;
        ASSERT_EQ(sl_si91x_wrap(&wrap, wrapped, &size), SL_STATUS_OK);
        // Later tests pass 32 as the length, which the driver accepts only when it equals this
        // size.
        ASSERT_EQ(size, SL_SI91X_WRAPPED_KEY_SIZE);
    }
    void TearDown() override {
        // Only the plain key is destroyed here; each test destroys its own wrapped ids.
        psa_destroy_key(plain);
        nwp_sdk_world_follow_boot();
    }

    // Verifies with mbedTLS and the plain public key.
    psa_status_t verify(const std::uint8_t* message, std::size_t length, const std::uint8_t* signature,
                        std::size_t signature_length) {
        // Importing a fresh public key into mbedTLS for each check keeps verification independent
        // of the driver.
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
        psa_set_key_algorithm(&attributes, kAlg);
        psa_key_id_t id = 0;
        EXPECT_EQ(psa_import_key(&attributes, public_key, sizeof public_key, &id), PSA_SUCCESS);
        const psa_status_t status =
            psa_verify_message(id, kAlg, message, length, signature, signature_length);
        psa_destroy_key(id);
        return status;
    }

    psa_key_id_t plain = 0;
    std::uint8_t private_key[32] = {};
    std::uint8_t public_key[65] = {};
    std::uint8_t wrapped[64] = {};
};

TEST_F(NwpPsaLocation1, AWrappedKeySignsWhatThePlainPublicKeyVerifies) {
    psa_key_attributes_t attributes = key_pair(kLocation1);
    psa_key_id_t id = 0;
    ASSERT_EQ(psa_import_key(&attributes, wrapped, SL_SI91X_WRAPPED_KEY_SIZE, &id), PSA_SUCCESS);
    psa_key_attributes_t read = PSA_KEY_ATTRIBUTES_INIT;
    ASSERT_EQ(psa_get_key_attributes(id, &read), PSA_SUCCESS);
    // The location is read back through the wrapped get_key_attributes, not mbedTLS.
    EXPECT_EQ(PSA_KEY_LIFETIME_GET_LOCATION(psa_get_key_lifetime(&read)), 1u);

    const std::uint8_t message[] = "signed by the processor";
    std::uint8_t signature[PSA_SIGNATURE_MAX_SIZE] = {};
    std::size_t length = 0;
    ASSERT_EQ(psa_sign_message(id, kAlg, message, sizeof message, signature, sizeof signature, &length),
              PSA_SUCCESS);
    // 64 is raw r followed by s, converted from the accelerator's DER.
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(verify(message, sizeof message, signature, length), PSA_SUCCESS);
    // Byte 10 lies within r, so one flipped bit must make verification fail.
    signature[10] ^= 1;
    EXPECT_EQ(verify(message, sizeof message, signature, length), PSA_ERROR_INVALID_SIGNATURE);

    // Nothing but signatures leaves the processor.
    std::uint8_t out[65];
    EXPECT_EQ(psa_export_public_key(id, out, sizeof out, &length), PSA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(psa_sign_hash(id, kAlg, out, 32, signature, sizeof signature, &length),
              PSA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(psa_sign_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_384), message, sizeof message, signature,
                               sizeof signature, &length),
              PSA_ERROR_NOT_PERMITTED);
    EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    // After destroy the id matches no used slot, so mbedTLS receives an id it never issued.
    EXPECT_EQ(psa_sign_message(id, kAlg, message, sizeof message, signature, sizeof signature, &length),
              PSA_ERROR_INVALID_HANDLE);
}

TEST_F(NwpPsaLocation1, ImportsItCannotHoldAreRefused) {
    psa_key_id_t id = 0;
    psa_key_attributes_t attributes = key_pair(kLocation1);
    // 31 bytes passes the type checks and fails on length.
    EXPECT_EQ(psa_import_key(&attributes, wrapped, 31, &id), PSA_ERROR_INVALID_ARGUMENT);
    psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
    // Type is checked before length, so this fails on type alone.
    EXPECT_EQ(psa_import_key(&attributes, wrapped, 32, &id), PSA_ERROR_NOT_SUPPORTED);
    // Persistence 1, location 1: the wrapped location with a persistent lifetime, refused by the
    // volatility check.
    psa_key_attributes_t persistent = key_pair(PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(1, 1));
    psa_set_key_id(&persistent, 7);
    EXPECT_EQ(psa_import_key(&persistent, wrapped, 32, &id), PSA_ERROR_NOT_SUPPORTED);
    // The driver holds eight at once.
    std::vector<psa_key_id_t> ids(8);
    psa_key_attributes_t ok = key_pair(kLocation1);
    // Eight imports fill every slot, so the ninth finds none free; destroying all eight afterwards
    // empties the table again.
    for (auto& each : ids) ASSERT_EQ(psa_import_key(&ok, wrapped, 32, &each), PSA_SUCCESS);
    EXPECT_EQ(psa_import_key(&ok, wrapped, 32, &id), PSA_ERROR_INSUFFICIENT_MEMORY);
    for (auto each : ids) EXPECT_EQ(psa_destroy_key(each), PSA_SUCCESS);
}

TEST_F(NwpPsaLocation1, PlainKeysStayMbedtlss) {
    const std::uint8_t message[] = "signed by mbedTLS";
    std::uint8_t signature[PSA_SIGNATURE_MAX_SIZE] = {};
    std::size_t length = 0;
    // A volatile lifetime is location 0, so import and sign go on to mbedTLS.
    psa_key_attributes_t attributes = key_pair(PSA_KEY_LIFETIME_VOLATILE);
    psa_key_id_t id = 0;
    ASSERT_EQ(psa_import_key(&attributes, private_key, sizeof private_key, &id), PSA_SUCCESS);
    ASSERT_EQ(psa_sign_message(id, kAlg, message, sizeof message, signature, sizeof signature, &length),
              PSA_SUCCESS);
    EXPECT_EQ(verify(message, sizeof message, signature, length), PSA_SUCCESS);
    EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
}

TEST_F(NwpPsaLocation1, AFailingAcceleratorIsAHardwareFailure) {
    psa_key_attributes_t attributes = key_pair(kLocation1);
    psa_key_id_t id = 0;
    ASSERT_EQ(psa_import_key(&attributes, wrapped, 32, &id), PSA_SUCCESS);
    // From here the accelerator answers with a failure status, which must surface as
    // HARDWARE_FAILURE, not as a signature.
    nwp_crypto_world_fail(1);
    const std::uint8_t message[] = "m";
    // Exactly 64 bytes passes the size check, so the call reaches the accelerator.
    std::uint8_t signature[64];
    std::size_t length = 0;
    EXPECT_EQ(psa_sign_message(id, kAlg, message, sizeof message, signature, sizeof signature, &length),
              PSA_ERROR_HARDWARE_FAILURE);
    psa_destroy_key(id);
}

}  // namespace
