// Conversions in one step, signatures and chain validation of operational certificates.
#include "matter/matter_certificate.h"

#include <algorithm>

#include "matter/matter_crypto.h"

namespace {

// Operational node ids; the rest of the 64-bit space is groups, temporary and reserved ids.
constexpr std::uint64_t kMinOperationalNodeId = 0x0000000000000001;
constexpr std::uint64_t kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFF;

// A time of 0 skips the check; otherwise both bounds are inclusive and a not_after of 0 means no
// expiry. With not_before 100 and not_after 200, a now of 200 passes and 201 fails.
bool within_validity(const MatterCertificate& c, std::uint32_t now) {
    if (now == 0) return true;
    return c.not_before <= now && (c.not_after == 0 || now <= c.not_after);
}

// The subject key id is required because issued_by compares each child's authority key id against
// it.
bool is_ca_certificate(const MatterCertificate& c) {
    return c.has_basic_constraints && c.is_ca && c.has_key_usage &&
           (c.key_usage & MatterKeyUsageKeyCertSign) != 0 && c.has_subject_key_id;
}

// `child` names `parent` as its issuer and carries its signature.
bool issued_by(const MatterCertificate& child, const MatterCertificate& parent) {
    // The && chain short-circuits, so the costly signature check runs only after the issuer name
    // and the full 20-byte key id match.
    return child.issuer == parent.subject && child.has_authority_key_id &&
           std::equal(child.authority_key_id, child.authority_key_id + kMatterKeyIdentifierLength,
                      parent.subject_key_id) &&
           matter_certificate_signed_by(child, parent.public_key);
}

// A certificate without a fabric id agrees with any fabric; one that carries a fabric id must
// equal the NOC's.
bool fabric_agrees(const MatterCertificate& c, std::uint64_t fabric_id) {
    std::uint64_t value = 0;
    return !c.subject.find(MatterDnAttributeFabricId, value) || value == fabric_id;
}

}  // namespace

// Going through the structure means decode's profile checks run before anything is written to
// `out`.
MatterError matter_certificate_tlv_to_der(std::span<const std::uint8_t> tlv, std::span<std::uint8_t> out,
                                          std::size_t& length) {
    MatterCertificate c;
    MatterError error = matter_certificate_decode(tlv, c);
    if (error != MatterErrorOk) return error;
    return matter_certificate_to_der(c, out, length);
}

MatterError matter_certificate_der_to_tlv(std::span<const std::uint8_t> der, std::span<std::uint8_t> out,
                                          std::size_t& length) {
    MatterCertificate c;
    MatterError error = matter_certificate_from_der(der, c);
    if (error != MatterErrorOk) return error;
    return matter_certificate_encode(c, out, length);
}

// Rebuilds the DER TBSCertificate from the decoded fields, so the signature is checked over the
// exact bytes the issuer signed. If encoding fails, the certificate counts as not signed.
bool matter_certificate_signed_by(const MatterCertificate& certificate,
                                  const std::uint8_t issuer_public_key[kMatterP256PublicKeyLength]) {
    std::uint8_t tbs[kMatterCertificateMaxDerLength];
    std::size_t length = 0;
    if (matter_certificate_tbs_der(certificate, tbs, length) != MatterErrorOk) return false;
    return matter_p256_verify(issuer_public_key, tbs, length, certificate.signature);
}

MatterError matter_certificate_chain_verify(std::span<const std::uint8_t> rcac_tlv,
                                            std::span<const std::uint8_t> icac_tlv,
                                            std::span<const std::uint8_t> noc_tlv, std::uint32_t now,
                                            MatterChainInfo& info) {
    // Reset so no values from an earlier call remain. A later failure can still leave node_id or
    // fabric_id filled in.
    info = {};
    MatterCertificate rcac, icac, noc;
    MatterError error = matter_certificate_decode(rcac_tlv, rcac);
    // With no ICAC the icac structure stays default and is never read, because every later use is
    // guarded by icac_tlv.empty().
    if (error == MatterErrorOk && !icac_tlv.empty()) error = matter_certificate_decode(icac_tlv, icac);
    if (error == MatterErrorOk) error = matter_certificate_decode(noc_tlv, noc);
    if (error != MatterErrorOk) return error;

    // Only the presence of the RCAC or ICAC id is checked; its value is discarded.
    std::uint64_t id = 0;
    // The root: a CA naming itself, signed by its own key.
    if (!is_ca_certificate(rcac) || !rcac.subject.find(MatterDnAttributeRcacId, id) ||
        !within_validity(rcac, now) || !(rcac.issuer == rcac.subject) ||
        !matter_certificate_signed_by(rcac, rcac.public_key) ||
        (rcac.has_authority_key_id &&
         !std::equal(rcac.authority_key_id, rcac.authority_key_id + kMatterKeyIdentifierLength,
                     rcac.subject_key_id)))
        return MatterErrorCertNotTrusted;

    // The NOC must be issued by the ICAC when there is one, and otherwise by the root directly.
    const MatterCertificate* parent = &rcac;
    if (!icac_tlv.empty()) {
        if (!is_ca_certificate(icac) || !icac.subject.find(MatterDnAttributeIcacId, id) ||
            !within_validity(icac, now) || !issued_by(icac, rcac))
            return MatterErrorCertNotTrusted;
        parent = &icac;
    }

    // The node: an end entity for both TLS-like roles, with a node and a fabric id.
    if (!noc.has_basic_constraints || noc.is_ca || !noc.has_key_usage ||
        (noc.key_usage & MatterKeyUsageDigitalSignature) == 0 ||
        !noc.has_purpose(MatterKeyPurposeClientAuth) || !noc.has_purpose(MatterKeyPurposeServerAuth) ||
        !within_validity(noc, now) || !issued_by(noc, *parent))
        return MatterErrorCertNotTrusted;
    // A missing or out-of-range node id, or a zero or absent fabric id, is reported as
    // MatterErrorWrongNodeId rather than as an untrusted chain.
    if (!noc.subject.find(MatterDnAttributeNodeId, info.node_id) || info.node_id < kMinOperationalNodeId ||
        info.node_id > kMaxOperationalNodeId ||
        !noc.subject.find(MatterDnAttributeFabricId, info.fabric_id) || info.fabric_id == 0)
        return MatterErrorWrongNodeId;
    if (!fabric_agrees(rcac, info.fabric_id) || (!icac_tlv.empty() && !fabric_agrees(icac, info.fabric_id)))
        return MatterErrorCertNotTrusted;

    // At most three CATs are accepted and a fourth fails the chain. For 0x00010002 the version is
    // 2, so it is kept; for 0x00010000 the version is 0, so the chain is rejected. The cast keeps
    // the low 32 bits.
    std::size_t cats = 0;
    for (std::uint8_t i = 0; i < noc.subject.count; i++) {
        if (noc.subject.entries[i].type != MatterDnAttributeNocCat) continue;
        // A CAT's version (low 16 bits) is never 0.
        if (cats == kMatterMaxCatsPerCertificate || (noc.subject.entries[i].number & 0xFFFF) == 0)
            return MatterErrorCertNotTrusted;
        info.cats[cats++] = static_cast<std::uint32_t>(noc.subject.entries[i].number);
    }
    return MatterErrorOk;
}
