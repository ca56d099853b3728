/*
 * Serves the operational credentials cluster: attribute reads describe the fabric table and
 * trusted roots, and commands run the attestation, CSR and NOC steps of commissioning. State lives
 * in m_commissioning (fail-safe, pending root, pending key, fabric table, access list) and
 * m_attestation (device key and certificates), and signed responses are built in the shared
 * m_scratch buffer. Within one armed fail-safe, AddNOC needs a pending root from
 * AddTrustedRootCertificate and a pending key from CSRRequest, while UpdateNOC needs a key from a
 * CSRRequest sent with the update flag. Each step checks what earlier steps left in
 * m_commissioning and reports failures either as an interaction-model status or as a status code
 * inside a NOCResponse.
 */
#include "matter/matter_operational_credentials_server.h"

#include <cstring>

#include "matter/matter_command_fields.h"
#include "matter/matter_crypto.h"
#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsOperationalCredentials;

// Context tag under which every fabric-scoped structure written by read() carries its fabric
// index.
constexpr std::uint8_t kTagFabricIndex = 0xFE;
// CertificateChainRequest type values; any other value makes certificate_chain_request answer
// InvalidCommand.
constexpr std::uint8_t kCertificateTypeDac = 1, kCertificateTypePai = 2;

MatterTlvTag ctx(std::uint8_t n) {
    return matter_tlv_context(n);
}

// Maps a fabric-table error to the NOCResponse status code; any error not listed here, including
// ones the table may add later, is reported as InvalidNoc.
MatterNocStatus noc_status(MatterError error) {
    if (error == MatterErrorOk) return MatterNocStatusOk;
    if (error == MatterErrorWrongNodeId) return MatterNocStatusInvalidNodeOpId;
    if (error == MatterErrorInvalidPublicKey) return MatterNocStatusInvalidPublicKey;
    if (error == MatterErrorFabricExists) return MatterNocStatusFabricConflict;
    if (error == MatterErrorNoMemory) return MatterNocStatusTableFull;
    return MatterNocStatusInvalidNoc;
}

}  // namespace

