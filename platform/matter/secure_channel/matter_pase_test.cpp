// PASE driven end to end by the test initiator, written from the primitives and mbedTLS's
// curve arithmetic, independently of the responder's SPAKE2+ code.
#include "matter/matter_pase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "matter/matter_crypto.h"
#include "matter/matter_drbg.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"
#include "matter_test_initiators.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// SetUp builds the verifier from these three values. The test prover is given the same salt and
// iteration count, so only the passcode differs between a right run and a wrong one.
constexpr std::uint32_t kPasscode = 20202021;
// Sixteen bytes once the NUL is dropped. The range test shows that 16 bytes are accepted and 15
// are refused.
constexpr char kSalt[] = "SPAKE2P Key Salt";
constexpr std::uint32_t kIterations = 1000;
constexpr std::uint16_t kInitiatorSessionId = 0x1234;
constexpr std::uint16_t kResponderSessionId = 0x0bcd;

struct Message {
    std::uint8_t opcode;
    Bytes payload;
};

// Builds a request with the tags the responder reads. The session parameter structure always
// carries 5000 under tag 1 and 300 under tag 2, and these come back later as the peer's idle and
// active intervals. Setting `with_session_id` to false leaves out tag 2 so that the request is
// refused. The 200-byte buffer is cut back to the written length.
Bytes pbkdf_request(const Bytes& random, bool has_parameters = false, std::uint16_t passcode_id = 0,
                    bool with_session_id = true) {
    Bytes out(200);
    MatterTlvWriter w({out.data(), out.size()});
    w.start_structure(matter_tlv_anonymous());
    w.put_bytes(matter_tlv_context(1), random);
    if (with_session_id) w.put_unsigned(matter_tlv_context(2), kInitiatorSessionId);
    w.put_unsigned(matter_tlv_context(3), passcode_id);
    w.put_boolean(matter_tlv_context(4), has_parameters);
    w.start_structure(matter_tlv_context(5));
    w.put_unsigned(matter_tlv_context(1), 5000u);
    w.put_unsigned(matter_tlv_context(2), 300u);
    w.end_container();
    w.end_container();
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    return out;
}

// Wraps the given byte strings in an anonymous structure, each under its own context tag; it is
// used for Pake1 {1 pA} and Pake3 {1 cA}.
Bytes single_bytes(std::initializer_list<std::pair<std::uint8_t, Bytes>> members) {
    Bytes out(200);
    MatterTlvWriter w({out.data(), out.size()});
    w.start_structure(matter_tlv_anonymous());
    for (const auto& [tag, value] : members) w.put_bytes(matter_tlv_context(tag), value);
    w.end_container();
    out.resize(w.length());
    return out;
}

using Fields = MatterTestMembers;

// Checks that the last output was a StatusReport and decodes it. A failed check is recorded, but
// the decoded report is still returned.
MatterStatusReport status_of(const MatterSecureChannelOutput& out) {
    EXPECT_TRUE(out.has_message);
    EXPECT_EQ(out.opcode, MatterSecureChannelOpcodeStatusReport);
    MatterStatusReport report;
    EXPECT_EQ(matter_status_report_decode(out.message(), report), MatterErrorOk);
    return report;
}

// True only when the general code is Failure, the protocol is Secure Channel and the protocol code
// is InvalidParameter, all three together.
bool is_invalid_parameter(const MatterSecureChannelOutput& out) {
    const MatterStatusReport report = status_of(out);
    return report.general_code == MatterGeneralStatusFailure &&
           report.protocol_id == MatterProtocolIdSecureChannel &&
           report.protocol_code == MatterSecureChannelStatusInvalidParameter;
}

// The responder is opened in SetUp, so every test begins with the window open and no failures
// counted. The verifier stored in `setup` is computed from kPasscode.
class PaseTest : public ::testing::Test {
   protected:
    void SetUp() override {
        matter_test_drbg_seed(11);
        const auto* salt = reinterpret_cast<const std::uint8_t*>(kSalt);
        ASSERT_TRUE(
            matter_spake2p_compute_verifier(kPasscode, salt, sizeof kSalt - 1, kIterations, setup.verifier));
        std::memcpy(setup.salt, salt, sizeof kSalt - 1);
        setup.salt_length = sizeof kSalt - 1;
        setup.iterations = kIterations;
        // All three local MRP values are marked present; they are what the responder announces in
        // its PBKDF response.
        local.has_idle_interval = local.has_active_interval = local.has_active_threshold = true;
        local.idle_interval_ms = 500;
        local.active_interval_ms = 300;
        local.active_threshold_ms = 4000;
        ASSERT_EQ(responder.open(setup, local), MatterErrorOk);
    }

