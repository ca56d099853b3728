// Matter operational certificates: the compact TLV form the protocol carries, its exact
// X.509 DER equivalent (which the signature covers), and the checks a chain must pass.
// Only the Matter profile is accepted: v3, ECDSA with SHA-256, P-256 keys, the extensions
// Matter defines (others kept as raw DER), at most kMatterDnMaxAttributes names per DN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_credentials_error.h"
#include "matter/matter_error.h"
#include "matter/matter_p256.h"

inline constexpr std::size_t kMatterCertificateMaxTlvLength = 400;
inline constexpr std::size_t kMatterCertificateMaxDerLength = 600;
inline constexpr std::size_t kMatterDnMaxAttributes = 5;
inline constexpr std::size_t kMatterDnMaxStringLength = 64;
inline constexpr std::size_t kMatterSerialMaxLength = 20;
inline constexpr std::size_t kMatterKeyIdentifierLength = 20;
inline constexpr std::size_t kMatterFutureExtensionsMax = 2;
inline constexpr std::size_t kMatterFutureExtensionMaxLength = 64;
inline constexpr std::size_t kMatterMaxCatsPerCertificate = 3;

// DN attribute types, by their TLV tag. Tags 1-16 are X.520 strings (UTF8String in DER, or
// PrintableString with kMatterDnPrintableFlag); 17-22 are Matter's own 64-bit (CAT: 32-bit)
// identifiers, written in DER as upper-case hex text.
enum MatterDnAttribute : std::uint8_t {
    MatterDnAttributeCommonName = 1,
    MatterDnAttributeSurname = 2,
    MatterDnAttributeSerialNumber = 3,
    MatterDnAttributeCountryName = 4,
    MatterDnAttributeLocalityName = 5,
    MatterDnAttributeStateOrProvinceName = 6,
    MatterDnAttributeOrganizationName = 7,
    MatterDnAttributeOrganizationalUnitName = 8,
    MatterDnAttributeTitle = 9,
    MatterDnAttributeName = 10,
    MatterDnAttributeGivenName = 11,
    MatterDnAttributeInitials = 12,
    MatterDnAttributeGenerationQualifier = 13,
    MatterDnAttributeDnQualifier = 14,
    MatterDnAttributePseudonym = 15,
    MatterDnAttributeDomainComponent = 16,
    MatterDnAttributeNodeId = 17,
    MatterDnAttributeFirmwareSigningId = 18,
    MatterDnAttributeIcacId = 19,
    MatterDnAttributeRcacId = 20,
    MatterDnAttributeFabricId = 21,
    MatterDnAttributeNocCat = 22,
};
inline constexpr std::uint8_t kMatterDnPrintableFlag = 0x80;

struct MatterDnEntry {
    std::uint8_t type = 0;                     // MatterDnAttribute, possibly | kMatterDnPrintableFlag
    std::uint64_t number = 0;                  // Matter identifiers
    char text[kMatterDnMaxStringLength] = {};  // X.520 strings, not terminated
    std::uint8_t text_length = 0;
};

struct MatterDn {
    MatterDnEntry entries[kMatterDnMaxAttributes];
    std::uint8_t count = 0;

    // The value of the first Matter identifier of `type`; false when absent.
    bool find(MatterDnAttribute type, std::uint64_t& value) const;
    bool operator==(const MatterDn& other) const;
};

// Key usage bits as Matter numbers them (bit i is X.509's KeyUsage bit i).
enum MatterKeyUsage : std::uint16_t {
    MatterKeyUsageDigitalSignature = 0x0001,
    MatterKeyUsageNonRepudiation = 0x0002,
    MatterKeyUsageKeyEncipherment = 0x0004,
    MatterKeyUsageDataEncipherment = 0x0008,
    MatterKeyUsageKeyAgreement = 0x0010,
    MatterKeyUsageKeyCertSign = 0x0020,
    MatterKeyUsageCrlSign = 0x0040,
    MatterKeyUsageEncipherOnly = 0x0080,
    MatterKeyUsageDecipherOnly = 0x0100,
};

