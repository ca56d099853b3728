// PASE responder: PBKDFParamRequest → PBKDFParamResponse, Pake1 → Pake2, Pake3 → StatusReport.
#include "matter/matter_pase.h"

#include <cstring>

#include "matter/matter_drbg.h"

namespace {

// Hashed into the transcript without its trailing NUL, as the sizeof minus one at the update call
// shows.
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
// HKDF info for the session keys; its trailing NUL is likewise left out.
constexpr char kSessionKeysInfo[] = "SessionKeys";

// Context tags of the PBKDFParamRequest members; parsing ignores any other context tag.
enum PbkdfRequestTag : std::uint8_t {
    PbkdfRequestTagInitiatorRandom = 1,
    PbkdfRequestTagInitiatorSessionId = 2,
    PbkdfRequestTagPasscodeId = 3,
    PbkdfRequestTagHasPbkdfParameters = 4,
    PbkdfRequestTagSessionParameters = 5,
};

// Context tags of the PBKDFParamResponse members; member 4 is written only when the initiator says
// it lacks the PBKDF parameters.
enum PbkdfResponseTag : std::uint8_t {
    PbkdfResponseTagInitiatorRandom = 1,
    PbkdfResponseTagResponderRandom = 2,
    PbkdfResponseTagResponderSessionId = 3,
    PbkdfResponseTagPbkdfParameters = 4,
    PbkdfResponseTagSessionParameters = 5,
};

// Tags inside the nested PBKDF parameter structure of the response.
enum PbkdfParametersTag : std::uint8_t {
    PbkdfParametersTagIterations = 1,
    PbkdfParametersTagSalt = 2,
};

// Pake1 {1 pA}, Pake2 {1 pB, 2 cB}, Pake3 {1 cA}.
constexpr std::uint8_t kPakeTagShare = 1;
// Pake2 carries cB under tag 2, while Pake3 carries cA under tag 1.
constexpr std::uint8_t kPakeTagConfirmation = 2;
constexpr std::uint8_t kPake3TagConfirmation = 1;

// The only passcode a device has: the default one.
constexpr std::uint16_t kDefaultPasscodeId = 0;

// Writes a Failure / InvalidParameter status into `out` and leaves the responder's state alone;
// callers that must also end an attempt use fail instead.
void refuse(MatterSecureChannelOutput& out) {
    matter_secure_channel_output_status(out, MatterGeneralStatusFailure,
                                        MatterSecureChannelStatusInvalidParameter);
}

// Reads the one byte-string member `tag` of the structure `payload` holds, of exactly
// `length` bytes.
bool read_single_bytes(std::span<const std::uint8_t> payload, std::uint8_t tag, std::size_t length,
                       std::span<const std::uint8_t>& value) {
    // The payload must be an anonymous structure. Members with other tags are skipped. If the tag
    // occurs more than once, every occurrence must have the right length and the last one ends up
    // in `value`. Returns false when the tag is missing, when a member under the tag is not a byte
    // string, or when its size differs, for example 64 bytes where 65 are required. `value` may
    // already have been set when false is returned.
    MatterTlvReader reader(payload);
    if (reader.next(MatterTlvTypeStructure, matter_tlv_anonymous()) != MatterErrorOk ||
        reader.enter_container() != MatterErrorOk)
        return false;
    bool found = false;
    MatterError error;
    while ((error = reader.next()) == MatterErrorOk) {
        if (reader.tag() == matter_tlv_context(tag)) {
            if (reader.get(value) != MatterErrorOk || value.size() != length) return false;
            found = true;
        }
    }
    // Succeeds only after a clean end of the container with the member found, so a truncated
    // structure fails even when the member was read.
    return error == MatterErrorEndOfTlv && found && reader.exit_container() == MatterErrorOk;
}

}  // namespace

// Closing on destruction wipes the setup (verifier and salt) and any attempt state.
MatterPaseResponder::~MatterPaseResponder() {
    close();
}