    // Every send overwrites `out`, so a handshake reads each reply before sending the next
    // message.
    const MatterSecureChannelOutput& send(std::uint8_t opcode, const Bytes& payload) {
        responder.on_message(opcode, {payload.data(), payload.size()}, kResponderSessionId, out);
        return out;
    }

    // Runs a whole handshake with `passcode`. With `ignore_cb` the initiator sends its cA
    // even when the responder's cB did not check out, so the responder's own check decides.
    struct Run {
        bool cb_ok = false;
        Bytes request, response, i2r, r2i, challenge;
    };
    // Starts with a fresh DRBG random and keeps the request and response bytes. The transcript is
    // computed with matter_test_pase_context, independently of the responder. The prover sends pA,
    // checks pB and cB, then sends cA. The prover's 48-byte key output is cut into i2r, r2i and
    // the challenge at 16 and 32 bytes.
    Run handshake(std::uint32_t passcode, bool ignore_cb = true) {
        Run run;
        Bytes random(32);
        chip::Crypto::DRBG_get_bytes(random.data(), random.size());
        run.request = pbkdf_request(random);
        send(MatterSecureChannelOpcodePbkdfParamRequest, run.request);
        EXPECT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        run.response = Bytes(out.payload, out.payload + out.length);

        // Built from the same request and response bytes that on_pbkdf_param_request hashed.
        const Bytes context = matter_test_pase_context(run.request, run.response);
        MatterTestSpake2pProver prover(passcode, bytes_of(kSalt), kIterations);
        send(MatterSecureChannelOpcodePasePake1, single_bytes({{1, prover.share()}}));
        EXPECT_EQ(out.opcode, MatterSecureChannelOpcodePasePake2);
        Fields pake2(Bytes(out.payload, out.payload + out.length));
        run.cb_ok = prover.finish(context, pake2.bytes[1], pake2.bytes[2]);
        // With a bad cB and `ignore_cb` false, no Pake3 is sent, and the responder is left waiting
        // for one.
        if (!run.cb_ok && !ignore_cb) return run;
        send(MatterSecureChannelOpcodePasePake3, single_bytes({{1, prover.ca}}));
        const Bytes keys = prover.session_keys();
        run.i2r = Bytes(keys.begin(), keys.begin() + 16);
        run.r2i = Bytes(keys.begin() + 16, keys.begin() + 32);
        run.challenge = Bytes(keys.begin() + 32, keys.end());
        return run;
    }

    MatterPaseSetup setup;
    MatterSessionParameters local;
    MatterPaseResponder responder;
    MatterSecureChannelOutput out;
};

