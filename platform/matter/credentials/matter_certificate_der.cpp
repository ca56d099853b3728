// The X.509 DER form of Matter certificates. Writing follows the conversion rules exactly
// (the signature covers these bytes); reading accepts only DER that writes back to itself,
// so a certificate never changes on its way through the TLV form.
#include <mbedtls/asn1.h>

#include <cstring>

#include "matter/matter_certificate.h"

namespace {

// Tags of the DER the profile uses.
constexpr std::uint8_t kDerBoolean = 0x01;
constexpr std::uint8_t kDerInteger = 0x02;
constexpr std::uint8_t kDerBitString = 0x03;
constexpr std::uint8_t kDerOctetString = 0x04;
constexpr std::uint8_t kDerOid = 0x06;
constexpr std::uint8_t kDerUtf8String = 0x0C;
constexpr std::uint8_t kDerPrintableString = 0x13;
constexpr std::uint8_t kDerIa5String = 0x16;
constexpr std::uint8_t kDerUtcTime = 0x17;
constexpr std::uint8_t kDerGeneralizedTime = 0x18;
constexpr std::uint8_t kDerSequence = 0x30;
constexpr std::uint8_t kDerSet = 0x31;
// kDerExplicit0 and kDerExplicit3 are constructed context tags that wrap the version and the
// extension list. kDerImplicit0 is the primitive context tag that carries the authority key
// identifier in place of an OCTET STRING.
constexpr std::uint8_t kDerExplicit0 = 0xA0;
constexpr std::uint8_t kDerExplicit3 = 0xA3;
constexpr std::uint8_t kDerImplicit0 = 0x80;

struct Oid {
    const std::uint8_t* bytes;
    std::size_t length;
};

constexpr std::uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr std::uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr std::uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr std::uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr std::uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr std::uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
// id-kp: 1.3.6.1.5.5.7.3.x
constexpr std::uint8_t kOidKeyPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
// The reader searches this table from index 1 and treats 0 as not found, so reading only ever
// yields indices 1 to 6.
constexpr std::uint8_t kKeyPurposeArcs[] = {0, 1, 2, 3, 4, 8, 9};  // by MatterKeyPurpose
// X.520 attributes 2.5.4.x by MatterDnAttribute (1-15); domainComponent stands apart.
constexpr std::uint8_t kX520Arcs[] = {0, 3, 4, 5, 6, 7, 8, 10, 11, 12, 41, 42, 43, 44, 46, 65};
// These are the full OID content bytes, compared whole with same() when reading and written as
// they are.
constexpr std::uint8_t kOidDomainComponent[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
// Matter's own: 1.3.6.1.4.1.37244.1.x, x = attribute − 16.
constexpr std::uint8_t kOidMatterPrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};

// The extension a certificate without well-defined expiry carries as notAfter.
constexpr char kNoWellDefinedExpiry[] = "99991231235959Z";
// Converts Matter seconds into a day count (quotient) and a time of day (remainder).
constexpr std::uint32_t kSecondsPerDay = 86400;

// Writes DER forwards; a constructed element's length is patched in when it ends.
class DerWriter {
   public:
    // Writes into out from its start and never past out.size(). Any overflow or misuse clears
    // m_ok, after which every later call does nothing and ok() stays false.
    explicit DerWriter(std::span<std::uint8_t> out) : m_out(out) {}

