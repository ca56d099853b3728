/*
 * Checks the key store's main partition in two ways. One pass over all stored keys counts how
 * often each expected (type, id) pair appears, and every pair must appear exactly once. Then each
 * listed AES-256 key encrypts one zero block in ECB mode and must give its listed ciphertext. The
 * key check reports every problem before answering, while the AES check stops at the first key
 * that fails, and the enclave result passes only when both checks pass.
 */
#include "crypto_backup_verify.h"

#include <array>
#include <cstring>

#include "core/log.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "CryptoBackupVerify";
constexpr std::size_t kAesBlockSize = 16;

// One expected record, matched on both its type and its id. The same id can appear under several
// types; for example, 0x11 appears under four types.
struct CryptoBackupVerifyKeySetup {
    VornHalCryptoKeyType type;
    std::uint32_t key_id;
};

// An AES-256 key id in the main partition, with the ciphertext its key must give for the all-zero
// input block.
struct CryptoBackupVerifyAesSetup {
    std::uint32_t key_id;
    std::uint8_t expected_output[kAesBlockSize];
};

constexpr std::array<CryptoBackupVerifyKeySetup, 36> crypto_backup_verify_key_setups{{
    {VornHalCryptoKeyTypeAes256, 0x5},
    {VornHalCryptoKeyTypeAes256, 0x6},
    {VornHalCryptoKeyTypeEcdsaPriv256, 0x0},
    {VornHalCryptoKeyTypeEcdsaPriv256, 0x1},
    {VornHalCryptoKeyTypeEcdsaPriv256, 0x2},
    {VornHalCryptoKeyTypeEcdsaPriv256, 0x11},
    {VornHalCryptoKeyTypeEcdsaPub256, 0x11},
    {VornHalCryptoKeyTypeCsrDerEcdsa256, 0x11},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x0},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x1},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x2},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x3},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x4},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x10},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x11},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x14},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x15},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x16},
    {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x17},
    {VornHalCryptoKeyTypeMatterAttestation, 0x0},
    {VornHalCryptoKeyTypeMatterAttestation, 0x1},
    {VornHalCryptoKeyTypeMatterAttestation, 0x2},
    {VornHalCryptoKeyTypeMatterSetup, 0x0},
    {VornHalCryptoKeyTypeMatterSetup, 0x1},
    {VornHalCryptoKeyTypeMatterSetup, 0x2},
    {VornHalCryptoKeyTypeMatterSetup, 0x3},
    {VornHalCryptoKeyTypeMatterSetup, 0x4},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x0},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x1},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x2},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x3},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x4},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x5},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x6},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x7},
    {VornHalCryptoKeyTypeMatterDeviceInfo, 0x8},
}};

// Chosen: the check values of this product's development chips, whose AES-256 key n is
// 32 bytes of 0xA0 + n. Only the ciphertexts live here, never the keys.
constexpr std::array<CryptoBackupVerifyAesSetup, 5> crypto_backup_verify_aes_setups{{
    {0, {0xf0, 0x89, 0x05, 0x8e, 0xed, 0xd1, 0x82, 0x13, 0x29, 0xc9, 0x8f, 0xb2, 0x48, 0x5a, 0x52, 0x96}},
    {1, {0x46, 0x30, 0x4a, 0xd1, 0x25, 0x68, 0xb3, 0x65, 0xc4, 0x44, 0xce, 0x31, 0xe9, 0xd2, 0xf9, 0xdb}},
    {2, {0xec, 0x38, 0x2d, 0x61, 0xab, 0x2a, 0x96, 0xee, 0xca, 0x3b, 0x06, 0xb0, 0xeb, 0xe5, 0x39, 0xab}},
    {3, {0x97, 0xda, 0x87, 0x06, 0x47, 0x95, 0x60, 0x87, 0x81, 0xfd, 0xb7, 0x4c, 0x0f, 0x29, 0x40, 0x86}},
    {4, {0xb9, 0x6c, 0x65, 0x6c, 0x80, 0x00, 0x1b, 0x78, 0xd6, 0x20, 0xaf, 0x7c, 0xa3, 0x71, 0xed, 0xae}},
}};

