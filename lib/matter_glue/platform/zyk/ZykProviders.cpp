/*
 * Reads Matter setup data, device information and attestation material from the HAL crypto
 * storage's main partition, addressed by record type and id, and turns HAL statuses into CHIP
 * errors. Numbers are stored little-endian, and text is terminated inside the caller's buffer.
 * Signing reads the stored P-256 private key, signs with SHA-256 and converts the DER signature to
 * the 64-byte raw form. The hardware version and certification declaration are instead set in
 * memory by callers. Each provider is a function-local static.
 */
#include "ZykProviders.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "crypto/vorn_hal_crypto.h"
#include "crypto/vorn_hal_crypto_storage.h"

namespace chip::DeviceLayer::ZYK {

namespace {
constexpr const char* kTag = "Matter";

// Record ids within VornHalCryptoKeyTypeMatterSetup.
enum SetupId : std::uint32_t { kSalt = 0, kVerifier = 1, kIterations = 2, kDiscriminator = 3, kPasscode = 4 };
// Record ids within VornHalCryptoKeyTypeMatterDeviceInfo.
enum InfoId : std::uint32_t {
    kVendorId = 0, kProductId = 1, kVendorName = 2, kProductName = 3, kPartNumber = 4,
    kProductUrl = 5, kProductLabel = 6, kSerialNumber = 7, kManufacturingDate = 8,
};

// A fixed-size number record, little-endian; a longer record is buffer-too-small.
template <typename T>
CHIP_ERROR load_number(VornHalCryptoKeyType type, std::uint32_t id, T& value) {
    std::uint8_t bytes[sizeof(T)] = {};
    MutableByteSpan span(bytes, sizeof bytes);
    const CHIP_ERROR error = LoadCryptoStorageKey(type, id, span);
    if (error != MatterErrorOk) return error;
    T v = 0;
    // Builds the value from the last byte down: for a u16, the bytes 0x34 0x12 give 0x1234. A
    // shorter record uses only the bytes it has (one byte 0x05 gives 5), and an empty record gives
    // 0.
    for (std::size_t i = span.size(); i > 0; i--) v = static_cast<T>((v << 8) | bytes[i - 1]);
    value = v;
    return MatterErrorOk;
}

// A text record copied byte for byte, then terminated within the caller's buffer.
CHIP_ERROR load_text(std::uint32_t id, char* buffer, std::size_t size) {
    // One byte is kept for the terminator, so the record may use at most size - 1 bytes.
    if (size == 0) return MatterErrorBufferTooSmall;
    MutableByteSpan span(reinterpret_cast<std::uint8_t*>(buffer), size - 1);
    const CHIP_ERROR error = LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterDeviceInfo, id, span);
    // On any error, including BufferTooSmall, the buffer is left as an empty string.
    buffer[error == MatterErrorOk ? span.size() : 0] = '\0';
    return error;
}

// DER ECDSA-Sig-Value (SEQUENCE { INTEGER r, INTEGER s }) to the raw 64-byte form.
bool der_to_raw(const std::uint8_t* der, std::size_t length, std::uint8_t raw[64]) {
    std::size_t at = 0;
    // 8 bytes is the smallest well-formed input: 30 len 02 01 r 02 01 s.
    if (length < 8 || der[at++] != 0x30) return false;
    std::size_t seq = der[at++];
    // Of the long length forms, only 0x81 with one length byte is accepted.
    if (seq & 0x80) {
        if (seq != 0x81 || at >= length) return false;
        seq = der[at++];
    }
    // The sequence must cover exactly the rest of the input.
    if (at + seq != length) return false;
    for (int part = 0; part < 2; part++) {
        if (at + 2 > length || der[at++] != 0x02) return false;
        std::size_t n = der[at++];
        if (n == 0 || at + n > length) return false;
        const std::uint8_t* p = der + at;
        at += n;
        // Leading zero bytes, such as the 0x00 that makes a 33-byte positive integer, are dropped
        // down to 32 bytes.
        while (n > 32 && *p == 0) {
            p++;
            n--;
        }
        if (n > 32) return false;
        // Shorter integers are left-padded: a 31-byte r gets one zero byte in front.
        std::memset(raw + part * 32, 0, 32 - n);
        std::memcpy(raw + part * 32 + (32 - n), p, n);
    }
    // Trailing bytes after s are rejected.
    return at == length;
}
}  // namespace

