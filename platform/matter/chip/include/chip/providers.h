// What the stack asks the platform about the device: the commissioning secrets, the product's
// identity, attestation. The platform port implements each and installs it before the server
// starts; the Set* calls take a provider that outlives the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_error.h"

namespace chip {
class PersistentStorageDelegate;
}

namespace chip::DeviceLayer {

class CommissionableDataProvider {
   public:
    virtual CHIP_ERROR GetSetupDiscriminator(std::uint16_t& discriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(std::uint16_t discriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(std::uint32_t& iterations) = 0;
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& salt) = 0;
    // `verifier_length` is the stored length, also when the buffer is too small.
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifier, std::size_t& verifier_length) = 0;
    virtual CHIP_ERROR GetSetupPasscode(std::uint32_t& passcode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(std::uint32_t passcode) = 0;

   protected:
    virtual ~CommissionableDataProvider() = default;
};

class DeviceInstanceInfoProvider {
   public:
    // Text getters write a zero-terminated text into `buffer`.
    virtual CHIP_ERROR GetVendorName(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetVendorId(std::uint16_t& vendor_id) = 0;
    virtual CHIP_ERROR GetProductName(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetProductId(std::uint16_t& product_id) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetProductURL(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetManufacturingDate(std::uint16_t& year, std::uint8_t& month, std::uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(std::uint16_t& version) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buffer, std::size_t size) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) = 0;

   protected:
    virtual ~DeviceInstanceInfoProvider() = default;
};

// Labels and locales; this device has no label clusters, so the stack only hands it the
// server's persistent storage.
class DeviceInfoProvider {
   public:
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

   protected:
    virtual ~DeviceInfoProvider() = default;
    PersistentStorageDelegate* mStorage = nullptr;
};

void SetCommissionableDataProvider(CommissionableDataProvider* provider);
CommissionableDataProvider* GetCommissionableDataProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);
DeviceInfoProvider* GetDeviceInfoProvider();

}  // namespace chip::DeviceLayer

namespace chip::Credentials {

class DeviceAttestationCredentialsProvider {
   public:
    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) = 0;
    // A raw 64-byte signature (r, s) over the message with the attestation key.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) = 0;

   protected:
    virtual ~DeviceAttestationCredentialsProvider() = default;
};

void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace chip::Credentials
