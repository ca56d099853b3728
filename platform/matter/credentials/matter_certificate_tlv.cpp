// The Matter TLV form of certificates, both ways.
#include <cstring>

#include "matter/matter_certificate.h"
#include "matter/matter_tlv.h"

namespace {

// Context tag numbers of the top-level certificate elements. Decode expects them in exactly this
// ascending order, and encode writes them in the same order.
enum CertificateTag : std::uint8_t {
    CertificateTagSerialNumber = 1,
    CertificateTagSignatureAlgorithm = 2,
    CertificateTagIssuer = 3,
    CertificateTagNotBefore = 4,
    CertificateTagNotAfter = 5,
    CertificateTagSubject = 6,
    CertificateTagPublicKeyAlgorithm = 7,
    CertificateTagEllipticCurve = 8,
    CertificateTagPublicKey = 9,
    CertificateTagExtensions = 10,
    CertificateTagSignature = 11,
};

// Context tag numbers inside the extensions list. Each of tags 1 to 5 may appear at most once per
// certificate, while ExtensionTagFuture may repeat. Any other number makes read_extension fail.
enum ExtensionTag : std::uint8_t {
    ExtensionTagBasicConstraints = 1,
    ExtensionTagKeyUsage = 2,
    ExtensionTagExtendedKeyUsage = 3,
    ExtensionTagSubjectKeyId = 4,
    ExtensionTagAuthorityKeyId = 5,
    ExtensionTagFuture = 6,
};

// Context tags inside the basic-constraints structure. The boolean must come first; the path
// length is optional and may only follow it.
constexpr std::uint8_t kBasicConstraintsTagIsCa = 1;
constexpr std::uint8_t kBasicConstraintsTagPathLength = 2;

// The only algorithms of the profile.
constexpr std::uint8_t kSignatureAlgorithmEcdsaSha256 = 1;
constexpr std::uint8_t kPublicKeyAlgorithmEc = 1;
constexpr std::uint8_t kEllipticCurvePrime256v1 = 1;

// Matter identifier attributes are the range MatterDnAttributeNodeId to MatterDnAttributeNocCat
// and carry integers rather than text. read_dn and write_dn use this test to choose which field of
// a MatterDnEntry holds the value.
bool is_matter_id(std::uint8_t type) {
    return type >= MatterDnAttributeNodeId && type <= MatterDnAttributeNocCat;
}

// The printable flag is masked off only for the range test of string attributes, so a string type
// with the flag set passes. Identifier types are tested on the raw value.
bool valid_dn_type(std::uint8_t type) {
    const std::uint8_t base = type & static_cast<std::uint8_t>(~kMatterDnPrintableFlag);
    if (is_matter_id(type)) return true;
    return base >= MatterDnAttributeCommonName && base <= MatterDnAttributeDomainComponent;
}

// Reads a distinguished-name list the reader is already positioned on, filling dn in document
// order. It returns MatterErrorInvalidTlvTag for a non-context tag or an unknown type, and
// MatterErrorBufferTooSmall past kMatterDnMaxAttributes entries. Otherwise it returns the first
// reader error; only a clean end of the list leads on to exit_container.
MatterError read_dn(MatterTlvReader& reader, MatterDn& dn) {
    // Reset so that a failed read leaves no entries from an earlier certificate, and so that
    // unused fields compare equal in operator==.
    dn = {};
    MatterError error = reader.enter_container();
    // The loop stops on the first error from either the body or next(). MatterErrorEndOfTlv from
    // next() is the only normal exit, and it is checked after the loop.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        if (reader.tag().form != MatterTlvTagFormContext ||
            !valid_dn_type(static_cast<std::uint8_t>(reader.tag().number)))
            return MatterErrorInvalidTlvTag;
        // Checked before the slot is taken, so count never exceeds the entries array.
        if (dn.count == kMatterDnMaxAttributes) return MatterErrorBufferTooSmall;
        MatterDnEntry& entry = dn.entries[dn.count++];
        entry.type = static_cast<std::uint8_t>(reader.tag().number);
        if (is_matter_id(entry.type)) {
            error = reader.get(entry.number);
            // A CASE authenticated tag must fit in 32 bits even though it is read into a 64-bit
            // field; for example, 0x100000000 is rejected.
            if (error == MatterErrorOk && entry.type == MatterDnAttributeNocCat && entry.number > UINT32_MAX)
                error = MatterErrorInvalidIntegerValue;
        } else {
            std::string_view text;
            error = reader.get(text);
            // Text must be 1 to kMatterDnMaxStringLength bytes. This bounds the memcpy into
            // entry.text and keeps the uint8 length cast exact.
            if (error == MatterErrorOk && (text.empty() || text.size() > kMatterDnMaxStringLength))
                error = MatterErrorInvalidStringLength;
            if (error == MatterErrorOk) {
                std::memcpy(entry.text, text.data(), text.size());
                entry.text_length = static_cast<std::uint8_t>(text.size());
            }
        }
    }
    // Any outcome other than the end of the list is passed out unchanged, including an error
    // raised inside the body.
    if (error != MatterErrorEndOfTlv) return error;
    return reader.exit_container();
}