// Encodes one attribute under tag into w; writer errors are ignored, so a full buffer shows up
// only in the writer itself. Each fabric list is walked by asking fabrics.at(i) for growing i
// until it returns null.
MatterImStatus MatterOperationalCredentialsServer::read(const MatterAttributeReadContext& context,
                                                        MatterTlvWriter& w, MatterTlvTag tag) {
    MatterFabricTable& fabrics = m_commissioning.fabrics();
    // Fabric index of the requester; a session with no fabric has index 0 and so matches no fabric
    // in the NOC list.
    const std::uint8_t accessing = context.subject.fabric_index;
    switch (context.path.attribute) {
        case ids::kAttributeNOCs:
            // Certificates are shown to their own fabric only.
            (void)w.start_array(tag);
            // Unlike the Fabrics list below, this filter applies whether or not the read asked for
            // fabric filtering.
            for (std::size_t i = 0; const MatterFabricInfo* f = fabrics.at(i); i++) {
                if (f->fabric_index != accessing) continue;
                (void)w.start_structure(matter_tlv_anonymous());
                (void)w.put_bytes(ctx(1), f->node_certificate());
                // A fabric without an intermediate certificate reports an explicit null at tag 2
                // rather than leaving the field out.
                f->icac_length != 0 ? (void)w.put_bytes(ctx(2), f->intermediate_certificate())
                                    : (void)w.put_null(ctx(2));
                (void)w.put_unsigned(ctx(kTagFabricIndex), f->fabric_index);
                (void)w.end_container();
            }
            (void)w.end_container();
            return MatterImStatusSuccess;
        case ids::kAttributeFabrics:
            (void)w.start_array(tag);
            for (std::size_t i = 0; const MatterFabricInfo* f = fabrics.at(i); i++) {
                // Other fabrics are included only when the read is not fabric filtered.
                if (context.fabric_filtered && f->fabric_index != accessing) continue;
                (void)w.start_structure(matter_tlv_anonymous());
                (void)w.put_bytes(ctx(1), {f->root_public_key, kMatterP256PublicKeyLength});
                (void)w.put_unsigned(ctx(2), f->vendor_id);
                (void)w.put_unsigned(ctx(3), f->fabric_id);
                (void)w.put_unsigned(ctx(4), f->node_id);
                (void)w.put_string(ctx(5), f->fabric_label());
                (void)w.put_unsigned(ctx(kTagFabricIndex), f->fabric_index);
                (void)w.end_container();
            }
            (void)w.end_container();
            return MatterImStatusSuccess;
        case ids::kAttributeSupportedFabrics:
            (void)w.put_unsigned(tag, kMatterMaxFabrics);
            return MatterImStatusSuccess;
        case ids::kAttributeCommissionedFabrics:
            (void)w.put_unsigned(tag, fabrics.count());
            return MatterImStatusSuccess;
        case ids::kAttributeTrustedRootCertificates:
            (void)w.start_array(tag);
            for (std::size_t i = 0; const MatterFabricInfo* f = fabrics.at(i); i++)
                (void)w.put_bytes(matter_tlv_anonymous(), f->root_certificate());
            // The pending root is listed only until AddNOC succeeds: after that the new fabric
            // carries the same root and the loop above already lists it, so adding it here would
            // show it twice.
            if (m_commissioning.has_pending_root() && m_commissioning.added_fabric() == 0)
                (void)w.put_bytes(matter_tlv_anonymous(), m_commissioning.pending_root());
            (void)w.end_container();
            return MatterImStatusSuccess;
        case ids::kAttributeCurrentFabricIndex:
            (void)w.put_unsigned(tag, accessing);
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

// Signs elements followed by the session's 16-byte attestation challenge with the device
// attestation key and sends them as response fields 0 and 1. Precondition: elements must already
// sit at the start of m_scratch, with room after them for the challenge; both callers write them
// there through a writer over m_scratch.
MatterImStatus MatterOperationalCredentialsServer::signed_response(const MatterCommandContext& context,
                                                                   std::uint32_t response,
                                                                   std::span<const std::uint8_t> elements) {
    std::uint8_t challenge[16];
    // A session without an attestation challenge cannot be signed for, so the whole command fails.
    if (!m_challenges.attestation_challenge(context.session, challenge)) return MatterImStatusFailure;
    // The callers built the elements at the start of the scratch buffer: the challenge goes right after.
    std::uint8_t* tbs = m_scratch;
    // Appends the challenge in place, so the signed bytes are elements then challenge with no copy
    // of elements.
    std::memcpy(tbs + elements.size(), challenge, sizeof challenge);
    std::uint8_t signature[kMatterP256SignatureLength];
    const MatterError error =
        m_attestation.sign_with_device_attestation_key({tbs, elements.size() + sizeof challenge}, signature);
    // The challenge copy is wiped whether or not signing succeeded.
    matter_wipe(challenge, sizeof challenge);
    if (error != MatterErrorOk) return MatterImStatusFailure;
    MatterTlvWriter* w = context.responder.start_response(response);
    if (w == nullptr) return MatterImStatusResourceExhausted;
    (void)w->put_bytes(ctx(0), elements);
    (void)w->put_bytes(ctx(1), signature);
    return MatterImStatusSuccess;
}

// Builds the attestation elements (declaration at 1, nonce at 2, timestamp at 3) in m_scratch and
// returns them signed.
MatterImStatus MatterOperationalCredentialsServer::attestation_request(const MatterCommandContext& context,
                                                                       std::span<const std::uint8_t> nonce) {
    if (nonce.size() != kMatterAttestationNonceLength) return MatterImStatusInvalidCommand;
    std::uint8_t declaration[600];
    std::size_t length = 0;
    // A reported length beyond the 600-byte buffer is treated as a failure rather than read past.
    if (m_attestation.certification_declaration(declaration, length) != MatterErrorOk ||
        length > sizeof declaration)
        return MatterImStatusFailure;
    MatterTlvWriter w({m_scratch, kMatterAttestationElementsMaxLength});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_bytes(ctx(1), {declaration, length});
    (void)w.put_bytes(ctx(2), nonce);
    (void)w.put_unsigned(ctx(3), 0u);  // this node keeps no real time
    (void)w.end_container();
    // If the elements do not fit in kMatterAttestationElementsMaxLength bytes, the command ends
    // here with ResourceExhausted.
    if (w.finalize() != MatterErrorOk) return MatterImStatusResourceExhausted;
    return signed_response(context, ids::kCommandAttestationResponse, w.written());
}

// Returns the DAC or PAI in DER as field 0. error starts as InvalidArgument, so a type other than
// 1 or 2 leaves it unchanged and maps to InvalidCommand; an InvalidArgument from the attestation
// source itself maps the same way.
MatterImStatus MatterOperationalCredentialsServer::certificate_chain_request(
    const MatterCommandContext& context, std::uint64_t type) {
    std::uint8_t der[kMatterCertificateMaxDerLength];
    std::size_t length = 0;
    MatterError error = MatterErrorInvalidArgument;
    if (type == kCertificateTypeDac) error = m_attestation.device_attestation_certificate(der, length);
    if (type == kCertificateTypePai) error = m_attestation.product_attestation_intermediate(der, length);
    if (error == MatterErrorInvalidArgument) return MatterImStatusInvalidCommand;
    if (error != MatterErrorOk || length > sizeof der) return MatterImStatusFailure;
    MatterTlvWriter* w = context.responder.start_response(ids::kCommandCertificateChainResponse);
    if (w == nullptr) return MatterImStatusResourceExhausted;
    (void)w->put_bytes(ctx(0), {der, length});
    return MatterImStatusSuccess;
}

// Generates a new pending operational key and returns its CSR and the nonce, signed like an
// attestation response. The checks run in a fixed order: fail-safe first, then nonce length, then
// the CASE rule for updates, then whether a NOC already came in.
MatterImStatus MatterOperationalCredentialsServer::csr_request(const MatterCommandContext& context,
                                                               std::span<const std::uint8_t> nonce,
                                                               bool for_update) {
    if (!m_commissioning.armed()) return MatterImStatusFailsafeRequired;
    if (nonce.size() != kMatterAttestationNonceLength) return MatterImStatusInvalidCommand;
    // A fabric's key is only replaced by an administrator of that fabric, over CASE.
    if (for_update && context.subject.auth_mode != MatterAuthModeCase) return MatterImStatusInvalidCommand;
    // Once a NOC came in under this fail-safe, its key stays the one in use.
    if (m_commissioning.credentials_changed()) return MatterImStatusConstraintError;
    // Regenerating replaces any key from an earlier CSRRequest in the same fail-safe, so only the
    // latest CSR can match a later NOC.
    MatterP256Keypair& key = m_commissioning.pending_key();
    if (!key.generate()) return MatterImStatusFailure;
    std::uint8_t csr[400];
    // make_csr returns 0 when it fails or when the CSR does not fit in the 400-byte buffer.
    const std::size_t csr_length = key.make_csr(csr, sizeof csr);
    if (csr_length == 0) return MatterImStatusFailure;
    // Marks the key as ready and records whether it is meant for UpdateNOC, so add_noc refuses an
    // update key and update_noc refuses an add key. This runs only once the CSR exists.
    m_commissioning.set_pending_key_ready(for_update);
    MatterTlvWriter w({m_scratch, kMatterAttestationElementsMaxLength});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_bytes(ctx(1), {csr, csr_length});
    (void)w.put_bytes(ctx(2), nonce);
    (void)w.end_container();
    if (w.finalize() != MatterErrorOk) return MatterImStatusResourceExhausted;
    return signed_response(context, ids::kCommandCSRResponse, w.written());
}

// The fabric index at field 1 is written only with an Ok status; error responses carry the status
// alone.
MatterImStatus MatterOperationalCredentialsServer::noc_response(const MatterCommandContext& context,
                                                                MatterNocStatus status,
                                                                std::uint8_t fabric_index) {
    MatterTlvWriter* w = context.responder.start_response(ids::kCommandNOCResponse);
    if (w == nullptr) return MatterImStatusResourceExhausted;
    (void)w->put_unsigned(ctx(0), status);
    if (status == MatterNocStatusOk) (void)w->put_unsigned(ctx(1), fabric_index);
    return MatterImStatusSuccess;
}

// Adds a fabric from the pending root and key. Fields used: 0 NOC, 1 optional ICAC, 2 IPK epoch
// key, 3 admin subject, 4 admin vendor id. Malformed commands and state errors return an
// interaction-model status, while certificate and table problems come back as a NOCResponse.
MatterImStatus MatterOperationalCredentialsServer::add_noc(const MatterCommandContext& context,
                                                           MatterTlvReader& fields) {
    MatterCommandFields f;
    if (!matter_command_fields_read(fields, f) || !f.present[0] || !f.present[2] || !f.present[3] ||
        !f.present[4])
        return MatterImStatusInvalidCommand;
    if (!m_commissioning.armed()) return MatterImStatusFailsafeRequired;
    if (m_commissioning.credentials_changed()) return MatterImStatusConstraintError;
    if (!m_commissioning.has_pending_root()) return noc_response(context, MatterNocStatusInvalidNoc, 0);
    if (!m_commissioning.has_pending_key()) return noc_response(context, MatterNocStatusMissingCsr, 0);
    if (m_commissioning.pending_key_for_update()) return MatterImStatusConstraintError;
    const std::uint64_t admin = f.number[3];
    // An administrator is an operational node id or a CASE Authenticated Tag.
    const bool cat = (admin & 0xFFFFFFFF00000000ull) == 0xFFFFFFFD00000000ull;
    if (admin == 0 || (!cat && admin > 0xFFFFFFEFFFFFFFFFull))
        return noc_response(context, MatterNocStatusInvalidAdminSubject, 0);
    // Vendor id 0 and anything above 0xFFFE are rejected, so the later uint16 cast never
    // truncates.
    if (f.number[4] == 0 || f.number[4] > 0xFFFE) return MatterImStatusConstraintError;

    MatterFabricAddition addition;
    addition.rcac = m_commissioning.pending_root();
    addition.icac = f.present[1] ? f.bytes[1] : std::span<const std::uint8_t>{};
    addition.noc = f.bytes[0];
    addition.ipk_epoch_key = f.bytes[2];
    addition.vendor_id = static_cast<std::uint16_t>(f.number[4]);
    if (addition.ipk_epoch_key.size() != kMatterIpkLength) return MatterImStatusConstraintError;
    std::uint8_t index = 0;
    const MatterError error =
        m_commissioning.fabrics().add(addition, m_commissioning.pending_key(), 0, index);
    if (error != MatterErrorOk) return noc_response(context, noc_status(error), 0);
    // If the admin entry cannot be added, the fabric is removed again so that no fabric remains
    // without an administrator, and the caller sees TableFull.
    if (m_commissioning.access().add_admin(index, admin) != MatterErrorOk) {
        (void)m_commissioning.fabrics().remove(index);
        return noc_response(context, MatterNocStatusTableFull, 0);
    }
    // Recording the added fabric marks the fail-safe's credentials as changed, and it also removes
    // the pending root from TrustedRootCertificates reads.
    m_commissioning.set_added_fabric(index);
    return noc_response(context, MatterNocStatusOk, index);
}

// Replaces the NOC and optional ICAC of the requester's own fabric with ones for the pending
// update key; f has already been parsed by invoke.
MatterImStatus MatterOperationalCredentialsServer::update_noc(const MatterCommandContext& context,
                                                              const MatterCommandFields& f) {
    if (!f.present[0]) return MatterImStatusInvalidCommand;
    const std::uint8_t index = context.subject.fabric_index;
    // Only a fabric's own administrator, over CASE, replaces that fabric's NOC.
    if (context.subject.auth_mode != MatterAuthModeCase || index == 0) return MatterImStatusUnsupportedAccess;
    if (!m_commissioning.armed()) return MatterImStatusFailsafeRequired;
    // The fail-safe must have been armed by this same subject, and only one NOC change is allowed
    // per fail-safe.
    if (!m_commissioning.armed_by(context.subject) || m_commissioning.credentials_changed())
        return MatterImStatusConstraintError;
    if (!m_commissioning.has_pending_key()) return noc_response(context, MatterNocStatusMissingCsr, 0);
    if (!m_commissioning.pending_key_for_update()) return MatterImStatusConstraintError;
    const std::span<const std::uint8_t> icac = f.present[1] ? f.bytes[1] : std::span<const std::uint8_t>{};
    const MatterError error =
        m_commissioning.fabrics().update(index, icac, f.bytes[0], m_commissioning.pending_key(), 0);
    if (error != MatterErrorOk) return noc_response(context, noc_status(error), 0);
    m_commissioning.set_updated_fabric(index);
    return noc_response(context, MatterNocStatusOk, index);
}

// Dispatches a command. AddNOC receives the raw reader and parses its own fields; every other
// command is parsed once here into f, and a parse failure is InvalidCommand.
MatterImStatus MatterOperationalCredentialsServer::invoke(const MatterCommandContext& context,
                                                          MatterTlvReader& fields) {
    if (context.command == ids::kCommandAddNOC) return add_noc(context, fields);
    MatterCommandFields f;
    if (!matter_command_fields_read(fields, f)) return MatterImStatusInvalidCommand;
    switch (context.command) {
        case ids::kCommandAttestationRequest:
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            return attestation_request(context, f.bytes[0]);
        case ids::kCommandCertificateChainRequest:
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            return certificate_chain_request(context, f.number[0]);
        case ids::kCommandCSRRequest:
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            // The update flag at field 1 is optional and counts as false when absent.
            return csr_request(context, f.bytes[0], f.present[1] && f.flag[1]);
        case ids::kCommandAddTrustedRootCertificate: {
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            if (!m_commissioning.armed()) return MatterImStatusFailsafeRequired;
            // Only one root may be pending per fail-safe; a second AddTrustedRootCertificate is a
            // ConstraintError.
            if (m_commissioning.has_pending_root()) return MatterImStatusConstraintError;
            // A root is self-signed and a CA; the chain check at AddNOC does the rest.
            MatterCertificate root;
            if (matter_certificate_decode(f.bytes[0], root) != MatterErrorOk || !root.is_ca ||
                !matter_certificate_signed_by(root, root.public_key))
                return MatterImStatusInvalidCommand;
            return m_commissioning.set_pending_root(f.bytes[0]) ? MatterImStatusSuccess
                                                                : MatterImStatusResourceExhausted;
        }
        case ids::kCommandUpdateFabricLabel: {
            // An absent label and one longer than kMatterFabricLabelMaxLength both give
            // ConstraintError.
            if (!f.present[0] || f.text[0].size() > kMatterFabricLabelMaxLength)
                return MatterImStatusConstraintError;
            const std::uint8_t index = context.subject.fabric_index;
            if (index == 0) return MatterImStatusUnsupportedAccess;
            const MatterError error = m_commissioning.fabrics().set_label(index, f.text[0]);
            // The fabric table reports a label already used by another fabric as DuplicateKeyId;
            // that becomes LabelConflict.
            if (error == MatterErrorDuplicateKeyId)
                return noc_response(context, MatterNocStatusLabelConflict, 0);
            if (error != MatterErrorOk) return noc_response(context, MatterNocStatusInvalidFabricIndex, 0);
            return noc_response(context, MatterNocStatusOk, index);
        }
        case ids::kCommandRemoveFabric: {
            // Values above 0xFF are rejected before the cast; otherwise 0x101 would truncate to
            // fabric 1.
            if (!f.present[0] || f.number[0] > 0xFF) return MatterImStatusInvalidCommand;
            const auto index = static_cast<std::uint8_t>(f.number[0]);
            if (m_commissioning.fabrics().find(index) == nullptr)
                return noc_response(context, MatterNocStatusInvalidFabricIndex, 0);
            // The fabric goes first, then its access entries, and only then is the listener told,
            // so the listener sees the fabric already gone.
            if (m_commissioning.fabrics().remove(index) != MatterErrorOk) return MatterImStatusFailure;
            m_commissioning.access().remove_fabric(index);
            if (MatterCommissioningListener* listener = m_commissioning.listener())
                listener->on_fabric_removed(index);
            return noc_response(context, MatterNocStatusOk, index);
        }
        case ids::kCommandUpdateNOC:
            return update_noc(context, f);
        default:
            return MatterImStatusUnsupportedCommand;
    }
}