TEST_F(PaseTest, RightPasscodeEstablishesASessionWithTheInitiatorsKeys) {
    const Run run = handshake(kPasscode);
    EXPECT_TRUE(run.cb_ok);
    ASSERT_TRUE(out.established);
    const MatterStatusReport report = status_of(out);
    EXPECT_EQ(report.general_code, MatterGeneralStatusSuccess);
    EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusSuccess);
    const MatterSecureSessionParams& session = out.session;
    EXPECT_EQ(Bytes(session.keys.i2r, session.keys.i2r + 16), run.i2r);
    EXPECT_EQ(Bytes(session.keys.r2i, session.keys.r2i + 16), run.r2i);
    EXPECT_EQ(Bytes(session.keys.attestation_challenge, session.keys.attestation_challenge + 16),
              run.challenge);
    EXPECT_EQ(session.type, MatterSecureSessionTypePase);
    EXPECT_EQ(session.role, MatterSessionRoleResponder);
    EXPECT_EQ(out.local_session_id, kResponderSessionId);
    EXPECT_EQ(session.peer_session_id, kInitiatorSessionId);
    EXPECT_EQ(session.peer_node_id, 0u);
    // What the initiator announced, and the default for what it did not.
    EXPECT_EQ(session.peer_mrp.idle_interval_ms, 5000u);
    EXPECT_EQ(session.peer_mrp.active_interval_ms, 300u);
    EXPECT_EQ(session.peer_mrp.active_threshold_ms, kMatterMrpDefaults.active_threshold_ms);
    // A successful handshake counts no failure and leaves the responder idle.
    EXPECT_EQ(responder.failed_attempts(), 0u);
    EXPECT_FALSE(responder.in_progress());

    // The response echoes the initiator's random and gives the PBKDF parameters.
    Fields response(run.response);
    Fields request(run.request);
    EXPECT_EQ(response.bytes[1], request.bytes[1]);
    EXPECT_EQ(response.bytes[2].size(), 32u);
    EXPECT_EQ(response.numbers[3], kResponderSessionId);
    // Tags 4 and 5 are the PBKDF parameters and the session parameters, since the request said it
    // lacked the PBKDF parameters.
    EXPECT_EQ(response.structures, (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(PaseTest, RequestWithKnownParametersGetsAResponseWithoutThem) {
    Bytes random(32, 7);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random, true));
    ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
    Fields response(Bytes(out.payload, out.payload + out.length));
    EXPECT_EQ(response.structures, (std::vector<std::uint32_t>{5}));
}

// The first wrong run sends cA anyway, so the responder's confirm fails and it answers
// InvalidParameter. The second stops at the bad cB and sends a Failure status report, which ends
// the attempt with no reply. Each run counts one failure, which gives the 2 checked below.
TEST_F(PaseTest, WrongPasscodeFailsWithInvalidParameterAndTheRightOneStillWorks) {
    for (bool initiator_notices : {false, true}) {
        const Run run = handshake(kPasscode + 1, !initiator_notices);
        EXPECT_FALSE(run.cb_ok);
        if (initiator_notices) {
            // The initiator saw the bad cB and says so; the responder answers nothing.
            const MatterStatusReport failure{MatterGeneralStatusFailure,
                                             MatterProtocolIdSecureChannel,
                                             MatterSecureChannelStatusInvalidParameter,
                                             {}};
            Bytes report(kMatterStatusReportSize);
            std::size_t size = 0;
            ASSERT_EQ(matter_status_report_encode(failure, {report.data(), report.size()}, size),
                      MatterErrorOk);
            send(MatterSecureChannelOpcodeStatusReport, report);
            EXPECT_FALSE(out.has_message);
        } else {
            EXPECT_TRUE(is_invalid_parameter(out));
        }
        EXPECT_TRUE(out.failed);
        EXPECT_FALSE(out.established);
    }
    EXPECT_EQ(responder.failed_attempts(), 2u);
    // Two failures are well under the limit, so the right passcode still gets a session.
    handshake(kPasscode);
    EXPECT_TRUE(out.established);
}

// The loop aborts kMatterPaseMaxFailedAttempts minus one attempts, each counted as a failure while
// the window stays open. The wrong-passcode handshake that follows is the failure that reaches the
// limit and closes the window.
TEST_F(PaseTest, TwentiethFailureClosesTheWindowUntilItIsOpenedAgain) {
    for (std::uint32_t i = 1; i < kMatterPaseMaxFailedAttempts; i++) {
        Bytes random(32, static_cast<std::uint8_t>(i));
        send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
        ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        responder.abort();  // e.g. the initiator went away: the exchange timed out
        ASSERT_TRUE(responder.is_open()) << i;
    }
    // ignore_cb is left true, so cA is sent and the responder's own confirm fails the attempt.
    handshake(kPasscode + 1);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(responder.failed_attempts(), kMatterPaseMaxFailedAttempts);
    EXPECT_FALSE(responder.is_open());

    // With the window closed, a valid request is refused and no attempt starts.
    Bytes random(32, 1);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    EXPECT_TRUE(is_invalid_parameter(out));
    EXPECT_FALSE(responder.in_progress());

    // Reopening with the same setup resets the count to zero, and the right passcode works again.
    ASSERT_EQ(responder.open(setup, local), MatterErrorOk);
    EXPECT_EQ(responder.failed_attempts(), 0u);
    handshake(kPasscode);
    EXPECT_TRUE(out.established);
}