// Inverse of read_dn. Each entry goes out under a context tag equal to its attribute type, in
// stored order: as an unsigned integer for Matter identifiers and as a string otherwise.
void write_dn(MatterTlvWriter& writer, std::uint8_t tag, const MatterDn& dn) {
    writer.start_list(matter_tlv_context(tag));
    for (std::uint8_t i = 0; i < dn.count; i++) {
        const MatterDnEntry& entry = dn.entries[i];
        if (is_matter_id(entry.type)) {
            writer.put_unsigned(matter_tlv_context(entry.type), entry.number);
        } else {
            writer.put_string(matter_tlv_context(entry.type), {entry.text, entry.text_length});
        }
    }
    writer.end_container();
}

// Linear search of the extensions already accepted for this certificate, used to reject a repeated
// extension tag.
bool seen(const MatterCertificate& c, std::uint8_t extension) {
    for (std::uint8_t i = 0; i < c.extension_count; i++)
        if (c.extension_order[i] == extension) return true;
    return false;
}

// Parses the extension element at the reader's current position into c. Its tag is recorded in
// extension_order so that encode can write the extensions back in the order they arrived.
MatterError read_extension(MatterTlvReader& reader, MatterCertificate& c) {
    if (reader.tag().form != MatterTlvTagFormContext) return MatterErrorInvalidTlvTag;
    const auto tag = static_cast<std::uint8_t>(reader.tag().number);
    // Repeats are rejected for every known extension, but future extensions may occur several
    // times.
    if (tag != ExtensionTagFuture && seen(c, tag)) return MatterErrorInvalidTlvElement;
    // Checked up front so that every successful case below has room in extension_order for its
    // tag.
    if (c.extension_count == sizeof c.extension_order) return MatterErrorBufferTooSmall;
    MatterError error = MatterErrorOk;
    std::span<const std::uint8_t> bytes;
    switch (tag) {
        case ExtensionTagBasicConstraints: {
            // Only a structure is accepted here. Its first element must be the boolean tagged
            // kBasicConstraintsTagIsCa.
            if (reader.type() != MatterTlvTypeStructure) return MatterErrorWrongTlvType;
            c.has_basic_constraints = true;
            error = reader.enter_container();
            if (error == MatterErrorOk)
                error = reader.next(MatterTlvTypeBoolean, matter_tlv_context(kBasicConstraintsTagIsCa));
            if (error == MatterErrorOk) error = reader.get(c.is_ca);
            if (error == MatterErrorOk) {
                // After the boolean, the structure may end at once or hold exactly one more
                // element, which must be the path length. A third element gives
                // MatterErrorInvalidTlvElement.
                error = reader.next();
                if (error == MatterErrorOk) {
                    if (reader.tag() != matter_tlv_context(kBasicConstraintsTagPathLength))
                        return MatterErrorInvalidTlvTag;
                    error = reader.get(c.path_length);
                    // has_path_length is set only when the value was read, so encode writes the
                    // path length back only if it was present.
                    c.has_path_length = error == MatterErrorOk;
                    if (error == MatterErrorOk) error = reader.next();
                }
                if (error != MatterErrorEndOfTlv)
                    return error == MatterErrorOk ? MatterErrorInvalidTlvElement : error;
                error = reader.exit_container();
            }
            break;
        }
        case ExtensionTagKeyUsage:
            error = reader.get(c.key_usage);
            c.has_key_usage = true;
            // Key usage must be nonzero and fit in 9 bits; for example, 0x200 is rejected.
            if (error == MatterErrorOk && (c.key_usage == 0 || c.key_usage > 0x1ff))
                error = MatterErrorInvalidIntegerValue;
            break;
        case ExtensionTagExtendedKeyUsage:
            if (reader.type() != MatterTlvTypeArray) return MatterErrorWrongTlvType;
            c.has_extended_key_usage = true;
            error = reader.enter_container();
            // Each array element is a key purpose within the MatterKeyPurpose range. The array may
            // hold no more entries than key_purposes and must hold at least one.
            while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
                std::uint8_t purpose = 0;
                if (c.key_purpose_count == sizeof c.key_purposes) return MatterErrorBufferTooSmall;
                error = reader.get(purpose);
                if (error == MatterErrorOk &&
                    (purpose < MatterKeyPurposeServerAuth || purpose > MatterKeyPurposeOcspSigning))
                    error = MatterErrorInvalidIntegerValue;
                c.key_purposes[c.key_purpose_count++] = purpose;
            }
            if (error == MatterErrorEndOfTlv) error = reader.exit_container();
            // An empty array is rejected only after the container has been left cleanly.
            if (error == MatterErrorOk && c.key_purpose_count == 0) error = MatterErrorInvalidTlvElement;
            break;
        case ExtensionTagSubjectKeyId:
        case ExtensionTagAuthorityKeyId:
            // Both key identifiers share this path. Only exactly kMatterKeyIdentifierLength bytes
            // are accepted, and the tag chooses the destination array and flag.
            error = reader.get(bytes);
            if (error == MatterErrorOk && bytes.size() != kMatterKeyIdentifierLength)
                error = MatterErrorInvalidTlvElement;
            if (error == MatterErrorOk) {
                const bool subject = tag == ExtensionTagSubjectKeyId;
                std::memcpy(subject ? c.subject_key_id : c.authority_key_id, bytes.data(), bytes.size());
                (subject ? c.has_subject_key_id : c.has_authority_key_id) = true;
            }
            break;
        case ExtensionTagFuture:
            // Future extensions are kept as opaque bytes, each 1 to
            // kMatterFutureExtensionMaxLength long, with at most kMatterFutureExtensionsMax of
            // them. Any breach is reported as MatterErrorBufferTooSmall.
            error = reader.get(bytes);
            if (error == MatterErrorOk && (c.future_extension_count == kMatterFutureExtensionsMax ||
                                           bytes.empty() || bytes.size() > kMatterFutureExtensionMaxLength))
                error = MatterErrorBufferTooSmall;
            if (error == MatterErrorOk) {
                MatterFutureExtension& future = c.future_extensions[c.future_extension_count++];
                std::memcpy(future.der, bytes.data(), bytes.size());
                future.length = static_cast<std::uint8_t>(bytes.size());
            }
            break;
        default:
            return MatterErrorInvalidTlvTag;
    }
    // The tag is recorded only on success, so seen() and encode never see an extension that failed
    // to parse.
    if (error == MatterErrorOk) c.extension_order[c.extension_count++] = tag;
    return error;
}

}  // namespace

