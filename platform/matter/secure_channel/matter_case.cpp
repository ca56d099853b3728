// CASE responder: Sigma1 → Sigma2 (signed with the fabric's operational key, encrypted with
// S2K), Sigma3 → the initiator's chain and signature checked, session keys, StatusReport.
#include "matter/matter_case.h"

#include <cstring>

#include "matter/matter_drbg.h"

namespace {

// These are context tags of Sigma1's anonymous structure. Tags 6 and 7 are parsed but ignored.
enum Sigma1Tag : std::uint8_t {
    Sigma1TagInitiatorRandom = 1,
    Sigma1TagInitiatorSessionId = 2,
    Sigma1TagDestinationId = 3,
    Sigma1TagInitiatorEphemeralKey = 4,
    Sigma1TagSessionParameters = 5,
    Sigma1TagResumptionId = 6,
    Sigma1TagResumeMic = 7,
};

enum Sigma2Tag : std::uint8_t {
    Sigma2TagResponderRandom = 1,
    Sigma2TagResponderSessionId = 2,
    Sigma2TagResponderEphemeralKey = 3,
    Sigma2TagEncrypted = 4,
    Sigma2TagSessionParameters = 5,
};

// Sigma3 is read only for this one member, which must come first in its structure.
constexpr std::uint8_t kSigma3TagEncrypted = 1;

// TBSData2/3 {1 NOC, 2 ICAC, 3 sender's ephemeral key, 4 receiver's}; TBEData2/3 {1 NOC,
// 2 ICAC, 3 signature, 4 resumption id (Sigma2 only)}.
enum SignedDataTag : std::uint8_t {
    SignedDataTagNoc = 1,
    SignedDataTagIcac = 2,
    SignedDataTagSenderEphemeralKey = 3,
    SignedDataTagReceiverEphemeralKey = 4,
};
// The signature is placed after the certificates, and the resumption id is written only into
// TBEData2.
enum EncryptedDataTag : std::uint8_t {
    EncryptedDataTagNoc = 1,
    EncryptedDataTagIcac = 2,
    EncryptedDataTagSignature = 3,
    EncryptedDataTagResumptionId = 4,
};

// These strings are passed with sizeof - 1, so the terminating NUL is not part of the HKDF info.
constexpr char kSigma2Info[] = "Sigma2";
constexpr char kSigma3Info[] = "Sigma3";
constexpr char kSessionKeysInfo[] = "SessionKeys";
constexpr std::uint8_t kSigma2Nonce[kMatterAeadNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                               'i', 'g', 'm', 'a', '2', 'N'};
constexpr std::uint8_t kSigma3Nonce[kMatterAeadNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                               'i', 'g', 'm', 'a', '3', 'N'};

// Reinterprets a char string as bytes for the HKDF info argument.
const std::uint8_t* text(const char* s) {
    return reinterpret_cast<const std::uint8_t*>(s);
}

// HKDF with salt = IPK ‖ parts, for the Sigma keys and the session keys.
bool derive(const std::uint8_t* shared, const std::uint8_t* ipk, std::span<const std::uint8_t> salt_rest,
            const char* info, std::size_t info_length, std::uint8_t* out, std::size_t out_length) {
    // The salt is sized for the longest one used: Sigma2's IPK, responder random, responder key
    // and Sigma1 hash. Sigma3 and the session keys pass only a hash after the IPK.
    std::uint8_t
        salt[kMatterIpkLength + kMatterCaseRandomLength + kMatterP256PublicKeyLength + kMatterSha256Length];
    // A longer salt_rest is refused rather than overrunning the buffer.
    if (salt_rest.size() > sizeof salt - kMatterIpkLength) return false;
    std::memcpy(salt, ipk, kMatterIpkLength);
    std::memcpy(salt + kMatterIpkLength, salt_rest.data(), salt_rest.size());
    const bool ok =
        matter_hkdf_sha256(salt, kMatterIpkLength + salt_rest.size(), shared, kMatterP256SharedSecretLength,
                           text(info), info_length, out, out_length);
    // The salt holds the IPK, so it is wiped whether or not HKDF succeeded.
    matter_wipe(salt, sizeof salt);
    return ok;
}

// TBSData: what each side signs.
MatterError write_signed_data(std::span<std::uint8_t> out, std::span<const std::uint8_t> noc,
                              std::span<const std::uint8_t> icac, const std::uint8_t* sender_key,
                              const std::uint8_t* receiver_key, std::size_t& length) {
    MatterTlvWriter writer(out);
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(SignedDataTagNoc), noc);
    // When the chain has no ICAC, the member is left out instead of being written empty.
    if (!icac.empty()) writer.put_bytes(matter_tlv_context(SignedDataTagIcac), icac);
    // The sender's key comes before the receiver's. TBSData2 passes the responder key as sender,
    // and TBSData3 the initiator key, so both sides sign different bytes.
    writer.put_bytes(matter_tlv_context(SignedDataTagSenderEphemeralKey),
                     {sender_key, kMatterP256PublicKeyLength});
    writer.put_bytes(matter_tlv_context(SignedDataTagReceiverEphemeralKey),
                     {receiver_key, kMatterP256PublicKeyLength});
    writer.end_container();
    // No put_* result is checked one by one; only finalize's result is returned. `length` is set
    // even when that result is an error.
    const MatterError error = writer.finalize();
    length = writer.length();
    return error;
}

}  // namespace