    // Writes the tag, then one placeholder length byte whose offset is kept in m_starts for end()
    // to fill. At kMaxDepth open elements m_ok is cleared first, so the tag is not written and
    // m_starts is never overrun.
    void begin(std::uint8_t tag) {
        if (m_depth == kMaxDepth) m_ok = false;
        byte(tag);
        if (!m_ok) return;
        m_starts[m_depth++] = m_length;
        byte(0);
    }
    // Closes the innermost open element. Its content was written straight after a one-byte
    // placeholder, so a length of 128 or more needs 1 or 2 extra length bytes and the content is
    // shifted right by that many. Example: 200 content bytes give extra 1, the content moves one
    // byte, and the length reads 0x81 0xC8. Calling end() with nothing open fails the writer.
    void end() {
        if (!m_ok || m_depth == 0) {
            m_ok = false;
            return;
        }
        const std::size_t at = m_starts[--m_depth];
        // The count covers only the bytes after the placeholder, which includes any nested
        // elements already closed.
        const std::size_t content = m_length - at - 1;
        std::size_t extra = content < 0x80 ? 0 : content < 0x100 ? 1 : 2;
        // The shifted content must still fit in out; otherwise the whole write fails.
        if (m_length + extra > m_out.size()) {
            m_ok = false;
            return;
        }
        // memmove is needed because the source and destination ranges overlap.
        std::memmove(&m_out[at + 1 + extra], &m_out[at + 1], content);
        m_length += extra;
        if (extra == 0) {
            m_out[at] = static_cast<std::uint8_t>(content);
        } else {
            m_out[at] = static_cast<std::uint8_t>(0x80 | extra);
            // Writes the length big-endian after the 0x80|count byte.
            for (std::size_t i = 0; i < extra; i++)
                m_out[at + 1 + i] = static_cast<std::uint8_t>(content >> (8 * (extra - 1 - i)));
        }
    }
    // Goes through begin/end, so a primitive of 128 bytes or more also gets the long length form.
    void primitive(std::uint8_t tag, const void* data, std::size_t length) {
        begin(tag);
        raw(data, length);
        end();
    }
    void oid(const std::uint8_t* bytes, std::size_t length) { primitive(kDerOid, bytes, length); }
    // Appends bytes with no tag or length. It is used for content inside an open element and for
    // prebuilt TLVs such as the version and stored extensions.
    void raw(const void* data, std::size_t length) {
        if (!m_ok || m_length + length > m_out.size()) {
            m_ok = false;
            return;
        }
        if (length > 0) std::memcpy(&m_out[m_length], data, length);
        m_length += length;
    }
    void byte(std::uint8_t value) { raw(&value, 1); }

    // Also false while any begin() is unclosed, so unbalanced nesting cannot report success.
    bool ok() const { return m_ok && m_depth == 0; }
    std::size_t length() const { return m_length; }

