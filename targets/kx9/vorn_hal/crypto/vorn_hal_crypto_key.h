// The key object every crypto and key-store call exchanges, its types and flags, and
// the status of every crypto and storage call.
#pragma once

#include <cstdint>

constexpr std::uint16_t kVornHalCryptoKeyMaxLength = 996;

enum VornHalCryptoKeyType : std::uint32_t {
    VornHalCryptoKeyTypeAes128 = 0,
    VornHalCryptoKeyTypeAes192 = 1,
    VornHalCryptoKeyTypeAes256 = 2,
    VornHalCryptoKeyTypeHmacSha1 = 3,
    VornHalCryptoKeyTypeHmacSha256 = 4,
    VornHalCryptoKeyTypeHmacSha384 = 5,
    VornHalCryptoKeyTypeHmacSha512 = 6,
    VornHalCryptoKeyTypeEcdsaPriv224 = 7,
    VornHalCryptoKeyTypeEcdsaPriv256 = 8,
    VornHalCryptoKeyTypeEcdsaPub224 = 9,
    VornHalCryptoKeyTypeEcdsaPub256 = 10,
    VornHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    VornHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    VornHalCryptoKeyTypeMatterAttestation = 13,
    VornHalCryptoKeyTypeMatterSetup = 14,
    VornHalCryptoKeyTypeMatterDeviceInfo = 15,
};

enum VornHalCryptoKeyFlag : std::uint32_t {
    VornHalCryptoKeyFlagNone = 0,
    VornHalCryptoKeyFlagWrap = 1,  // the data is a key wrapped by the chip
};

struct VornHalCryptoKey {
    VornHalCryptoKeyType type;
    VornHalCryptoKeyFlag flags;
    std::uint16_t length;
    std::uint8_t data[kVornHalCryptoKeyMaxLength];
};

enum VornHalCryptoStatus : std::uint8_t {
    VornHalCryptoStatusOk = 0,
    VornHalCryptoStatusFail = 1,
    VornHalCryptoStatusFailWrite = 2,
    VornHalCryptoStatusStorageFull = 3,
    VornHalCryptoStatusDuplicate = 4,
    VornHalCryptoStatusNotFound = 5,
    VornHalCryptoStatusErrorCrc = 6,
    VornHalCryptoStatusUnavailable = 7,
    VornHalCryptoStatusInvalidParameter = 8,
    VornHalCryptoStatusDriverError = 9,
    VornHalCryptoStatusErrorAccess = 10,
};