// Fail and Unavailable both become PersistedStorageFailed; statuses not listed become Internal.
CHIP_ERROR TranslateCryptoStatus(VornHalCryptoStatus status) {
    switch (status) {
        case VornHalCryptoStatusOk: return MatterErrorOk;
        case VornHalCryptoStatusFail:
        case VornHalCryptoStatusUnavailable: return MatterErrorPersistedStorageFailed;
        case VornHalCryptoStatusFailWrite: return MatterErrorWriteFailed;
        case VornHalCryptoStatusStorageFull: return MatterErrorNoMemory;
        case VornHalCryptoStatusDuplicate: return MatterErrorDuplicateKeyId;
        case VornHalCryptoStatusNotFound: return MatterErrorPersistedStorageValueNotFound;
        case VornHalCryptoStatusErrorCrc: return MatterErrorIntegrityCheckFailed;
        case VornHalCryptoStatusInvalidParameter: return MatterErrorInvalidArgument;
        default: return MatterErrorInternal;
    }
}

CHIP_ERROR LoadCryptoStorageKey(VornHalCryptoKeyType type, std::uint32_t id, MutableByteSpan& out) {
    VornHalCryptoKey* key = nullptr;
    const VornHalCryptoStatus status = vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, type, id);
    CHIP_ERROR error = TranslateCryptoStatus(status);
    if (error == MatterErrorOk) {
        // When the buffer is too small, nothing is copied.
        if (out.size() < key->length) {
            error = MatterErrorBufferTooSmall;
        } else {
            std::memcpy(out.data(), key->data, key->length);
        }
        // The span is set to the record's length in both cases, so on BufferTooSmall the caller
        // learns the size it needs.
        out = MutableByteSpan(out.data(), key->length);
    }
    // The key is freed whenever the HAL returned one, even on a failure status.
    if (key != nullptr) vorn_hal_crypto_key_free(key);
    return error;
}

CHIP_ERROR SignWithECDSA256Key(VornHalCryptoKeyType type, std::uint32_t id, ByteSpan message,
                               MutableByteSpan& signature) {
    // The buffer size is checked before the key is read.
    if (signature.size() < 64) return MatterErrorBufferTooSmall;
    VornHalCryptoKey* key = nullptr;
    CHIP_ERROR error = TranslateCryptoStatus(vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, type, id));
    if (error != MatterErrorOk) {
        if (key != nullptr) vorn_hal_crypto_key_free(key);
        return error;
    }
    // A P-256 private key must be exactly 32 bytes.
    if (key->length != 32) {
        vorn_log_print_format(VornLogLevelError, kTag, "Wrong ECDSA-256 private key length");
        vorn_hal_crypto_key_free(key);
        return MatterErrorInvalidMessageLength;
    }
    // The record is read under its storage type and retyped as a P-256 private key before signing
    // starts.
    key->type = VornHalCryptoKeyTypeEcdsaPriv256;
    if (!vorn_hal_crypto_key_is_wrapped(key))
        vorn_log_print_format(VornLogLevelDebug, kTag, "WARNING: Using unwrapped private key");
    VornHalCryptoEcdsaSign* sign = nullptr;
    // A DER P-256 signature is at most 72 bytes.
    std::uint8_t der[72];
    std::size_t der_length = sizeof der;
    VornHalCryptoStatus status = vorn_hal_crypto_ecdsa_sign_init(&sign, VornHalCryptoShaModeSha256, key);
    if (status == VornHalCryptoStatusOk)
        status = vorn_hal_crypto_ecdsa_sign(sign, message.data(), message.size(), der, &der_length);
    // The sign context and the key are both freed before the status is checked, on every path.
    if (sign != nullptr) vorn_hal_crypto_ecdsa_sign_deinit(sign);
    vorn_hal_crypto_key_free(key);
    if (status != VornHalCryptoStatusOk) {
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to sign message with device private key");
        return TranslateCryptoStatus(status);
    }
    // Input that does not parse as a DER signature is reported as Internal.
    if (!der_to_raw(der, der_length, signature.data())) return MatterErrorInternal;
    signature.reduce_size(64);
    return MatterErrorOk;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(std::uint16_t& discriminator) {
    return load_number(VornHalCryptoKeyTypeMatterSetup, kDiscriminator, discriminator);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(std::uint32_t& iterations) {
    return load_number(VornHalCryptoKeyTypeMatterSetup, kIterations, iterations);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& salt) {
    return LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterSetup, kSalt, salt);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifier, std::size_t& verifier_length) {
    const CHIP_ERROR error = LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterSetup, kVerifier, verifier);
    // Copies the span size after the load; on BufferTooSmall that is the record's length.
    verifier_length = verifier.size();
    return error;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(std::uint32_t& passcode) {
    return load_number(VornHalCryptoKeyTypeMatterSetup, kPasscode, passcode);
}

