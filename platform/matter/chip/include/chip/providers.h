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

// Labels, locales and calendars of the Fixed Label, User Label and Localization clusters.
// User labels persist through the server's storage, which the platform hands over once the
// server runs; until then they are unavailable (MatterErrorIncorrectState).
class DeviceInfoProvider {
   public:
    static constexpr std::size_t kMaxLabelNameLength = 16;
    static constexpr std::size_t kMaxLabelValueLength = 16;

    struct LabelType {
        CharSpan label;
        CharSpan value;
    };

    // The Time Format Localization cluster's CalendarTypeEnum, as far as a platform names it.
    enum class CalendarType : std::uint8_t { kGregorian = 4 };

    // Walks a list; Next() is false past the end. The caller releases the iterator, which
    // frees it.
    template <typename T>
    class Iterator {
       public:
        virtual std::size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        virtual void Release() = 0;

       protected:
        virtual ~Iterator() = default;
    };
    using FixedLabelIterator = Iterator<LabelType>;
    using UserLabelIterator = Iterator<LabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarType>;

    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // The endpoint's user labels become `labels`, in order.
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, std::span<const LabelType> labels);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);
    CHIP_ERROR AppendUserLabel(EndpointId endpoint, const LabelType& label);

    // Null when no memory is left.
    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

   protected:
    virtual ~DeviceInfoProvider() = default;
    // An endpoint without labels has none stored: MatterErrorPersistedStorageValueNotFound.
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, std::size_t& length) = 0;
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, std::size_t length) = 0;
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, std::size_t index, const LabelType& label) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, std::size_t index) = 0;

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