// Returns the number field of the first entry with the given type. That field holds the value only
// for Matter identifier attributes.
bool MatterDn::find(MatterDnAttribute type, std::uint64_t& value) const {
    for (std::uint8_t i = 0; i < count; i++) {
        if (entries[i].type == type) {
            value = entries[i].number;
            return true;
        }
    }
    return false;
}

// Entries are compared position by position, so the same attributes in a different order are
// unequal. Only the first text_length bytes of each text are compared.
bool MatterDn::operator==(const MatterDn& other) const {
    if (count != other.count) return false;
    for (std::uint8_t i = 0; i < count; i++) {
        const MatterDnEntry& a = entries[i];
        const MatterDnEntry& b = other.entries[i];
        if (a.type != b.type || a.number != b.number || a.text_length != b.text_length ||
            std::memcmp(a.text, b.text, a.text_length) != 0)
            return false;
    }
    return true;
}

bool MatterCertificate::has_purpose(MatterKeyPurpose purpose) const {
    for (std::uint8_t i = 0; i < key_purpose_count; i++)
        if (key_purposes[i] == purpose) return true;
    return false;
}

// Decodes one certificate, with its elements in the fixed order of CertificateTag. Each step runs
// only while error is still MatterErrorOk, so the first failure is the one returned. c is reset
// first and may be left partly filled on failure.
MatterError matter_certificate_decode(std::span<const std::uint8_t> tlv, MatterCertificate& c) {
    c = {};
    MatterTlvReader reader(tlv);
    std::span<const std::uint8_t> bytes;
    std::uint8_t algorithm = 0;
    // Shorthand for reading the next element while requiring both its type and its context tag.
    auto next = [&](MatterTlvType type, std::uint8_t tag) {
        return reader.next(type, matter_tlv_context(tag));
    };

    MatterError error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    if (error == MatterErrorOk) error = next(MatterTlvTypeByteString, CertificateTagSerialNumber);
    if (error == MatterErrorOk) error = reader.get(bytes);
    // A serial number must hold 1 to kMatterSerialMaxLength bytes, which bounds the copy into
    // c.serial.
    if (error == MatterErrorOk && (bytes.empty() || bytes.size() > kMatterSerialMaxLength))
        error = MatterErrorInvalidTlvElement;
    if (error == MatterErrorOk) {
        std::memcpy(c.serial, bytes.data(), bytes.size());
        c.serial_length = static_cast<std::uint8_t>(bytes.size());
        error = next(MatterTlvTypeUnsignedInteger, CertificateTagSignatureAlgorithm);
    }
    // algorithm is reused for all three algorithm fields. Each accepts only the single value this
    // profile supports and otherwise gives MatterErrorUnsupportedFeature.
    if (error == MatterErrorOk) error = reader.get(algorithm);
    if (error == MatterErrorOk && algorithm != kSignatureAlgorithmEcdsaSha256)
        error = MatterErrorUnsupportedFeature;
    if (error == MatterErrorOk) error = next(MatterTlvTypeList, CertificateTagIssuer);
    if (error == MatterErrorOk) error = read_dn(reader, c.issuer);
    if (error == MatterErrorOk) error = next(MatterTlvTypeUnsignedInteger, CertificateTagNotBefore);
    if (error == MatterErrorOk) error = reader.get(c.not_before);
    if (error == MatterErrorOk) error = next(MatterTlvTypeUnsignedInteger, CertificateTagNotAfter);
    if (error == MatterErrorOk) error = reader.get(c.not_after);
    if (error == MatterErrorOk) error = next(MatterTlvTypeList, CertificateTagSubject);
    if (error == MatterErrorOk) error = read_dn(reader, c.subject);
    if (error == MatterErrorOk) error = next(MatterTlvTypeUnsignedInteger, CertificateTagPublicKeyAlgorithm);
    if (error == MatterErrorOk) error = reader.get(algorithm);
    if (error == MatterErrorOk && algorithm != kPublicKeyAlgorithmEc) error = MatterErrorUnsupportedFeature;
    if (error == MatterErrorOk) error = next(MatterTlvTypeUnsignedInteger, CertificateTagEllipticCurve);
    if (error == MatterErrorOk) error = reader.get(algorithm);
    if (error == MatterErrorOk && algorithm != kEllipticCurvePrime256v1)
        error = MatterErrorUnsupportedFeature;
    if (error == MatterErrorOk) error = next(MatterTlvTypeByteString, CertificateTagPublicKey);
    if (error == MatterErrorOk) error = reader.get(bytes);
    // The key must have exactly kMatterP256PublicKeyLength bytes and pass
    // matter_p256_public_key_valid before it is copied.
    if (error == MatterErrorOk &&
        (bytes.size() != kMatterP256PublicKeyLength || !matter_p256_public_key_valid(bytes.data())))
        error = MatterErrorInvalidTlvElement;
    if (error == MatterErrorOk) {
        std::memcpy(c.public_key, bytes.data(), bytes.size());
        error = next(MatterTlvTypeList, CertificateTagExtensions);
    }
    if (error == MatterErrorOk) error = reader.enter_container();
    // Each extension element is handed to read_extension. An empty list is accepted, and only a
    // clean end of the list reaches exit_container.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk)
        error = read_extension(reader, c);
    if (error == MatterErrorEndOfTlv) error = reader.exit_container();
    if (error == MatterErrorOk) error = next(MatterTlvTypeByteString, CertificateTagSignature);
    if (error == MatterErrorOk) error = reader.get(bytes);
    if (error == MatterErrorOk && bytes.size() != kMatterP256SignatureLength)
        error = MatterErrorInvalidTlvElement;
    if (error == MatterErrorOk) {
        std::memcpy(c.signature, bytes.data(), bytes.size());
        // The signature must be the last element of the structure; any further element turns the
        // result into MatterErrorInvalidTlvElement.
        error = reader.next();
        error = error == MatterErrorEndOfTlv ? reader.exit_container() : MatterErrorInvalidTlvElement;
    }
    // Nothing may follow the certificate.
    if (error == MatterErrorOk && reader.next() != MatterErrorEndOfTlv) error = MatterErrorInvalidTlvElement;
    return error;
}