// A second request during an attempt gets Busy with the wait time, low byte first. It does not
// fail the running attempt, and it is not counted.
TEST_F(PaseTest, SecondInitiatorIsToldBusyWhileAnAttemptRuns) {
    Bytes random(32, 1);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    const MatterStatusReport busy = status_of(out);
    EXPECT_EQ(busy.general_code, MatterGeneralStatusBusy);
    // Still the first initiator's idle interval: the Busy request's parameters are never stored.
    EXPECT_EQ(responder.peer_mrp().idle_interval_ms,
              5000u);  // the first initiator's, for its retransmissions
    EXPECT_EQ(busy.protocol_code, MatterSecureChannelStatusBusy);
    EXPECT_EQ(Bytes(busy.protocol_data.begin(), busy.protocol_data.end()),
              (Bytes{kMatterPaseBusyWaitMs & 0xff, kMatterPaseBusyWaitMs >> 8}));
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(responder.in_progress());
    EXPECT_EQ(responder.failed_attempts(), 0u);
}

// While idle, each malformed or out-of-turn message is refused without being counted. Inside an
// attempt, the bad Pake1 and the out-of-turn Pake3 each end and count the attempt, which gives 2.
TEST_F(PaseTest, MalformedOrOutOfTurnMessagesAreRefused) {
    struct Case {
        const char* what;
        std::uint8_t opcode;
        Bytes payload;
    };
    // The request cases break one rule each: a 31-byte random, passcode id 1, no session id, a
    // truncated structure, and an empty payload. The last two send Pake1 or Pake3 while no attempt
    // is running.
    const Case cases[] = {
        {"short random", MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(Bytes(31, 1))},
        {"other passcode id", MatterSecureChannelOpcodePbkdfParamRequest,
         pbkdf_request(Bytes(32, 1), false, 1)},
        {"no session id", MatterSecureChannelOpcodePbkdfParamRequest,
         pbkdf_request(Bytes(32, 1), false, 0, false)},
        {"not TLV", MatterSecureChannelOpcodePbkdfParamRequest, Bytes{0x15, 0x30, 0x01}},
        {"empty", MatterSecureChannelOpcodePbkdfParamRequest, Bytes{}},
        {"Pake1 first", MatterSecureChannelOpcodePasePake1, single_bytes({{1, Bytes(65, 4)}})},
        {"Pake3 first", MatterSecureChannelOpcodePasePake3, single_bytes({{1, Bytes(32, 4)}})},
    };
    for (const Case& c : cases) {
        send(c.opcode, c.payload);
        EXPECT_TRUE(is_invalid_parameter(out)) << c.what;
        EXPECT_FALSE(responder.in_progress()) << c.what;
    }
    EXPECT_EQ(responder.failed_attempts(), 0u);

    // Within an attempt, a bad Pake1 (a point off the curve) or a Pake3 out of turn fails it.
    for (const Bytes& pake : {single_bytes({{1, Bytes(65, 4)}}), single_bytes({{1, Bytes(32, 4)}})}) {
        send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(Bytes(32, 1)));
        ASSERT_TRUE(responder.in_progress());
        // The payload size picks the opcode: the structure around the 65-byte share is sent as
        // Pake1, and the one around the 32-byte value as Pake3, which arrives while Pake1 is
        // awaited.
        send(pake.size() > 40 ? MatterSecureChannelOpcodePasePake1 : MatterSecureChannelOpcodePasePake3,
             pake);
        EXPECT_TRUE(is_invalid_parameter(out));
        EXPECT_TRUE(out.failed);
    }
    EXPECT_EQ(responder.failed_attempts(), 2u);
}

// A 15-byte salt and 999 iterations are each refused, while the fixture's 16 bytes and 1000
// iterations were accepted; since both calls fail, `other` is never opened.
TEST_F(PaseTest, SetupOutOfRangeIsRefused) {
    MatterPaseResponder other;
    MatterPaseSetup bad = setup;
    bad.salt_length = 15;
    EXPECT_EQ(other.open(bad, local), MatterErrorInvalidArgument);
    bad = setup;
    bad.iterations = 999;
    EXPECT_EQ(other.open(bad, local), MatterErrorInvalidArgument);
    EXPECT_FALSE(other.is_open());
}

}  // namespace