// The text accessors differ only in the DeviceInfo record id they pass to load_text.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buffer, std::size_t size) { return load_text(kVendorName, buffer, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buffer, std::size_t size) { return load_text(kProductName, buffer, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buffer, std::size_t size) { return load_text(kPartNumber, buffer, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buffer, std::size_t size) { return load_text(kProductUrl, buffer, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buffer, std::size_t size) { return load_text(kProductLabel, buffer, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buffer, std::size_t size) { return load_text(kSerialNumber, buffer, size); }

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(std::uint16_t& vendor_id) {
    return load_number(VornHalCryptoKeyTypeMatterDeviceInfo, kVendorId, vendor_id);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(std::uint16_t& product_id) {
    return load_number(VornHalCryptoKeyTypeMatterDeviceInfo, kProductId, product_id);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(std::uint16_t& year, std::uint8_t& month,
                                                                std::uint8_t& day) {
    std::uint8_t bytes[4] = {};
    MutableByteSpan span(bytes, sizeof bytes);
    const CHIP_ERROR error = LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterDeviceInfo, kManufacturingDate, span);
    if (error != MatterErrorOk) return error;
    // The record must be exactly 4 bytes: year little-endian, then month and day. For example,
    // 0x34 0x12 gives year 0x1234. A longer record has already failed as BufferTooSmall.
    if (span.size() != 4) return MatterErrorInvalidArgument;
    year = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    month = bytes[2];
    day = bytes[3];
    return MatterErrorOk;
}

// text must not be null. strncpy stops one byte short, so the zeroed last byte always terminates.
// An empty text makes both getters report IncorrectState.
void DeviceInstanceInfoProviderImpl::SetHardwareVersion(std::uint16_t number, const char* text) {
    m_hw_version = number;
    std::memset(m_hw_version_str, 0, sizeof m_hw_version_str);
    std::strncpy(m_hw_version_str, text, sizeof m_hw_version_str - 1);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(std::uint16_t& version) {
    if (m_hw_version_str[0] == '\0') return MatterErrorIncorrectState;
    version = m_hw_version;
    return MatterErrorOk;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buffer, std::size_t size) {
    if (m_hw_version_str[0] == '\0') return MatterErrorIncorrectState;
    if (size == 0) return MatterErrorBufferTooSmall;
    // A buffer that is too short truncates the string and still returns Ok.
    std::strncpy(buffer, m_hw_version_str, size - 1);
    buffer[size - 1] = '\0';
    return MatterErrorOk;
}

// Reports an empty unique id with success.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) {
    unique_id.reduce_size(0);
    return MatterErrorOk;
}

// Each provider is created on the first call and shared afterwards.
CommissionableDataProviderImpl& GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl provider;
    return provider;
}

DeviceInstanceInfoProviderImpl& GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl provider;
    return provider;
}

DeviceInfoProviderImpl& GetDeviceInfoProvider() {
    static DeviceInfoProviderImpl provider;
    return provider;
}

}  // namespace chip::DeviceLayer::ZYK

namespace chip::Credentials::ZYK {

using DeviceLayer::ZYK::LoadCryptoStorageKey;

CHIP_ERROR ZYKDACProvider::GetCertificationDeclaration(MutableByteSpan& out) {
    // Reports CertNotFound until SetCertificationDeclaration has stored data, and also after a
    // call with size 0.
    if (m_cd_buffer == nullptr) return MatterErrorCertNotFound;
    if (out.size() < m_cd_size) return MatterErrorBufferTooSmall;
    std::memcpy(out.data(), m_cd_buffer, m_cd_size);
    out.reduce_size(m_cd_size);
    return MatterErrorOk;
}

// Reports empty firmware information.
CHIP_ERROR ZYKDACProvider::GetFirmwareInformation(MutableByteSpan& out) {
    out.reduce_size(0);
    return MatterErrorOk;
}

CHIP_ERROR ZYKDACProvider::GetDeviceAttestationCert(MutableByteSpan& out) {
    // Attestation record ids: 1 is the DAC certificate, 2 the PAI certificate, and 0 the private
    // key used for signing.
    return LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterAttestation, 1, out);
}

CHIP_ERROR ZYKDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out) {
    return LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterAttestation, 2, out);
}

CHIP_ERROR ZYKDACProvider::SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) {
    return DeviceLayer::ZYK::SignWithECDSA256Key(VornHalCryptoKeyTypeMatterAttestation, 0, message, signature);
}

// Meant to be called once: the second vorn_check fails if a declaration is already stored. The
// data is copied into a heap buffer.
void ZYKDACProvider::SetCertificationDeclaration(const std::uint8_t* data, std::size_t size) {
    vorn_check(data != nullptr);
    vorn_check(m_cd_buffer == nullptr);
    // A size of 0 stores nothing, so GetCertificationDeclaration keeps reporting CertNotFound.
    if (size == 0) return;
    m_cd_buffer = static_cast<std::uint8_t*>(std::malloc(size));
    vorn_check(m_cd_buffer != nullptr);
    std::memcpy(m_cd_buffer, data, size);
    m_cd_size = size;
}

ZYKDACProvider& GetDeviceAttestationCredentialsProvider() {
    static ZYKDACProvider provider;
    return provider;
}

}  // namespace chip::Credentials::ZYK