// The single plaintext block that every AES row encrypts: 16 zero bytes.
constexpr std::uint8_t crypto_backup_verify_aes_input[kAesBlockSize] = {};

// Reads the key, makes an ECB handle, encrypts the zero block and compares all 16 bytes. Each
// failing stage logs its own message, and the handle is released before the key it was made from
// on every path that obtained them.
bool crypto_backup_verify_aes_row(const CryptoBackupVerifyAesSetup& row) {
    const unsigned long id = row.key_id;
    VornHalCryptoKey* key = nullptr;
    if (vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, VornHalCryptoKeyTypeAes256,
                                     row.key_id) != VornHalCryptoStatusOk) {
        VORN_LOG_E(kTag, "AES key 0x%02lX read failed.", id);
        return false;
    }
    bool ok = false;
    VornHalCryptoAes* aes = nullptr;
    if (vorn_hal_crypto_aes_init(&aes, VornHalCryptoAesModeECB, key) != VornHalCryptoStatusOk) {
        VORN_LOG_E(kTag, "AES key 0x%02lX init failed.", id);
    } else {
        std::uint8_t output[kAesBlockSize] = {};
        if (vorn_hal_crypto_aes_encrypt(aes, crypto_backup_verify_aes_input, output, kAesBlockSize,
                                        nullptr) != VornHalCryptoStatusOk) {
            VORN_LOG_E(kTag, "AES key 0x%02lX encrypt failed.", id);
        } else if (std::memcmp(output, row.expected_output, kAesBlockSize) != 0) {
            VORN_LOG_E(kTag, "AES key 0x%02lX ciphertext mismatch.", id);
        } else {
            ok = true;
        }
        vorn_hal_crypto_aes_deinit(aes);
    }
    vorn_hal_crypto_key_free(key);
    return ok;
}

}  // namespace

bool crypto_backup_verify_keys(void) {
    // One counter per expected row, indexed like the table, so each row's count is how many stored
    // keys matched it.
    std::array<std::uint32_t, crypto_backup_verify_key_setups.size()> counts{};
    VornHalCryptoKeyIter iter;
    vorn_hal_crypto_key_iter_init(&iter, VornHalCryptoPartitionMain);
    for (;;) {
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoKeySlot slot{};
        // Any non-Ok status ends the scan, whether it marks the end of the partition or a failed
        // read. The key is freed only for entries that were returned.
        if (vorn_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot) != VornHalCryptoStatusOk) break;
        for (std::size_t i = 0; i < counts.size(); i++) {
            if (slot.header.type == crypto_backup_verify_key_setups[i].type &&
                slot.header.id == crypto_backup_verify_key_setups[i].key_id) {
                counts[i]++;
            }
        }
        vorn_hal_crypto_key_free(key);
    }
    bool ok = true;
    for (std::size_t i = 0; i < counts.size(); i++) {
        const auto& row = crypto_backup_verify_key_setups[i];
        // A count of zero means the key is missing and more than one means duplicates; for
        // example, a count of 3 logs 2 duplicates. Only a count of exactly 1 leaves ok set.
        if (counts[i] == 0) {
            VORN_LOG_E(kTag, "Key 0x%02lX of type 0x%02X is missing.", static_cast<unsigned long>(row.key_id),
                       static_cast<unsigned>(row.type));
            ok = false;
        } else if (counts[i] > 1) {
            VORN_LOG_E(kTag, "Key 0x%02lX of type 0x%02X has %hhu duplicates.",
                       static_cast<unsigned long>(row.key_id), static_cast<unsigned>(row.type),
                       static_cast<unsigned char>(counts[i] - 1));
            ok = false;
        }
    }
    return ok;
}

bool crypto_backup_verify_aes(void) {
    // Stops at the first failing row, so later keys are not tried once one has failed.
    for (const auto& row : crypto_backup_verify_aes_setups) {
        if (!crypto_backup_verify_aes_row(row)) return false;
    }
    return true;
}

bool crypto_backup_verify_enclave(void) {
    // Both checks run, as the report's reader wants every missing key in the log.
    const bool keys = crypto_backup_verify_keys();
    return crypto_backup_verify_aes() && keys;
}