// The ranges are checked before anything else changes, so a rejected setup leaves a responder as
// it was: open with its old setup, or still closed. An accepted open resets the failure count to
// zero, and this is the only place the count is reset.
MatterError MatterPaseResponder::open(const MatterPaseSetup& setup,
                                      const MatterSessionParameters& local_parameters) {
    if (setup.salt_length < kMatterPaseSaltMinLength || setup.salt_length > kMatterPaseSaltMaxLength ||
        setup.iterations < kMatterPaseIterationsMin || setup.iterations > kMatterPaseIterationsMax)
        return MatterErrorInvalidArgument;
    // Ends any attempt running under the previous setup before the new setup is copied in.
    close();
    m_setup = setup;
    m_local_parameters = local_parameters;
    m_failed_attempts = 0;
    m_open = true;
    return MatterErrorOk;
}

// After close, PBKDF requests are refused. The failure count is kept, so failed_attempts() still
// reports the count that closed the window.
void MatterPaseResponder::close() {
    end_attempt();
    matter_wipe(&m_setup, sizeof m_setup);
    m_open = false;
}

// Drops the SPAKE2+ state and the transcript hash and returns to idle; whether the window is open
// and the failure count are left unchanged.
void MatterPaseResponder::end_attempt() {
    m_spake.clear();
    matter_wipe(m_context, sizeof m_context);
    m_step = Step::kIdle;
}

// Nothing to end while idle. Otherwise the aborted attempt counts as a failure, exactly like a
// failed handshake, but no reply is produced.
void MatterPaseResponder::abort() {
    if (m_step == Step::kIdle) return;
    MatterSecureChannelOutput ignored;
    fail(ignored, false);
}

// The attempt state is cleared first. A count reaching kMatterPaseMaxFailedAttempts then closes
// the window, and close clears the already idle attempt state again. out.failed is set even when
// no answer is written, so the caller can tell that the attempt ended.
void MatterPaseResponder::fail(MatterSecureChannelOutput& out, bool answer) {
    end_attempt();
    m_failed_attempts++;
    if (m_failed_attempts >= kMatterPaseMaxFailedAttempts) close();
    out.failed = true;
    if (answer) refuse(out);
}

void MatterPaseResponder::on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                     std::uint16_t reserved_session_id, MatterSecureChannelOutput& out) {
    // Cleared on every call, so `out` reports only what this message caused.
    out.clear();
    switch (opcode) {
        // Accepted in any step; the handler itself decides between Busy, refusal and starting an
        // attempt.
        case MatterSecureChannelOpcodePbkdfParamRequest:
            on_pbkdf_param_request(payload, reserved_session_id, out);
            return;
        case MatterSecureChannelOpcodePasePake1:
            if (m_step == Step::kAwaitPake1) {
                on_pake1(payload, out);
                return;
            }
            break;
        case MatterSecureChannelOpcodePasePake3:
            if (m_step == Step::kAwaitPake3) {
                on_pake3(payload, out);
                return;
            }
            break;
        // A StatusReport from the initiator is never answered. While idle it is ignored; during an
        // attempt it ends and counts the attempt.
        case MatterSecureChannelOpcodeStatusReport:
            // The initiator gave up (a wrong passcode shows on its side as a bad cB).
            if (m_step != Step::kIdle) fail(out, false);
            return;
        default:
            break;
    }
    // A message out of turn ends the attempt it arrived in.
    if (m_step != Step::kIdle) {
        fail(out, true);
    } else {
        refuse(out);
    }
}