MatterCaseResponder::~MatterCaseResponder() {
    // Secrets are wiped on destruction as well, through end().
    end();
}

// Returns to idle and wipes the shared secret, IPK and scratch buffer. Session ids, peer
// parameters and ephemeral keys are left as they were.
void MatterCaseResponder::end() {
    matter_wipe(m_shared_secret, sizeof m_shared_secret);
    matter_wipe(m_ipk, sizeof m_ipk);
    matter_wipe(m_scratch, sizeof m_scratch);
    m_transcript.reset();
    m_step = Step::kIdle;
    m_fabric_index = 0;
}

void MatterCaseResponder::fail(MatterSecureChannelOutput& out, MatterSecureChannelStatus status) {
    // end() runs first, so the StatusReport goes out with no secrets kept.
    end();
    out.failed = true;
    matter_secure_channel_output_status(out, MatterGeneralStatusFailure, status);
}

void MatterCaseResponder::on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                     std::uint16_t reserved_session_id, MatterSecureChannelOutput& out) {
    // Cleared on every call, so `out` describes only this message's answer.
    out.clear();
    switch (opcode) {
        case MatterSecureChannelOpcodeCaseSigma1:
            // A Sigma1 during a running handshake leaves that handshake as it is. The newcomer
            // gets Busy with a 5-second wait.
            if (m_step != Step::kIdle) {
                matter_secure_channel_output_busy(out, kMatterCaseBusyWaitMs);
                return;
            }
            on_sigma1(payload, reserved_session_id, out);
            return;
        case MatterSecureChannelOpcodeCaseSigma3:
            // A Sigma3 counts only after a Sigma2 went out; otherwise it falls through to the
            // invalid-message handling below.
            if (m_step == Step::kAwaitSigma3) {
                on_sigma3(payload, out);
                return;
            }
            break;
        case MatterSecureChannelOpcodeStatusReport:
            // The initiator gave up (e.g. our Sigma2 did not check out on its side).
            if (m_step != Step::kIdle) {
                end();
                out.failed = true;
            }
            return;
        default:
            break;
    }
    // An unexpected message aborts a running handshake with a failure report. When idle, it only
    // gets the report, and `failed` stays false because nothing was in progress.
    if (m_step != Step::kIdle) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
    } else {
        matter_secure_channel_output_status(out, MatterGeneralStatusFailure,
                                            MatterSecureChannelStatusInvalidParameter);
    }
}

