// PASE driven end to end by an initiator written here from the primitives and mbedTLS's
// curve arithmetic, independently of the responder's SPAKE2+ code.
#include "matter/matter_pase.h"

#include <gtest/gtest.h>
#include <mbedtls/ecp.h>

#include <cstring>
#include <map>
#include <vector>

#include "matter/matter_crypto.h"
#include "matter/matter_drbg.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPasscode = 20202021;
constexpr char kSalt[] = "SPAKE2P Key Salt";
constexpr std::uint32_t kIterations = 1000;
constexpr std::uint16_t kInitiatorSessionId = 0x1234;
constexpr std::uint16_t kResponderSessionId = 0x0bcd;

const Bytes kM = from_hex(
    "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f5ff355163e43ce224e0b0e65ff02ac8e5c7be0"
    "9419c785e0"
    "ca547d55a12e2d20");
const Bytes kN = from_hex(
    "04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b4907d60aa6bfade45008a636337f5168c64d9bd3"
    "6034808cd5"
    "64490b1e656edbe7");

Bytes hmac(const Bytes& key, const Bytes& message) {
    Bytes out(32);
    matter_hmac_sha256(key.data(), key.size(), message.data(), message.size(), out.data());
    return out;
}

Bytes hkdf(const Bytes& secret, const char* info, std::size_t length) {
    Bytes out(length);
    matter_hkdf_sha256(nullptr, 0, secret.data(), secret.size(), reinterpret_cast<const std::uint8_t*>(info),
                       std::strlen(info), out.data(), length);
    return out;
}

// The prover's side of SPAKE2+ with the Matter key schedule, on plain mbedTLS calls.
class Prover {
   public:
    Prover(std::uint32_t passcode) {
        mbedtls_ecp_group_init(&group_);
        mbedtls_ecp_group_load(&group_, MBEDTLS_ECP_DP_SECP256R1);
        Bytes w0(32), w1(32);
        const auto* salt = reinterpret_cast<const std::uint8_t*>(kSalt);
        EXPECT_TRUE(matter_spake2p_compute_w0_w1(passcode, salt, sizeof kSalt - 1, kIterations, w0.data(),
                                                 w1.data()));
        w0_ = w0;
        w1_ = w1;
    }
    ~Prover() {
        for (auto& p : points_) mbedtls_ecp_point_free(&p);
        mbedtls_ecp_group_free(&group_);
    }

    Bytes share() {
        Bytes x(32);
        chip::Crypto::DRBG_get_bytes(x.data(), x.size());
        x[0] &= 0x7f;  // below the order
        x_ = x;
        x_share_ = add(mul(x, g()), mul(w0_, point(kM)));
        return x_share_;
    }

    // From Pake2's Y: false when cB does not check out; else cA and the session key Ke.
    bool finish(const Bytes& context, const Bytes& y_share, const Bytes& cb) {
        const Bytes y_minus = add(y_share, negate(mul(w0_, point(kN))));
        const Bytes z = mul(x_, y_minus);
        const Bytes v = mul(w1_, y_minus);
        MatterSha256Stream tt;
        for (const Bytes* part : std::initializer_list<const Bytes*>{&context, &empty_, &empty_, &kM, &kN,
                                                                     &x_share_, &y_share, &z, &v, &w0_}) {
            std::uint8_t length[8] = {static_cast<std::uint8_t>(part->size())};
            tt.update(length, 8);
            tt.update(part->data(), part->size());
        }
        Bytes ka_ke(32);
        tt.digest(ka_ke.data());
        const Bytes kc = hkdf(Bytes(ka_ke.begin(), ka_ke.begin() + 16), "ConfirmationKeys", 32);
        ca = hmac(Bytes(kc.begin(), kc.begin() + 16), y_share);
        ke = Bytes(ka_ke.begin() + 16, ka_ke.end());
        return hmac(Bytes(kc.begin() + 16, kc.end()), x_share_) == cb;
    }

    Bytes ca, ke;