// Rebuilds the TLV form from c, writing the algorithm identifiers as constants and replaying the
// extensions in extension_order. Writer calls are not checked one by one; finalize reports the
// outcome, and after it length gets the written size on success or 0 on failure.
MatterError matter_certificate_encode(const MatterCertificate& c, std::span<std::uint8_t> out,
                                      std::size_t& length) {
    MatterTlvWriter writer(out);
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(CertificateTagSerialNumber), {c.serial, c.serial_length});
    writer.put_unsigned(matter_tlv_context(CertificateTagSignatureAlgorithm), kSignatureAlgorithmEcdsaSha256);
    write_dn(writer, CertificateTagIssuer, c.issuer);
    writer.put_unsigned(matter_tlv_context(CertificateTagNotBefore), c.not_before);
    writer.put_unsigned(matter_tlv_context(CertificateTagNotAfter), c.not_after);
    write_dn(writer, CertificateTagSubject, c.subject);
    writer.put_unsigned(matter_tlv_context(CertificateTagPublicKeyAlgorithm), kPublicKeyAlgorithmEc);
    writer.put_unsigned(matter_tlv_context(CertificateTagEllipticCurve), kEllipticCurvePrime256v1);
    writer.put_bytes(matter_tlv_context(CertificateTagPublicKey), c.public_key);
    writer.start_list(matter_tlv_context(CertificateTagExtensions));
    // future counts the future extensions written so far. Each ExtensionTagFuture entry in
    // extension_order takes the next stored one, so they come out in their decoded order.
    std::uint8_t future = 0;
    for (std::uint8_t i = 0; i < c.extension_count; i++) {
        const std::uint8_t tag = c.extension_order[i];
        switch (tag) {
            case ExtensionTagBasicConstraints:
                writer.start_structure(matter_tlv_context(tag));
                writer.put_boolean(matter_tlv_context(kBasicConstraintsTagIsCa), c.is_ca);
                if (c.has_path_length)
                    writer.put_unsigned(matter_tlv_context(kBasicConstraintsTagPathLength), c.path_length);
                writer.end_container();
                break;
            case ExtensionTagKeyUsage:
                writer.put_unsigned(matter_tlv_context(tag), c.key_usage);
                break;
            case ExtensionTagExtendedKeyUsage:
                writer.start_array(matter_tlv_context(tag));
                for (std::uint8_t p = 0; p < c.key_purpose_count; p++)
                    writer.put_unsigned(matter_tlv_anonymous(), c.key_purposes[p]);
                writer.end_container();
                break;
            case ExtensionTagSubjectKeyId:
                writer.put_bytes(matter_tlv_context(tag), c.subject_key_id);
                break;
            case ExtensionTagAuthorityKeyId:
                writer.put_bytes(matter_tlv_context(tag), c.authority_key_id);
                break;
            case ExtensionTagFuture:
                if (future < c.future_extension_count) {
                    const MatterFutureExtension& f = c.future_extensions[future++];
                    writer.put_bytes(matter_tlv_context(tag), {f.der, f.length});
                }
                break;
            default:
                // A tag this switch does not know aborts the encoding with
                // MatterErrorInvalidArgument.
                return MatterErrorInvalidArgument;
        }
    }
    writer.end_container();
    writer.put_bytes(matter_tlv_context(CertificateTagSignature), c.signature);
    writer.end_container();
    const MatterError error = writer.finalize();
    length = error == MatterErrorOk ? writer.length() : 0;
    return error;
}