void MatterPaseResponder::on_pbkdf_param_request(std::span<const std::uint8_t> payload,
                                                 std::uint16_t reserved_session_id,
                                                 MatterSecureChannelOutput& out) {
    // A closed window refuses even a well-formed request.
    if (!m_open) {
        refuse(out);
        return;
    }
    // Busy leaves the running attempt, its transcript and its peer parameters untouched, and the
    // failure count does not change.
    if (m_step != Step::kIdle) {
        matter_secure_channel_output_busy(out, kMatterPaseBusyWaitMs);
        return;
    }

    std::span<const std::uint8_t> initiator_random;
    bool has_session_id = false, has_passcode_id = false, has_pbkdf_flag = false;
    std::uint16_t passcode_id = 0;
    bool has_pbkdf_parameters = false;
    // The peer's session parameters are held locally and copied into the member only once the
    // response has been written.
    MatterSessionParameters peer_parameters;
    MatterTlvReader reader(payload);
    MatterError error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    // Stops at the first read error. Members without a context tag are skipped, and unknown
    // context tags are ignored. A clean pass leaves `error` at MatterErrorEndOfTlv.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        if (reader.tag().form != MatterTlvTagFormContext) continue;
        switch (reader.tag().number) {
            case PbkdfRequestTagInitiatorRandom:
                error = reader.get(initiator_random);
                break;
            case PbkdfRequestTagInitiatorSessionId:
                error = reader.get(m_peer_session_id);
                has_session_id = error == MatterErrorOk;
                break;
            case PbkdfRequestTagPasscodeId:
                error = reader.get(passcode_id);
                has_passcode_id = error == MatterErrorOk;
                break;
            case PbkdfRequestTagHasPbkdfParameters:
                error = reader.get(has_pbkdf_parameters);
                has_pbkdf_flag = error == MatterErrorOk;
                break;
            case PbkdfRequestTagSessionParameters:
                error = matter_session_parameters_read(reader, peer_parameters);
                break;
            default:
                break;
        }
    }
    // The container is left only after a clean end; any other error stays in `error` and leads to
    // refusal.
    if (error == MatterErrorEndOfTlv) error = reader.exit_container();
    // Requires a random of exactly kMatterPaseRandomLength bytes, a session id, passcode id 0 and
    // the has-parameters flag. The session parameters member is optional.
    if (error != MatterErrorOk || initiator_random.size() != kMatterPaseRandomLength || !has_session_id ||
        !has_passcode_id || passcode_id != kDefaultPasscodeId || !has_pbkdf_flag) {
        refuse(out);
        return;
    }

    std::uint8_t responder_random[kMatterPaseRandomLength];
    // If random bytes cannot be drawn, the request is refused and no attempt starts.
    if (chip::Crypto::DRBG_get_bytes(responder_random, sizeof responder_random) != MatterErrorOk) {
        refuse(out);
        return;
    }
    MatterTlvWriter writer({out.payload, sizeof out.payload});
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(PbkdfResponseTagInitiatorRandom), initiator_random);
    writer.put_bytes(matter_tlv_context(PbkdfResponseTagResponderRandom), responder_random);
    writer.put_unsigned(matter_tlv_context(PbkdfResponseTagResponderSessionId), reserved_session_id);
    // The salt and iteration count are sent only to an initiator that says it lacks them; the
    // tests see response structures {4, 5} in one case and only {5} in the other.
    if (!has_pbkdf_parameters) {
        writer.start_structure(matter_tlv_context(PbkdfResponseTagPbkdfParameters));
        writer.put_unsigned(matter_tlv_context(PbkdfParametersTagIterations), m_setup.iterations);
        writer.put_bytes(matter_tlv_context(PbkdfParametersTagSalt), {m_setup.salt, m_setup.salt_length});
        writer.end_container();
    }
    matter_session_parameters_write(writer, matter_tlv_context(PbkdfResponseTagSessionParameters),
                                    m_local_parameters);
    writer.end_container();
    // Running out of room in the payload shows up only here, so finalize is checked before the
    // response is hashed into the transcript.
    if (writer.finalize() != MatterErrorOk) {
        refuse(out);
        return;
    }

    // Both messages as sent bind the SPAKE2+ transcript to this exchange.
    MatterSha256Stream context;
    // The order is the prefix, then the request exactly as received, then the response exactly as
    // written. The initiator must hash the same bytes in the same order, or the confirmations will
    // not match.
    context.update(reinterpret_cast<const std::uint8_t*>(kContextPrefix), sizeof kContextPrefix - 1);
    context.update(payload.data(), payload.size());
    context.update(out.payload, writer.length());
    context.digest(m_context);

    // State is committed only once the response exists, so a refused request leaves the responder
    // idle.
    m_local_session_id = reserved_session_id;
    m_peer_parameters = peer_parameters;
    m_step = Step::kAwaitPake1;
    out.has_message = true;
    out.opcode = MatterSecureChannelOpcodePbkdfParamResponse;
    out.length = writer.length();
}