   private:
    Bytes g() {
        Bytes out(65);
        std::size_t length;
        mbedtls_ecp_point_write_binary(&group_, &group_.G, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(),
                                       65);
        return out;
    }
    mbedtls_ecp_point* point(const Bytes& in) {
        auto* p = &points_[next_++ % 4];
        mbedtls_ecp_point_free(p);
        mbedtls_ecp_point_init(p);
        EXPECT_EQ(mbedtls_ecp_point_read_binary(&group_, p, in.data(), in.size()), 0);
        return p;
    }
    Bytes out_of(const mbedtls_ecp_point& p) {
        Bytes out(65);
        std::size_t length;
        EXPECT_EQ(
            mbedtls_ecp_point_write_binary(&group_, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(), 65),
            0);
        return out;
    }
    Bytes mul(const Bytes& k, const Bytes& p) { return mul(k, point(p)); }
    Bytes mul(const Bytes& k, mbedtls_ecp_point* p) {
        mbedtls_mpi m;
        mbedtls_mpi_init(&m);
        mbedtls_mpi_read_binary(&m, k.data(), k.size());
        mbedtls_ecp_point r;
        mbedtls_ecp_point_init(&r);
        EXPECT_EQ(mbedtls_ecp_mul(&group_, &r, &m, p, nullptr, nullptr), 0);
        Bytes out = out_of(r);
        mbedtls_ecp_point_free(&r);
        mbedtls_mpi_free(&m);
        return out;
    }
    Bytes negate(const Bytes& p) {
        mbedtls_ecp_point* q = point(p);
        mbedtls_mpi_sub_mpi(&q->Y, &group_.P, &q->Y);
        return out_of(*q);
    }
    Bytes add(const Bytes& a, const Bytes& b) {
        mbedtls_mpi one;
        mbedtls_mpi_init(&one);
        mbedtls_mpi_lset(&one, 1);
        mbedtls_ecp_point r;
        mbedtls_ecp_point_init(&r);
        mbedtls_ecp_point* pa = point(a);
        mbedtls_ecp_point* pb = point(b);
        EXPECT_EQ(mbedtls_ecp_muladd(&group_, &r, &one, pa, &one, pb), 0);
        Bytes out = out_of(r);
        mbedtls_ecp_point_free(&r);
        mbedtls_mpi_free(&one);
        return out;
    }

    mbedtls_ecp_group group_;
    mbedtls_ecp_point points_[4] = {};
    int next_ = 0;
    Bytes w0_, w1_, x_, x_share_;
    const Bytes empty_;
};

struct Message {
    std::uint8_t opcode;
    Bytes payload;
};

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

Bytes single_bytes(std::initializer_list<std::pair<std::uint8_t, Bytes>> members) {
    Bytes out(200);
    MatterTlvWriter w({out.data(), out.size()});
    w.start_structure(matter_tlv_anonymous());
    for (const auto& [tag, value] : members) w.put_bytes(matter_tlv_context(tag), value);
    w.end_container();
    out.resize(w.length());
    return out;
}

// The members of a structure by context tag, as raw byte strings or numbers.
struct Fields {
    explicit Fields(const Bytes& payload) {
        MatterTlvReader r({payload.data(), payload.size()});
        EXPECT_EQ(r.next(), MatterErrorOk);
        EXPECT_EQ(r.enter_container(), MatterErrorOk);
        while (r.next() == MatterErrorOk) {
            const auto tag = r.tag().number;
            std::span<const std::uint8_t> bytes;
            std::uint64_t number;
            if (r.get(bytes) == MatterErrorOk) this->bytes[tag] = Bytes(bytes.begin(), bytes.end());
            if (r.get(number) == MatterErrorOk) this->numbers[tag] = number;
            if (r.type() == MatterTlvTypeStructure) structures.push_back(tag);
        }
    }
    std::map<std::uint32_t, Bytes> bytes;
    std::map<std::uint32_t, std::uint64_t> numbers;
    std::vector<std::uint32_t> structures;
};

MatterStatusReport status_of(const MatterSecureChannelOutput& out) {
    EXPECT_TRUE(out.has_message);
    EXPECT_EQ(out.opcode, MatterSecureChannelOpcodeStatusReport);
    MatterStatusReport report;
    EXPECT_EQ(matter_status_report_decode(out.message(), report), MatterErrorOk);
    return report;
}