void MatterCaseResponder::on_sigma1(std::span<const std::uint8_t> payload, std::uint16_t reserved_session_id,
                                    MatterSecureChannelOutput& out) {
    // These spans point into `payload`, which must stay valid for the rest of this call.
    std::span<const std::uint8_t> initiator_random, destination_id, initiator_key;
    bool has_session_id = false;
    MatterSessionParameters peer_parameters;
    MatterTlvReader reader(payload);
    MatterError error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    // Members are read until next() fails. EndOfTlv at the container's end is the normal way out.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        // Anonymous and other non-context members are skipped.
        if (reader.tag().form != MatterTlvTagFormContext) continue;
        switch (reader.tag().number) {
            case Sigma1TagInitiatorRandom:
                error = reader.get(initiator_random);
                break;
            case Sigma1TagInitiatorSessionId:
                // The id is stored straight into the member. This is reached only while idle, so
                // no running handshake is disturbed.
                error = reader.get(m_peer_session_id);
                has_session_id = error == MatterErrorOk;
                break;
            case Sigma1TagDestinationId:
                error = reader.get(destination_id);
                break;
            case Sigma1TagInitiatorEphemeralKey:
                error = reader.get(initiator_key);
                break;
            case Sigma1TagSessionParameters:
                error = matter_session_parameters_read(reader, peer_parameters);
                break;
            default:
                break;  // resumption fields: we keep no resumption state, so a full handshake follows
        }
    }
    // Only a clean end of the structure counts. Any other error stays and rejects the message.
    if (error == MatterErrorEndOfTlv) error = reader.exit_container();
    // Session id, random and ephemeral key are required, with the random and key of exact length.
    // destination_id is checked only through the fabric lookup below.
    if (error != MatterErrorOk || !has_session_id || initiator_random.size() != kMatterCaseRandomLength ||
        initiator_key.size() != kMatterP256PublicKeyLength) {
        matter_secure_channel_output_status(out, MatterGeneralStatusFailure,
                                            MatterSecureChannelStatusInvalidParameter);
        return;
    }
    // The fabric is chosen by matching destination_id against our fabrics with the initiator's
    // random. No match means NoSharedTrustRoots.
    const MatterFabricInfo* fabric = m_fabrics.find_by_destination_id(destination_id, initiator_random);
    if (fabric == nullptr) {
        matter_secure_channel_output_status(out, MatterGeneralStatusFailure,
                                            MatterSecureChannelStatusNoSharedTrustRoots);
        return;
    }

    // Our ephemeral key and the shared secret.
    MatterP256Keypair ephemeral;
    std::uint8_t responder_random[kMatterCaseRandomLength];
    std::uint8_t resumption_id[kMatterCaseResumptionIdLength];
    if (!ephemeral.generate() || !ephemeral.ecdh(initiator_key.data(), m_shared_secret) ||
        chip::Crypto::DRBG_get_bytes(responder_random, sizeof responder_random) != MatterErrorOk ||
        chip::Crypto::DRBG_get_bytes(resumption_id, sizeof resumption_id) != MatterErrorOk) {
        // fail() is used even though still idle, so a shared secret that was already computed gets
        // wiped.
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }
    m_fabric_index = fabric->fabric_index;
    std::memcpy(m_ipk, fabric->ipk_operational_key, sizeof m_ipk);
    std::memcpy(m_initiator_ephemeral, initiator_key.data(), sizeof m_initiator_ephemeral);
    std::memcpy(m_responder_ephemeral, ephemeral.public_key(), sizeof m_responder_ephemeral);
    // The transcript starts again from the raw Sigma1 bytes, so earlier handshakes leave nothing
    // in it.
    m_transcript.reset();
    m_transcript.update(payload.data(), payload.size());

    // TBSData2, signed with the fabric's operational key.
    std::size_t length = 0;
    std::uint8_t signature[kMatterP256SignatureLength];
    // m_scratch first holds TBSData2 for signing, then is overwritten by TBEData2 below.
    error = write_signed_data(m_scratch, fabric->node_certificate(), fabric->intermediate_certificate(),
                              m_responder_ephemeral, m_initiator_ephemeral, length);
    if (error != MatterErrorOk || !m_fabrics.sign(m_fabric_index, {m_scratch, length}, signature)) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }

    // TBEData2, encrypted with S2K = HKDF(shared, IPK ‖ responder random ‖ responder key ‖ H(Sigma1)).
    MatterTlvWriter tbe(m_scratch);
    // Keeps room after the structure for the AEAD tag, which the encryption writes at m_scratch +
    // tbe_length.
    tbe.reserve(kMatterAeadTagLength);
    tbe.start_structure(matter_tlv_anonymous());
    tbe.put_bytes(matter_tlv_context(EncryptedDataTagNoc), fabric->node_certificate());
    if (fabric->icac_length > 0)
        tbe.put_bytes(matter_tlv_context(EncryptedDataTagIcac), fabric->intermediate_certificate());
    tbe.put_bytes(matter_tlv_context(EncryptedDataTagSignature), signature);
    // A random resumption id is sent although none is kept, so a later resumption attempt gets a
    // full handshake.
    tbe.put_bytes(matter_tlv_context(EncryptedDataTagResumptionId), resumption_id);
    tbe.end_container();
    std::uint8_t salt[kMatterCaseRandomLength + kMatterP256PublicKeyLength + kMatterSha256Length];
    std::memcpy(salt, responder_random, kMatterCaseRandomLength);
    std::memcpy(salt + kMatterCaseRandomLength, m_responder_ephemeral, kMatterP256PublicKeyLength);
    // The digest here covers Sigma1 only. Sigma2 is added to the same stream after it is built.
    m_transcript.digest(salt + kMatterCaseRandomLength + kMatterP256PublicKeyLength);
    std::uint8_t s2k[kMatterAes128KeyLength];
    // The plaintext length is taken before finalize, and the tag follows it.
    const std::size_t tbe_length = tbe.length();
    // TBEData2 is encrypted in place in m_scratch, with no AAD.
    bool ok = tbe.finalize() == MatterErrorOk &&
              derive(m_shared_secret, m_ipk, salt, kSigma2Info, sizeof kSigma2Info - 1, s2k, sizeof s2k) &&
              matter_aes_ccm_encrypt(s2k, kSigma2Nonce, sizeof kSigma2Nonce, nullptr, 0, m_scratch,
                                     tbe_length, m_scratch, m_scratch + tbe_length, kMatterAeadTagLength);
    // S2K is wiped on both the success and failure paths.
    matter_wipe(s2k, sizeof s2k);

    MatterTlvWriter writer({out.payload, sizeof out.payload});
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(Sigma2TagResponderRandom), responder_random);
    writer.put_unsigned(matter_tlv_context(Sigma2TagResponderSessionId), reserved_session_id);
    writer.put_bytes(matter_tlv_context(Sigma2TagResponderEphemeralKey), m_responder_ephemeral);
    writer.put_bytes(matter_tlv_context(Sigma2TagEncrypted), {m_scratch, tbe_length + kMatterAeadTagLength});
    matter_session_parameters_write(writer, matter_tlv_context(Sigma2TagSessionParameters),
                                    m_local_parameters);
    writer.end_container();
    // Sigma2 is built even when encryption failed; both results are checked together here.
    if (!ok || writer.finalize() != MatterErrorOk) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }
    // The exact bytes sent are hashed, so both sides' transcripts match.
    m_transcript.update(out.payload, writer.length());
    // State is committed only now. Any earlier failure leaves the responder idle with its secrets
    // wiped.
    m_local_session_id = reserved_session_id;
    m_peer_parameters = peer_parameters;
    m_step = Step::kAwaitSigma3;
    out.has_message = true;
    out.opcode = MatterSecureChannelOpcodeCaseSigma2;
    out.length = writer.length();
}