// Extended key usage purposes, as bits (1 << Matter's purpose id).
enum MatterKeyPurpose : std::uint8_t {
    MatterKeyPurposeServerAuth = 1,
    MatterKeyPurposeClientAuth = 2,
    MatterKeyPurposeCodeSigning = 3,
    MatterKeyPurposeEmailProtection = 4,
    MatterKeyPurposeTimeStamping = 5,
    MatterKeyPurposeOcspSigning = 6,
};

struct MatterFutureExtension {
    std::uint8_t der[kMatterFutureExtensionMaxLength] = {};  // the whole Extension
    std::uint8_t length = 0;
};

struct MatterCertificate {
    std::uint8_t serial[kMatterSerialMaxLength] = {};
    std::uint8_t serial_length = 0;
    MatterDn issuer;
    std::uint32_t not_before = 0;  // seconds since 2000-01-01 00:00:00 UTC
    std::uint32_t not_after = 0;   // same; 0 = no well-defined expiry
    MatterDn subject;
    std::uint8_t public_key[kMatterP256PublicKeyLength] = {};

    bool has_basic_constraints = false;
    bool is_ca = false;
    bool has_path_length = false;
    std::uint8_t path_length = 0;
    bool has_key_usage = false;
    std::uint16_t key_usage = 0;
    bool has_extended_key_usage = false;
    std::uint8_t key_purposes[6] = {};  // in order
    std::uint8_t key_purpose_count = 0;
    bool has_subject_key_id = false;
    std::uint8_t subject_key_id[kMatterKeyIdentifierLength] = {};
    bool has_authority_key_id = false;
    std::uint8_t authority_key_id[kMatterKeyIdentifierLength] = {};
    MatterFutureExtension future_extensions[kMatterFutureExtensionsMax];
    std::uint8_t future_extension_count = 0;
    // The extensions in the order the certificate lists them (1-6 as in TLV).
    std::uint8_t extension_order[5 + kMatterFutureExtensionsMax] = {};
    std::uint8_t extension_count = 0;

    std::uint8_t signature[kMatterP256SignatureLength] = {};

    bool has_purpose(MatterKeyPurpose purpose) const;
};

// TLV form → structure, checking the profile (algorithms, curve, key on the curve).
MatterError matter_certificate_decode(std::span<const std::uint8_t> tlv, MatterCertificate& certificate);
// Structure → TLV form.
MatterError matter_certificate_encode(const MatterCertificate& certificate, std::span<std::uint8_t> out,
                                      std::size_t& length);

// The DER TBSCertificate the signature covers, and the whole DER certificate.
MatterError matter_certificate_tbs_der(const MatterCertificate& certificate, std::span<std::uint8_t> out,
                                       std::size_t& length);
MatterError matter_certificate_to_der(const MatterCertificate& certificate, std::span<std::uint8_t> out,
                                      std::size_t& length);
// DER → structure; refuses anything the TLV form cannot carry exactly.
MatterError matter_certificate_from_der(std::span<const std::uint8_t> der, MatterCertificate& certificate);

// Conversions in one step.
MatterError matter_certificate_tlv_to_der(std::span<const std::uint8_t> tlv, std::span<std::uint8_t> out,
                                          std::size_t& length);
MatterError matter_certificate_der_to_tlv(std::span<const std::uint8_t> der, std::span<std::uint8_t> out,
                                          std::size_t& length);

// The certificate's signature by the holder of `issuer_public_key`.
bool matter_certificate_signed_by(const MatterCertificate& certificate,
                                  const std::uint8_t issuer_public_key[kMatterP256PublicKeyLength]);

// What a valid operational chain tells about its leaf.
struct MatterChainInfo {
    std::uint64_t node_id = 0;
    std::uint64_t fabric_id = 0;
    std::uint32_t cats[kMatterMaxCatsPerCertificate] = {};
};

// Validates root → (ICAC) → NOC: roles and key usages of each, issuer names and key ids,
// every signature (the root's own included), fabric ids that agree, an operational node id,
// and the validity periods at `now` (seconds since 2000; 0 when the time is unknown, which
// skips that check). `icac` may be empty.
MatterError matter_certificate_chain_verify(std::span<const std::uint8_t> rcac,
                                            std::span<const std::uint8_t> icac,
                                            std::span<const std::uint8_t> noc, std::uint32_t now,
                                            MatterChainInfo& info);
