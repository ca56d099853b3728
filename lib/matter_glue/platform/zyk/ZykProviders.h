// The device's identity for the stack: every factory secret and identity record comes from
// the chip's key storage on each call (nothing cached); the certification declaration and
// the hardware version come from the host at start-up; the attestation key is used only
// through the chip's signing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceInfoProviderImpl.h"
#include "DiagnosticDataProviderImpl.h"
#include "chip/providers.h"
#include "crypto/vorn_hal_crypto_key.h"

namespace chip::DeviceLayer::ZYK {

// Copies a key-storage record (partition main) into `out`, whose size becomes the record's.
CHIP_ERROR LoadCryptoStorageKey(VornHalCryptoKeyType type, std::uint32_t id, MutableByteSpan& out);
// Signs with the 32-byte P-256 key of the record; a raw 64-byte (r, s) signature.
CHIP_ERROR SignWithECDSA256Key(VornHalCryptoKeyType type, std::uint32_t id, ByteSpan message,
                               MutableByteSpan& signature);
CHIP_ERROR TranslateCryptoStatus(VornHalCryptoStatus status);

class CommissionableDataProviderImpl final : public CommissionableDataProvider {
   public:
    CHIP_ERROR GetSetupDiscriminator(std::uint16_t& discriminator) override;
    CHIP_ERROR SetSetupDiscriminator(std::uint16_t) override { return MatterErrorNotImplemented; }
    CHIP_ERROR GetSpake2pIterationCount(std::uint32_t& iterations) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& salt) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifier, std::size_t& verifier_length) override;
    CHIP_ERROR GetSetupPasscode(std::uint32_t& passcode) override;
    CHIP_ERROR SetSetupPasscode(std::uint32_t) override { return MatterErrorNotImplemented; }
};

class DeviceInstanceInfoProviderImpl final : public DeviceInstanceInfoProvider {
   public:
    CHIP_ERROR GetVendorName(char* buffer, std::size_t size) override;
    CHIP_ERROR GetVendorId(std::uint16_t& vendor_id) override;
    CHIP_ERROR GetProductName(char* buffer, std::size_t size) override;
    CHIP_ERROR GetProductId(std::uint16_t& product_id) override;
    CHIP_ERROR GetPartNumber(char* buffer, std::size_t size) override;
    CHIP_ERROR GetProductURL(char* buffer, std::size_t size) override;
    CHIP_ERROR GetProductLabel(char* buffer, std::size_t size) override;
    CHIP_ERROR GetSerialNumber(char* buffer, std::size_t size) override;
    CHIP_ERROR GetManufacturingDate(std::uint16_t& year, std::uint8_t& month, std::uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(std::uint16_t& version) override;
    CHIP_ERROR GetHardwareVersionString(char* buffer, std::size_t size) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) override;

    // From the host's Initialization frame; up to 19 characters of the text are kept.
    void SetHardwareVersion(std::uint16_t number, const char* text);

   private:
    std::uint16_t m_hw_version = 0;
    char m_hw_version_str[20] = {};
};

CommissionableDataProviderImpl& GetCommissionableDataProvider();
DeviceInstanceInfoProviderImpl& GetDeviceInstanceInfoProvider();
DeviceInfoProviderImpl& GetDeviceInfoProvider();

}  // namespace chip::DeviceLayer::ZYK

namespace chip::Credentials::ZYK {

class ZYKDACProvider final : public DeviceAttestationCredentialsProvider {
   public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) override;
    CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) override;

    // Once per boot, from the host's data; a size of 0 stores nothing.
    void SetCertificationDeclaration(const std::uint8_t* data, std::size_t size);

   private:
    std::uint8_t* m_cd_buffer = nullptr;
    std::size_t m_cd_size = 0;
};

ZYKDACProvider& GetDeviceAttestationCredentialsProvider();

}  // namespace chip::Credentials::ZYK