void MatterCaseResponder::on_sigma3(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out) {
    // The fabric is looked up again by index. If it is gone since Sigma1, the null check below
    // fails the handshake.
    const MatterFabricInfo* fabric = m_fabrics.find(m_fabric_index);
    std::span<const std::uint8_t> encrypted;
    MatterTlvReader reader(payload);
    MatterError error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    if (error == MatterErrorOk)
        error = reader.next(MatterTlvTypeByteString, matter_tlv_context(kSigma3TagEncrypted));
    if (error == MatterErrorOk) error = reader.get(encrypted);
    // The ciphertext must hold more than the tag, and its plaintext must fit in m_scratch.
    if (fabric == nullptr || error != MatterErrorOk || encrypted.size() <= kMatterAeadTagLength ||
        encrypted.size() > sizeof m_scratch) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }

    // S3K = HKDF(shared, IPK ‖ H(Sigma1 ‖ Sigma2)).
    std::uint8_t transcript_hash[kMatterSha256Length];
    // The digest covers Sigma1 and Sigma2, since Sigma3 is not yet in the stream.
    m_transcript.digest(transcript_hash);
    std::uint8_t s3k[kMatterAes128KeyLength];
    const std::size_t tbe_length = encrypted.size() - kMatterAeadTagLength;
    const bool decrypted =
        derive(m_shared_secret, m_ipk, transcript_hash, kSigma3Info, sizeof kSigma3Info - 1, s3k,
               sizeof s3k) &&
        matter_aes_ccm_decrypt(s3k, kSigma3Nonce, sizeof kSigma3Nonce, nullptr, 0, encrypted.data(),
                               tbe_length, m_scratch, encrypted.data() + tbe_length, kMatterAeadTagLength);
    matter_wipe(s3k, sizeof s3k);
    if (!decrypted) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }

    // TBEData3: the initiator's certificates and signature. Copied out of the scratch
    // buffer, which TBSData3 reuses.
    std::uint8_t noc[kMatterCertificateMaxTlvLength], icac[kMatterCertificateMaxTlvLength];
    std::size_t noc_length = 0, icac_length = 0;
    std::uint8_t signature[kMatterP256SignatureLength];
    bool has_signature = false;
    // The same reader now walks the decrypted TBEData3.
    reader.init({m_scratch, tbe_length});
    error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        std::span<const std::uint8_t> bytes;
        // Members that are not byte strings are skipped without error.
        if (reader.tag().form != MatterTlvTagFormContext || reader.get(bytes) != MatterErrorOk) continue;
        switch (reader.tag().number) {
            case EncryptedDataTagNoc:
                // An oversized certificate stops the loop with an error, which makes the check
                // below fail.
                if (bytes.size() > sizeof noc) error = MatterErrorBufferTooSmall;
                if (error == MatterErrorOk) std::memcpy(noc, bytes.data(), noc_length = bytes.size());
                break;
            case EncryptedDataTagIcac:
                if (bytes.size() > sizeof icac) error = MatterErrorBufferTooSmall;
                if (error == MatterErrorOk && !bytes.empty())
                    std::memcpy(icac, bytes.data(), icac_length = bytes.size());
                break;
            case EncryptedDataTagSignature:
                // A signature of any other length is treated as absent, as is one not given at
                // all.
                has_signature = bytes.size() == sizeof signature;
                if (has_signature) std::memcpy(signature, bytes.data(), sizeof signature);
                break;
            default:
                break;
        }
    }
    MatterChainInfo chain;
    MatterCertificate initiator;
    std::size_t tbs_length = 0;
    // Checks the chain against the fabric's root at m_now (0 skips the time check) and requires
    // the same fabric id. It then rebuilds TBSData3 with the initiator as sender and verifies it
    // with the NOC's public key. Only a clean end of TBEData3 counts.
    const bool authentic =
        error == MatterErrorEndOfTlv && noc_length > 0 && has_signature &&
        matter_certificate_chain_verify(fabric->root_certificate(), {icac, icac_length}, {noc, noc_length},
                                        m_now, chain) == MatterErrorOk &&
        chain.fabric_id == fabric->fabric_id &&
        matter_certificate_decode({noc, noc_length}, initiator) == MatterErrorOk &&
        write_signed_data(m_scratch, {noc, noc_length}, {icac, icac_length}, m_initiator_ephemeral,
                          m_responder_ephemeral, tbs_length) == MatterErrorOk &&
        matter_p256_verify(initiator.public_key, m_scratch, tbs_length, signature);
    if (!authentic) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }

    // Session keys = HKDF(shared, IPK ‖ H(Sigma1 ‖ Sigma2 ‖ Sigma3), "SessionKeys").
    m_transcript.update(payload.data(), payload.size());
    m_transcript.digest(transcript_hash);
    // Three key-sized blocks in this order: I2R, R2I, then the attestation challenge.
    std::uint8_t keys[3 * kMatterSessionKeySize];
    if (!derive(m_shared_secret, m_ipk, transcript_hash, kSessionKeysInfo, sizeof kSessionKeysInfo - 1, keys,
                sizeof keys)) {
        fail(out, MatterSecureChannelStatusInvalidParameter);
        return;
    }
    MatterSecureSessionParams& session = out.session;
    session.type = MatterSecureSessionTypeCase;
    session.role = MatterSessionRoleResponder;
    session.peer_session_id = m_peer_session_id;
    session.local_node_id = fabric->node_id;
    session.peer_node_id = chain.node_id;
    session.fabric_index = fabric->fabric_index;
    // The assert keeps this copy's size equal to what the certificate chain holds.
    static_assert(kMatterMaxCats == kMatterMaxCatsPerCertificate);
    std::memcpy(session.peer_cats, chain.cats, sizeof session.peer_cats);
    std::memcpy(session.keys.i2r, keys, kMatterSessionKeySize);
    std::memcpy(session.keys.r2i, keys + kMatterSessionKeySize, kMatterSessionKeySize);
    std::memcpy(session.keys.attestation_challenge, keys + 2 * kMatterSessionKeySize, kMatterSessionKeySize);
    matter_wipe(keys, sizeof keys);
    session.peer_mrp = matter_session_parameters_mrp(m_peer_parameters);
    out.local_session_id = m_local_session_id;
    // end() wipes the handshake secrets after the keys were copied into `out`. It does not touch
    // `out`, so the session survives.
    end();
    out.established = true;
    // The success StatusReport is the answer to Sigma3; the handshake is already idle.
    matter_secure_channel_output_status(out, MatterGeneralStatusSuccess, MatterSecureChannelStatusSuccess);
}