bool is_invalid_parameter(const MatterSecureChannelOutput& out) {
    const MatterStatusReport report = status_of(out);
    return report.general_code == MatterGeneralStatusFailure &&
           report.protocol_id == MatterProtocolIdSecureChannel &&
           report.protocol_code == MatterSecureChannelStatusInvalidParameter;
}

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
        local.has_idle_interval = local.has_active_interval = local.has_active_threshold = true;
        local.idle_interval_ms = 500;
        local.active_interval_ms = 300;
        local.active_threshold_ms = 4000;
        ASSERT_EQ(responder.open(setup, local), MatterErrorOk);
    }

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
    Run handshake(std::uint32_t passcode, bool ignore_cb = true) {
        Run run;
        Bytes random(32);
        chip::Crypto::DRBG_get_bytes(random.data(), random.size());
        run.request = pbkdf_request(random);
        send(MatterSecureChannelOpcodePbkdfParamRequest, run.request);
        EXPECT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        run.response = Bytes(out.payload, out.payload + out.length);

        Bytes context(32);
        MatterSha256Stream hash;
        hash.update(reinterpret_cast<const std::uint8_t*>("CHIP PAKE V1 Commissioning"), 26);
        hash.update(run.request.data(), run.request.size());
        hash.update(run.response.data(), run.response.size());
        hash.digest(context.data());

        Prover prover(passcode);
        send(MatterSecureChannelOpcodePasePake1, single_bytes({{1, prover.share()}}));
        EXPECT_EQ(out.opcode, MatterSecureChannelOpcodePasePake2);
        Fields pake2(Bytes(out.payload, out.payload + out.length));
        run.cb_ok = prover.finish(context, pake2.bytes[1], pake2.bytes[2]);
        if (!run.cb_ok && !ignore_cb) return run;
        send(MatterSecureChannelOpcodePasePake3, single_bytes({{1, prover.ca}}));
        const Bytes keys = hkdf(prover.ke, "SessionKeys", 48);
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
    EXPECT_EQ(responder.failed_attempts(), 0u);
    EXPECT_FALSE(responder.in_progress());

    // The response echoes the initiator's random and gives the PBKDF parameters.
    Fields response(run.response);
    Fields request(run.request);
    EXPECT_EQ(response.bytes[1], request.bytes[1]);
    EXPECT_EQ(response.bytes[2].size(), 32u);
    EXPECT_EQ(response.numbers[3], kResponderSessionId);
    EXPECT_EQ(response.structures, (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(PaseTest, RequestWithKnownParametersGetsAResponseWithoutThem) {
    Bytes random(32, 7);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random, true));
    ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
    Fields response(Bytes(out.payload, out.payload + out.length));
    EXPECT_EQ(response.structures, (std::vector<std::uint32_t>{5}));
}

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
    handshake(kPasscode);
    EXPECT_TRUE(out.established);
}

TEST_F(PaseTest, TwentiethFailureClosesTheWindowUntilItIsOpenedAgain) {
    for (std::uint32_t i = 1; i < kMatterPaseMaxFailedAttempts; i++) {
        Bytes random(32, static_cast<std::uint8_t>(i));
        send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
        ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        responder.abort();  // e.g. the initiator went away: the exchange timed out
        ASSERT_TRUE(responder.is_open()) << i;
    }
    handshake(kPasscode + 1);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(responder.failed_attempts(), kMatterPaseMaxFailedAttempts);
    EXPECT_FALSE(responder.is_open());

    Bytes random(32, 1);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    EXPECT_TRUE(is_invalid_parameter(out));
    EXPECT_FALSE(responder.in_progress());

    ASSERT_EQ(responder.open(setup, local), MatterErrorOk);
    EXPECT_EQ(responder.failed_attempts(), 0u);
    handshake(kPasscode);
    EXPECT_TRUE(out.established);
}

TEST_F(PaseTest, SecondInitiatorIsToldBusyWhileAnAttemptRuns) {
    Bytes random(32, 1);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    ASSERT_EQ(out.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
    send(MatterSecureChannelOpcodePbkdfParamRequest, pbkdf_request(random));
    const MatterStatusReport busy = status_of(out);
    EXPECT_EQ(busy.general_code, MatterGeneralStatusBusy);
    EXPECT_EQ(responder.peer_mrp().idle_interval_ms,
              5000u);  // the first initiator's, for its retransmissions
    EXPECT_EQ(busy.protocol_code, MatterSecureChannelStatusBusy);
    EXPECT_EQ(Bytes(busy.protocol_data.begin(), busy.protocol_data.end()),
              (Bytes{kMatterPaseBusyWaitMs & 0xff, kMatterPaseBusyWaitMs >> 8}));
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(responder.in_progress());
    EXPECT_EQ(responder.failed_attempts(), 0u);
}

TEST_F(PaseTest, MalformedOrOutOfTurnMessagesAreRefused) {
    struct Case {
        const char* what;
        std::uint8_t opcode;
        Bytes payload;
    };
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
        send(pake.size() > 40 ? MatterSecureChannelOpcodePasePake1 : MatterSecureChannelOpcodePasePake3,
             pake);
        EXPECT_TRUE(is_invalid_parameter(out));
        EXPECT_TRUE(out.failed);
    }
    EXPECT_EQ(responder.failed_attempts(), 2u);
}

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