   private:
    // The writers here nest at most 8 deep: certificate, TBS, [3], extension list, extension,
    // OCTET STRING, inner SEQUENCE, primitive.
    static constexpr std::size_t kMaxDepth = 10;
    std::span<std::uint8_t> m_out;
    std::size_t m_length = 0;
    // Holds the offset of each open element's placeholder length byte, innermost last.
    std::size_t m_starts[kMaxDepth] = {};
    std::size_t m_depth = 0;
    bool m_ok = true;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // ends the counted year.
    y -= m <= 2;
    // Divides into 400-year eras, rounding down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This is the day of the year counted from March 1. Example: m = 1, d = 1 gives (153 * 10 + 2)
    // / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: days_from_civil(2000, 1, 1) takes y = 1999, era 4, yoe 399 and doe 146037, giving
    // 584388 + 146037 − 719468 = 10957.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// This is the inverse of days_from_civil. Example: 10957 + 8552 = 19509 gives 2023-06-01.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Adds back the year that January and February were counted under.
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Equals 10957. Matter times are seconds counted from this day.
const std::int64_t kEpoch2000Days = days_from_civil(2000, 1, 1);

// Writes exactly count digits, zero-padded and most significant first. Digits beyond count are
// dropped, which is how a year becomes its last two digits.
void put_digits(char* out, unsigned value, int count) {
    for (int i = count - 1; i >= 0; i--) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Example: 738936000 splits into day 8552 and 43200 seconds, giving 2023-06-01 12:00:00 and the
// UTCTime "230601120000Z". 1609459200 falls on 2051-01-01 and becomes the GeneralizedTime
// "20510101000000Z". A notBefore of 0 is written as 2000-01-01.
void write_time(DerWriter& w, std::uint32_t matter_time, bool is_not_after) {
    if (is_not_after && matter_time == 0) {
        w.primitive(kDerGeneralizedTime, kNoWellDefinedExpiry, sizeof kNoWellDefinedExpiry - 1);
        return;
    }
    int year;
    unsigned month, day;
    civil_from_days(kEpoch2000Days + matter_time / kSecondsPerDay, year, month, day);
    const unsigned seconds = matter_time % kSecondsPerDay;
    // Holds up to 15 characters: a 4-digit year, 10 digits and 'Z'.
    char text[16];
    // UTCTime up to 2049, GeneralizedTime from 2050, as X.509 requires.
    const bool utc = year < 2050;
    char* p = text;
    if (utc) {
        put_digits(p, static_cast<unsigned>(year % 100), 2);
        p += 2;
    } else {
        put_digits(p, static_cast<unsigned>(year), 4);
        p += 4;
    }
    put_digits(p, month, 2);
    put_digits(p + 2, day, 2);
    put_digits(p + 4, seconds / 3600, 2);
    put_digits(p + 6, seconds / 60 % 60, 2);
    put_digits(p + 8, seconds % 60, 2);
    p[10] = 'Z';
    // The length is 13 characters for UTCTime or 15 for GeneralizedTime.
    w.primitive(utc ? kDerUtcTime : kDerGeneralizedTime, text, static_cast<std::size_t>(p + 11 - text));
}

bool is_matter_id(std::uint8_t type) {
    return type >= MatterDnAttributeNodeId && type <= MatterDnAttributeNocCat;
}

// Each attribute gets its own SET holding one SEQUENCE of OID and value, in dn.entries order, so
// reading back reproduces the same entries.
void write_dn(DerWriter& w, const MatterDn& dn) {
    w.begin(kDerSequence);
    for (std::uint8_t i = 0; i < dn.count; i++) {
        const MatterDnEntry& entry = dn.entries[i];
        // Strips the printable flag so the type can index kX520Arcs and be compared with
        // DomainComponent.
        const std::uint8_t base = entry.type & static_cast<std::uint8_t>(~kMatterDnPrintableFlag);
        w.begin(kDerSet);
        w.begin(kDerSequence);
        if (is_matter_id(entry.type)) {
            std::uint8_t oid[sizeof kOidMatterPrefix + 1];
            std::memcpy(oid, kOidMatterPrefix, sizeof kOidMatterPrefix);
            oid[sizeof kOidMatterPrefix] = static_cast<std::uint8_t>(entry.type - 16);
            w.oid(oid, sizeof oid);
            // NocCat values are written as 8 uppercase hex digits and other identifiers as 16,
            // zero-padded. Example: node id 0x12344321 becomes "0000000012344321".
            const int digits = entry.type == MatterDnAttributeNocCat ? 8 : 16;
            char hex[16];
            for (int d = 0; d < digits; d++)
                hex[d] = "0123456789ABCDEF"[(entry.number >> (4 * (digits - 1 - d))) & 0xF];
            w.primitive(kDerUtf8String, hex, static_cast<std::size_t>(digits));
        } else if (base == MatterDnAttributeDomainComponent) {
            w.oid(kOidDomainComponent, sizeof kOidDomainComponent);
            w.primitive(kDerIa5String, entry.text, entry.text_length);
        } else {
            // The two fixed prefix bytes are followed by the attribute's arc from kX520Arcs.
            const std::uint8_t oid[] = {0x55, 0x04, kX520Arcs[base]};
            w.oid(oid, sizeof oid);
            // The flag records whether the string was a PrintableString, so the original string
            // type survives a round trip.
            const bool printable = (entry.type & kMatterDnPrintableFlag) != 0;
            w.primitive(printable ? kDerPrintableString : kDerUtf8String, entry.text, entry.text_length);
        }
        w.end();
        w.end();
    }
    w.end();
}

// Opens two elements, the extension SEQUENCE and its OCTET STRING, so write_extension_tail must
// follow the value to close both. The critical BOOLEAN is written only when true, because DER
// omits the FALSE default.
void write_extension_head(DerWriter& w, const std::uint8_t* oid, std::size_t oid_length, bool critical) {
    w.begin(kDerSequence);
    w.oid(oid, oid_length);
    if (critical) {
        const std::uint8_t yes = 0xFF;
        w.primitive(kDerBoolean, &yes, 1);
    }
    w.begin(kDerOctetString);
}

void write_extension_tail(DerWriter& w) {
    w.end();
    w.end();
}

// Trailing zero bits are not encoded; the first content byte counts the unused bits of the last
// byte. Example: usage 0x60 (bits 5 and 6) gives highest 6, one value byte, unused 1 and byte
// 0x06. Usage 0x01 gives 07 80.
void write_key_usage(DerWriter& w, std::uint16_t usage) {
    // Bit i of the value is X.509 bit i, which DER counts from the first byte's top bit.
    int highest = 0;
    for (int i = 0; i < 9; i++)
        if (usage & (1u << i)) highest = i;
    const int bytes = highest / 8 + 1;
    std::uint8_t value[3] = {static_cast<std::uint8_t>(7 - highest % 8), 0, 0};
    for (int i = 0; i <= highest; i++)
        if (usage & (1u << i)) value[1 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    w.primitive(kDerBitString, value, static_cast<std::size_t>(bytes + 1));
}

// Extensions are written in the order that extension_order records. Codes 1 to 5 stand for the
// known kinds and 6 for one kept as raw DER; the n-th 6 takes the n-th stored future extension.
// Any other code writes nothing.
void write_extensions(DerWriter& w, const MatterCertificate& c) {
    w.begin(kDerExplicit3);
    w.begin(kDerSequence);
    std::uint8_t future = 0;
    for (std::uint8_t i = 0; i < c.extension_count; i++) {
        switch (c.extension_order[i]) {
            case 1:
                write_extension_head(w, kOidBasicConstraints, sizeof kOidBasicConstraints, true);
                w.begin(kDerSequence);
                if (c.is_ca) {
                    const std::uint8_t yes = 0xFF;
                    w.primitive(kDerBoolean, &yes, 1);
                }
                if (c.has_path_length) {
                    // A non-negative INTEGER: a leading zero keeps 128-255 positive.
                    if (c.path_length >= 0x80) {
                        const std::uint8_t value[] = {0, c.path_length};
                        w.primitive(kDerInteger, value, 2);
                    } else {
                        w.primitive(kDerInteger, &c.path_length, 1);
                    }
                }
                w.end();
                write_extension_tail(w);
                break;
            case 2:
                write_extension_head(w, kOidKeyUsage, sizeof kOidKeyUsage, true);
                write_key_usage(w, c.key_usage);
                write_extension_tail(w);
                break;
            case 3:
                write_extension_head(w, kOidExtendedKeyUsage, sizeof kOidExtendedKeyUsage, true);
                w.begin(kDerSequence);
                for (std::uint8_t p = 0; p < c.key_purpose_count; p++) {
                    std::uint8_t oid[sizeof kOidKeyPurposePrefix + 1];
                    std::memcpy(oid, kOidKeyPurposePrefix, sizeof kOidKeyPurposePrefix);
                    oid[sizeof kOidKeyPurposePrefix] = kKeyPurposeArcs[c.key_purposes[p]];
                    w.oid(oid, sizeof oid);
                }
                w.end();
                write_extension_tail(w);
                break;
            case 4:
                write_extension_head(w, kOidSubjectKeyId, sizeof kOidSubjectKeyId, false);
                w.primitive(kDerOctetString, c.subject_key_id, kMatterKeyIdentifierLength);
                write_extension_tail(w);
                break;
            case 5:
                write_extension_head(w, kOidAuthorityKeyId, sizeof kOidAuthorityKeyId, false);
                w.begin(kDerSequence);
                // Only the keyIdentifier field, tagged [0], appears inside the SEQUENCE.
                w.primitive(kDerImplicit0, c.authority_key_id, kMatterKeyIdentifierLength);
                w.end();
                write_extension_tail(w);
                break;
            case 6:
                // This counter advances apart from i, because future extensions can sit anywhere
                // in the order.
                if (future < c.future_extension_count) {
                    const MatterFutureExtension& f = c.future_extensions[future++];
                    // The stored bytes are the whole extension TLV, SEQUENCE header included, so
                    // nothing is opened around them.
                    w.raw(f.der, f.length);
                }
                break;
            default:
                break;
        }
    }
    w.end();
    w.end();
}

// Writes the TBSCertificate fields in X.509 order. The [3] extensions block is omitted when no
// extension is recorded, which matches a source certificate without one.
void write_tbs(DerWriter& w, const MatterCertificate& c) {
    w.begin(kDerSequence);
    // A complete INTEGER TLV is written raw inside [0].
    const std::uint8_t version[] = {kDerInteger, 1, 2};  // v3
    w.begin(kDerExplicit0);
    w.raw(version, sizeof version);
    w.end();
    // The serial is written exactly as stored, leading zero bytes included, so it reads back
    // unchanged.
    w.primitive(kDerInteger, c.serial, c.serial_length);
    w.begin(kDerSequence);
    w.oid(kOidEcdsaWithSha256, sizeof kOidEcdsaWithSha256);
    w.end();
    write_dn(w, c.issuer);
    w.begin(kDerSequence);
    write_time(w, c.not_before, false);
    write_time(w, c.not_after, true);
    w.end();
    write_dn(w, c.subject);
    w.begin(kDerSequence);
    w.begin(kDerSequence);
    w.oid(kOidEcPublicKey, sizeof kOidEcPublicKey);
    w.oid(kOidPrime256v1, sizeof kOidPrime256v1);
    w.end();
    // The leading 0 is the BIT STRING's unused-bits count, and the key bytes follow it.
    w.begin(kDerBitString);
    w.byte(0);
    w.raw(c.public_key, kMatterP256PublicKeyLength);
    w.end();
    w.end();
    if (c.extension_count > 0) write_extensions(w, c);
    w.end();
}

// ---- Reading ----

struct DerReader {
    // Non-const because mbedtls_asn1_get_tag advances an unsigned char**. The reader only moves
    // the pointer and never writes through it.
    unsigned char* p;
    const unsigned char* end;
    // Once cleared, ok stays false: enter returns end, take returns empty, and peek and at return
    // false.
    bool ok = true;

    // Enters an element of `tag`; returns its end.
    const unsigned char* enter(std::uint8_t tag) {
        std::size_t length = 0;
        // mbedtls_asn1_get_tag checks the tag, checks that the length fits before end, and leaves
        // p at the content start, so the caller continues inside the element.
        if (!ok || mbedtls_asn1_get_tag(&p, end, &length, tag) != 0) {
            ok = false;
            return end;
        }
        return p + length;
    }
    // Takes a primitive element of `tag`.
    std::span<const std::uint8_t> take(std::uint8_t tag) {
        const unsigned char* content_end = enter(tag);
        if (!ok) return {};
        std::span<const std::uint8_t> value{p, static_cast<std::size_t>(content_end - p)};
        // Skips past the content, so the next read starts at the following element.
        p = const_cast<unsigned char*>(content_end);
        return value;
    }
    // Lets an optional element be read only when its tag comes next, without failing the reader.
    bool peek(std::uint8_t tag) const { return ok && p < end && *p == tag; }
    // Used to demand that a read ended exactly at an element's end, refusing extra bytes inside
    // it.
    bool at(const unsigned char* position) const { return ok && p == position; }
};

bool same(std::span<const std::uint8_t> value, const std::uint8_t* bytes, std::size_t length) {
    return value.size() == length && std::memcmp(value.data(), bytes, length) == 0;
}

// Accepts only ASCII digits, with no sign or spaces.
bool parse_digits(const std::uint8_t* text, int count, unsigned& value) {
    value = 0;
    for (int i = 0; i < count; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool read_time(DerReader& r, bool is_not_after, std::uint32_t& out) {
    std::span<const std::uint8_t> text;
    int year_digits;
    if (r.peek(kDerUtcTime)) {
        text = r.take(kDerUtcTime);
        year_digits = 2;
    } else {
        text = r.take(kDerGeneralizedTime);
        year_digits = 4;
        // The no-expiry string is matched before digit parsing because year 9999 would exceed
        // 32-bit seconds and be refused further down.
        if (is_not_after && same(text, reinterpret_cast<const std::uint8_t*>(kNoWellDefinedExpiry),
                                 sizeof kNoWellDefinedExpiry - 1)) {
            out = 0;
            return true;
        }
    }
    // Only the exact forms that write_time produces get past this check: 13 or 15 characters
    // ending in 'Z', with no fractions or offsets.
    if (!r.ok || text.size() != static_cast<std::size_t>(year_digits + 11) || text.back() != 'Z')
        return false;
    unsigned year, month, day, hour, minute, second;
    const std::uint8_t* t = text.data();
    if (!parse_digits(t, year_digits, year) || !parse_digits(t + year_digits, 2, month) ||
        !parse_digits(t + year_digits + 2, 2, day) || !parse_digits(t + year_digits + 4, 2, hour) ||
        !parse_digits(t + year_digits + 6, 2, minute) || !parse_digits(t + year_digits + 8, 2, second))
        return false;
    // Two-digit years 00–49 mean 20xx and 50–99 mean 19xx. The next check then refuses those 19xx
    // years, since Matter seconds start at 2000.
    if (year_digits == 2) year += year < 50 ? 2000 : 1900;
    // An impossible date such as 31 February passes here, but it re-encodes as a different date,
    // so the round-trip check in matter_certificate_from_der refuses it.
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    const std::int64_t seconds = (days_from_civil(year, month, day) - kEpoch2000Days) * kSecondsPerDay +
                                 hour * 3600 + minute * 60 + second;
    if (seconds > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(seconds);
    return true;
}

// Accepts uppercase hex only, as written by write_dn. Callers fix the length at 8 or 16 digits
// before calling.
bool read_hex(std::span<const std::uint8_t> text, std::uint64_t& value) {
    value = 0;
    for (std::uint8_t c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

// Each SET must hold exactly one SEQUENCE of an OID and a non-empty string ending at the SET's
// end, so multi-valued sets are refused.
bool read_dn(DerReader& r, MatterDn& dn) {
    // Zeroing makes entry.type start at 0, which the not-found check after the X.520 search relies
    // on.
    dn = {};
    const unsigned char* dn_end = r.enter(kDerSequence);
    while (r.ok && r.p < dn_end) {
        const unsigned char* set_end = r.enter(kDerSet);
        r.enter(kDerSequence);
        std::span<const std::uint8_t> oid = r.take(kDerOid);
        // A string must still follow the OID inside the SET, and entries must have room, before
        // anything is stored.
        if (!r.ok || r.p >= set_end || dn.count == kMatterDnMaxAttributes) return false;
        // Any tag is taken here. Types without a printable flag are written back as UTF8String or
        // IA5String, so any other string tag fails the round trip.
        const std::uint8_t string_tag = *r.p;
        std::span<const std::uint8_t> value = r.take(string_tag);
        if (!r.at(set_end) || value.empty()) return false;
        MatterDnEntry& entry = dn.entries[dn.count++];
        if (oid.size() == sizeof kOidMatterPrefix + 1 &&
            std::memcmp(oid.data(), kOidMatterPrefix, sizeof kOidMatterPrefix) == 0) {
            // Reverses the write by adding 16 to the last arc. An out-of-range result is refused
            // next.
            entry.type = static_cast<std::uint8_t>(oid.back() + 16);
            const std::size_t digits = entry.type == MatterDnAttributeNocCat ? 8 : 16;
            if (!is_matter_id(entry.type) || string_tag != kDerUtf8String || value.size() != digits ||
                !read_hex(value, entry.number))
                return false;
            continue;
        }
        if (same(oid, kOidDomainComponent, sizeof kOidDomainComponent)) {
            entry.type = MatterDnAttributeDomainComponent;
        } else if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
            // Searches the arcs from CommonName up to, but not including, DomainComponent. An
            // unknown arc leaves the type at 0.
            for (std::uint8_t t = MatterDnAttributeCommonName; t < MatterDnAttributeDomainComponent; t++)
                if (kX520Arcs[t] == oid[2]) entry.type = t;
            if (entry.type == 0) return false;
            if (string_tag == kDerPrintableString) entry.type |= kMatterDnPrintableFlag;
        } else {
            return false;
        }
        // The length is capped before copying into the fixed entry.text buffer.
        if (value.size() > kMatterDnMaxStringLength) return false;
        std::memcpy(entry.text, value.data(), value.size());
        entry.text_length = static_cast<std::uint8_t>(value.size());
    }
    return r.at(dn_end);
}

// Parses one Extension and appends its kind to extension_order. The critical BOOLEAN is skipped,
// not stored; the writer sets it by kind, so a source with different criticality fails the round
// trip.
bool read_extension(DerReader& r, MatterCertificate& c) {
    const unsigned char* start = r.p;
    const unsigned char* extension_end = r.enter(kDerSequence);
    std::span<const std::uint8_t> oid = r.take(kDerOid);
    if (r.peek(kDerBoolean)) r.take(kDerBoolean);
    const unsigned char* value_end = r.enter(kDerOctetString);
    // Refused when extension_order is already full.
    if (!r.ok || c.extension_count == sizeof c.extension_order) return false;
    std::uint8_t kind = 6;
    if (same(oid, kOidBasicConstraints, sizeof kOidBasicConstraints)) {
        kind = 1;
        c.has_basic_constraints = true;
        const unsigned char* seq_end = r.enter(kDerSequence);
        if (r.peek(kDerBoolean)) {
            std::span<const std::uint8_t> value = r.take(kDerBoolean);
            // Any non-zero single byte counts as true. The writer emits 0xFF, so other values fail
            // the round trip.
            c.is_ca = value.size() == 1 && value[0] != 0;
        }
        if (r.peek(kDerInteger)) {
            std::span<const std::uint8_t> value = r.take(kDerInteger);
            // Accepts one byte, or two with a leading zero, so path_length covers 0–255.
            if (value.empty() || value.size() > 2 || (value.size() == 2 && value[0] != 0)) return false;
            c.has_path_length = true;
            c.path_length = value.back();
        }
        if (!r.at(seq_end)) return false;
    } else if (same(oid, kOidKeyUsage, sizeof kOidKeyUsage)) {
        kind = 2;
        std::span<const std::uint8_t> bits = r.take(kDerBitString);
        // The value is the unused-bits byte plus one or two bytes, enough for the 9 bits read
        // below.
        if (!r.ok || bits.size() < 2 || bits.size() > 3) return false;
        c.has_key_usage = true;
        for (int i = 0; i < 9; i++) {
            const std::size_t byte = 1 + static_cast<std::size_t>(i / 8);
            // Reads bits from the top of each byte, the reverse of write_key_usage.
            if (byte < bits.size() && (bits[byte] & (0x80 >> (i % 8))))
                c.key_usage |= static_cast<std::uint16_t>(1u << i);
        }
    } else if (same(oid, kOidExtendedKeyUsage, sizeof kOidExtendedKeyUsage)) {
        kind = 3;
        c.has_extended_key_usage = true;
        const unsigned char* seq_end = r.enter(kDerSequence);
        while (r.ok && r.p < seq_end) {
            std::span<const std::uint8_t> purpose = r.take(kDerOid);
            if (!r.ok || purpose.size() != sizeof kOidKeyPurposePrefix + 1 ||
                std::memcmp(purpose.data(), kOidKeyPurposePrefix, sizeof kOidKeyPurposePrefix) != 0 ||
                c.key_purpose_count == sizeof c.key_purposes)
                return false;
            std::uint8_t id = 0;
            for (std::uint8_t p = 1; p < sizeof kKeyPurposeArcs; p++)
                if (kKeyPurposeArcs[p] == purpose.back()) id = p;
            if (id == 0) return false;
            c.key_purposes[c.key_purpose_count++] = id;
        }
    } else if (same(oid, kOidSubjectKeyId, sizeof kOidSubjectKeyId)) {
        kind = 4;
        std::span<const std::uint8_t> id = r.take(kDerOctetString);
        if (id.size() != kMatterKeyIdentifierLength) return false;
        std::memcpy(c.subject_key_id, id.data(), id.size());
        c.has_subject_key_id = true;
    } else if (same(oid, kOidAuthorityKeyId, sizeof kOidAuthorityKeyId)) {
        kind = 5;
        // Only the [0] keyIdentifier is read. Any further field leaves the reader short of
        // value_end, which is refused below.
        r.enter(kDerSequence);
        std::span<const std::uint8_t> id = r.take(kDerImplicit0);
        if (id.size() != kMatterKeyIdentifierLength) return false;
        std::memcpy(c.authority_key_id, id.data(), id.size());
        c.has_authority_key_id = true;
    } else {
        // An unrecognised extension is kept whole, from its SEQUENCE tag to its end, within the
        // count and size limits, and the reader jumps past it.
        const std::size_t length = static_cast<std::size_t>(extension_end - start);
        if (c.future_extension_count == kMatterFutureExtensionsMax ||
            length > kMatterFutureExtensionMaxLength)
            return false;
        MatterFutureExtension& future = c.future_extensions[c.future_extension_count++];
        std::memcpy(future.der, start, length);
        future.length = static_cast<std::uint8_t>(length);
        r.p = const_cast<unsigned char*>(extension_end);
    }
    // For known kinds the OCTET STRING must be fully consumed, and nothing may follow it inside
    // the extension.
    if (kind != 6 && (!r.at(value_end) || value_end != extension_end)) return false;
    c.extension_order[c.extension_count++] = kind;
    return r.at(extension_end);
}

}  // namespace

// Produces only the TBSCertificate. Whenever the writer fails, length is 0 and the error is
// MatterErrorBufferTooSmall.
MatterError matter_certificate_tbs_der(const MatterCertificate& c, std::span<std::uint8_t> out,
                                       std::size_t& length) {
    DerWriter w(out);
    write_tbs(w, c);
    length = w.ok() ? w.length() : 0;
    return w.ok() ? MatterErrorOk : MatterErrorBufferTooSmall;
}

// Wraps the TBS with the algorithm and the signature, converted from its raw form. A conversion
// result of 0 bytes also counts as failure.
MatterError matter_certificate_to_der(const MatterCertificate& c, std::span<std::uint8_t> out,
                                      std::size_t& length) {
    DerWriter w(out);
    w.begin(kDerSequence);
    write_tbs(w, c);
    w.begin(kDerSequence);
    w.oid(kOidEcdsaWithSha256, sizeof kOidEcdsaWithSha256);
    w.end();
    std::uint8_t signature[kMatterP256DerSignatureMaxLength];
    const std::size_t signature_length = matter_ecdsa_raw_to_der(c.signature, signature, sizeof signature);
    w.begin(kDerBitString);
    w.byte(0);
    w.raw(signature, signature_length);
    w.end();
    w.end();
    const bool ok = w.ok() && signature_length > 0;
    length = ok ? w.length() : 0;
    return ok ? MatterErrorOk : MatterErrorBufferTooSmall;
}

// Reads every field in order into c, then re-encodes c and demands identical bytes. Any deviation,
// including truncated input, returns MatterErrorUnsupportedFeature.
MatterError matter_certificate_from_der(std::span<const std::uint8_t> der, MatterCertificate& c) {
    // Resetting c makes the flags and counters that read_dn and read_extension increment start at
    // zero.
    c = {};
    // const_cast only satisfies the mbedtls pointer type; the input bytes are never changed.
    DerReader r{const_cast<unsigned char*>(der.data()), der.data() + der.size()};
    const unsigned char* certificate_end = r.enter(kDerSequence);
    // The TBS end is not checked here; the round trip covers it.
    r.enter(kDerSequence);  // TBSCertificate
    r.enter(kDerExplicit0);
    std::span<const std::uint8_t> version = r.take(kDerInteger);
    std::span<const std::uint8_t> serial = r.take(kDerInteger);
    // Only the single content byte 2 is accepted as the version.
    if (!r.ok || version.size() != 1 || version[0] != 2 || serial.empty() ||
        serial.size() > kMatterSerialMaxLength)
        return MatterErrorUnsupportedFeature;
    std::memcpy(c.serial, serial.data(), serial.size());
    c.serial_length = static_cast<std::uint8_t>(serial.size());
    r.enter(kDerSequence);
    if (!same(r.take(kDerOid), kOidEcdsaWithSha256, sizeof kOidEcdsaWithSha256))
        return MatterErrorUnsupportedFeature;
    if (!read_dn(r, c.issuer)) return MatterErrorUnsupportedFeature;
    r.enter(kDerSequence);
    if (!read_time(r, false, c.not_before) || !read_time(r, true, c.not_after))
        return MatterErrorUnsupportedFeature;
    if (!read_dn(r, c.subject)) return MatterErrorUnsupportedFeature;
    r.enter(kDerSequence);
    r.enter(kDerSequence);
    if (!same(r.take(kDerOid), kOidEcPublicKey, sizeof kOidEcPublicKey) ||
        !same(r.take(kDerOid), kOidPrime256v1, sizeof kOidPrime256v1))
        return MatterErrorUnsupportedFeature;
    std::span<const std::uint8_t> key = r.take(kDerBitString);
    // The unused-bits byte must be 0 and the point must validate before the key is kept.
    if (key.size() != kMatterP256PublicKeyLength + 1 || key[0] != 0 ||
        !matter_p256_public_key_valid(key.data() + 1))
        return MatterErrorUnsupportedFeature;
    std::memcpy(c.public_key, key.data() + 1, kMatterP256PublicKeyLength);
    // The extensions block is optional, matching write_tbs.
    if (r.peek(kDerExplicit3)) {
        r.enter(kDerExplicit3);
        const unsigned char* extensions_end = r.enter(kDerSequence);
        while (r.ok && r.p < extensions_end)
            if (!read_extension(r, c)) return MatterErrorUnsupportedFeature;
    }
    r.enter(kDerSequence);
    if (!same(r.take(kDerOid), kOidEcdsaWithSha256, sizeof kOidEcdsaWithSha256))
        return MatterErrorUnsupportedFeature;
    std::span<const std::uint8_t> signature = r.take(kDerBitString);
    // The certificate must fill der exactly, with nothing after it.
    if (!r.at(certificate_end) || certificate_end != der.data() + der.size() || signature.size() < 2 ||
        signature[0] != 0 ||
        !matter_ecdsa_der_to_raw(signature.data() + 1, signature.size() - 1, c.signature))
        return MatterErrorUnsupportedFeature;

    // Only DER that the TLV form reproduces byte for byte is ours: anything else would not
    // verify after conversion.
    std::uint8_t again[kMatterCertificateMaxDerLength];
    std::size_t length = 0;
    if (matter_certificate_to_der(c, again, length) != MatterErrorOk || length != der.size() ||
        std::memcmp(again, der.data(), length) != 0)
        return MatterErrorUnsupportedFeature;
    return MatterErrorOk;
}