// Needs a share of exactly kMatterSpake2pPointLength bytes. SPAKE2+ is started with the transcript
// hash and the stored verifier, and respond produces pB and cB. Any failure here, such as the
// test's 65 bytes of 0x04, ends the attempt, counts it and answers InvalidParameter.
void MatterPaseResponder::on_pake1(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out) {
    std::span<const std::uint8_t> x_share;
    std::uint8_t y_share[kMatterSpake2pPointLength];
    std::uint8_t cb[kMatterSpake2pConfirmationLength];
    if (!read_single_bytes(payload, kPakeTagShare, kMatterSpake2pPointLength, x_share) ||
        !m_spake.begin(m_context, sizeof m_context, nullptr, 0, nullptr, 0, m_setup.verifier) ||
        !m_spake.respond(x_share.data(), y_share, cb)) {
        fail(out, true);
        return;
    }
    MatterTlvWriter writer({out.payload, sizeof out.payload});
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(kPakeTagShare), y_share);
    writer.put_bytes(matter_tlv_context(kPakeTagConfirmation), cb);
    writer.end_container();
    if (writer.finalize() != MatterErrorOk) {
        fail(out, true);
        return;
    }
    // Moves to awaiting Pake3 only once Pake2 has been written.
    m_step = Step::kAwaitPake3;
    out.has_message = true;
    out.opcode = MatterSecureChannelOpcodePasePake2;
    out.length = writer.length();
}

// A wrong passcode is detected here, by confirm, when the initiator sends cA despite a bad cB.
void MatterPaseResponder::on_pake3(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out) {
    std::span<const std::uint8_t> ca;
    if (!read_single_bytes(payload, kPake3TagConfirmation, kMatterSpake2pConfirmationLength, ca) ||
        !m_spake.confirm(ca.data())) {
        fail(out, true);
        return;
    }
    // HKDF-SHA256 with an empty salt over the SPAKE2+ shared key yields three keys back to back,
    // taken in the order i2r, r2i, attestation challenge. The test initiator splits its own output
    // at 16 and 32 bytes in the same way.
    std::uint8_t keys[3 * kMatterSessionKeySize];
    const bool derived = matter_hkdf_sha256(nullptr, 0, m_spake.shared_key(), kMatterSpake2pSharedKeyLength,
                                            reinterpret_cast<const std::uint8_t*>(kSessionKeysInfo),
                                            sizeof kSessionKeysInfo - 1, keys, sizeof keys);
    if (!derived) {
        fail(out, true);
        return;
    }
    MatterSecureSessionParams& session = out.session;
    session.type = MatterSecureSessionTypePase;
    session.role = MatterSessionRoleResponder;
    std::memcpy(session.keys.i2r, keys, kMatterSessionKeySize);
    std::memcpy(session.keys.r2i, keys + kMatterSessionKeySize, kMatterSessionKeySize);
    std::memcpy(session.keys.attestation_challenge, keys + 2 * kMatterSessionKeySize, kMatterSessionKeySize);
    // The combined buffer is wiped once the keys have been copied into the session.
    matter_wipe(keys, sizeof keys);
    out.local_session_id = m_local_session_id;
    session.peer_session_id = m_peer_session_id;
    // The peer's MRP values come from the parameters accepted with its request; in the tests,
    // values the initiator did not send fall back to the defaults.
    session.peer_mrp = matter_session_parameters_mrp(m_peer_parameters);
    // The responder is idle again before success is reported. A success leaves the failure count
    // where it was.
    end_attempt();
    out.established = true;
    matter_secure_channel_output_status(out, MatterGeneralStatusSuccess, MatterSecureChannelStatusSuccess);
}
