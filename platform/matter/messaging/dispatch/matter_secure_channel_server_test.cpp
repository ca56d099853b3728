// PASE and CASE on the message layer, on the kernel in virtual time: commissioners are
// scripted here byte by byte, each with its own ephemeral node id.
#include "matter/matter_secure_channel_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/vorn_test_support.h"
#include "matter/matter_spake2p.h"
#include "matter/matter_tlv.h"
#include "matter_messaging_test_support.h"
#include "matter_test_chain.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"
#include "matter_test_initiators.h"
#include "matter_test_storage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The passcode the device's verifier is made from; the failing commissioners below use this plus
// one.
constexpr std::uint32_t kPasscode = 20202021;
constexpr char kSalt[] = "SPAKE2P Key Salt";
constexpr std::uint32_t kIterations = 1000;
// Two distinct commissioners; all datagrams come from kPeer, so only these node ids tell their
// sessions apart.
constexpr std::uint64_t kFirstCommissioner = 0x1111111111111111;
constexpr std::uint64_t kSecondCommissioner = 0x2222222222222222;
// The CASE chain's identities: the device's NOC carries kDeviceNodeId, the controller's
// certificate kControllerNodeId, both under kFabricId.
constexpr std::uint64_t kFabricId = 0x2906C908D115D362;
constexpr std::uint64_t kDeviceNodeId = 0x0000000012344321;
constexpr std::uint64_t kControllerNodeId = 0x000000000001B669;
constexpr std::uint8_t kFlagI = 0x01, kFlagA = 0x02, kFlagR = 0x04;

// Every datagram arrives from this one peer address, which the server copies into each activated
// session.
const MatterPeerAddress kPeer = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5540, 0};

// The random is fixed, so two requests with the same initiator session id are equal byte for byte.
Bytes pbkdf_request(std::uint16_t initiator_session_id) {
    Bytes out(128);
    MatterTlvWriter w({out.data(), out.size()});
    const Bytes random(32, 0x5A);
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_bytes(matter_tlv_context(1), random);
    (void)w.put_unsigned(matter_tlv_context(2), initiator_session_id);
    (void)w.put_unsigned(matter_tlv_context(3), 0u);
    (void)w.put_boolean(matter_tlv_context(4), false);
    (void)w.start_structure(matter_tlv_context(5));  // session parameters: a slow active interval
    (void)w.put_unsigned(matter_tlv_context(2), 1000u);
    (void)w.end_container();
    (void)w.end_container();
    // A member list too large for the buffer would show here as a failed finalize.
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    return out;
}

// A handshake message of byte-string members.
Bytes byte_members(std::initializer_list<std::pair<std::uint8_t, Bytes>> members) {
    Bytes out(200);
    MatterTlvWriter w({out.data(), out.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    for (const auto& [tag, value] : members) (void)w.put_bytes(matter_tlv_context(tag), value);
    (void)w.end_container();
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    return out;
}

// The responder session id a PBKDFParamResponse announces.
std::uint16_t responder_session_id(const Bytes& payload) {
    MatterTlvReader r(payload);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    // Walks the top-level structure for context tag 3; returns 0 with a test failure when it is
    // absent, so the callers' nonzero checks also catch a missing id.
    while (r.next() == MatterErrorOk) {
        std::uint16_t id = 0;
        if (r.tag() == matter_tlv_context(3) && r.get(id) == MatterErrorOk) return id;
    }
    ADD_FAILURE() << "no responder session id";
    return 0;
}

// Records each established session and its type in order, and counts window closings.
struct Listener : MatterSecureChannelListener {
    void on_secure_session_established(MatterSessionRef session, MatterSecureSessionType type) override {
        sessions.push_back(session);
        types.push_back(type);
    }
    void on_pase_window_closed() override { window_closed++; }
    std::vector<MatterSessionRef> sessions;
    std::vector<MatterSecureSessionType> types;
    int window_closed = 0;
};

class MatterSecureChannelServerTest : public ::testing::Test {
   protected:
    void run(std::function<void()> body) {
        // The body runs inside the booted chip; an ASSERT failing in it returns early and leaves
        // done false, and run_until then stops at 100 simulated seconds.
        chip.boot([&] {
            // A fixed seed keeps the device's random values, and so its datagrams, the same on
            // every run.
            matter_test_drbg_seed(7);
            MatterPaseSetup setup;
            // The salt length leaves out the string's terminating NUL.
            const auto* salt = reinterpret_cast<const std::uint8_t*>(kSalt);
            ASSERT_TRUE(matter_spake2p_compute_verifier(kPasscode, salt, sizeof kSalt - 1, kIterations,
                                                        setup.verifier));
            std::memcpy(setup.salt, salt, sizeof kSalt - 1);
            setup.salt_length = sizeof kSalt - 1;
            setup.iterations = kIterations;
            // The window is open before the server starts, so the first request can start PASE.
            ASSERT_EQ(pase.open(setup, MatterSessionParameters{}), MatterErrorOk);
            ASSERT_EQ(manager->init(transport, timers, random), MatterErrorOk);
            ASSERT_EQ(fabrics.init(storage), MatterErrorOk);
            // The exchange manager and fabric table are ready before the server registers its
            // handlers with the manager.
            ASSERT_EQ(server.init(*manager, pase, &case_responder, &listener), MatterErrorOk);
            body();
            done = true;
        });
        chip.run_until(done, sim_s(100));
    }

    void request(std::uint64_t commissioner, std::uint32_t counter, std::uint16_t exchange) {
        // A PBKDFParamRequest that asks for acknowledgment and acknowledges nothing, always with
        // initiator session id 0x0101.
        Bytes bytes = matter_test_unsecured_from_peer(
            commissioner, counter, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, exchange,
            MatterProtocolIdSecureChannel, nullptr, pbkdf_request(0x0101));
        manager->on_datagram(kPeer, bytes);
    }

    void ack(std::uint64_t commissioner, std::uint32_t counter, std::uint16_t exchange, std::uint32_t acked) {
        // A standalone ack carries only I: it is not itself acknowledged.
        Bytes bytes = matter_test_unsecured_from_peer(commissioner, counter, kFlagI,
                                                      MatterSecureChannelOpcodeStandaloneAck, exchange,
                                                      MatterProtocolIdSecureChannel, &acked, {});
        manager->on_datagram(kPeer, bytes);
    }

    // The last datagram the device sent; callers expect at least one to exist.
    MatterTestMessage last() { return matter_test_parse_unsecured(transport.sent.back().bytes); }

    VornTestChip chip;
    MatterTestTimers timers;
    MatterTestRandom random;
    MatterTestTransport transport;
    MatterPaseResponder pase;
    MatterTestStorage storage;
    MatterFabricTable fabrics;
    MatterCaseResponder case_responder{fabrics, MatterSessionParameters{}};
    Listener listener;
    MatterSecureChannelServer server;
    std::unique_ptr<MatterExchangeManager> manager = std::make_unique<MatterExchangeManager>();
    bool done = false;
};

TEST_F(MatterSecureChannelServerTest, RequestIsAnsweredAndALostAnswerIsRetransmittedAsIs) {
    run([&] {
        request(kFirstCommissioner, 10, 0x0A);
        ASSERT_EQ(transport.sent.size(), 1u);
        const MatterTestMessage response = last();
        EXPECT_EQ(response.destination, kFirstCommissioner);
        EXPECT_EQ(response.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        EXPECT_EQ(response.flags, 0x06);  // A (the request) and R
        EXPECT_EQ(response.ack, 10u);
        EXPECT_NE(responder_session_id(response.payload), 0);
        // The answer is lost; its retransmission is the same datagram, after the active
        // interval the commissioner announced (1000 ms, × 1.1, up to a quarter more).
        timers.run_for(1099);
        EXPECT_EQ(transport.sent.size(), 1u);
        timers.run_for(1376 - 1099);
        ASSERT_EQ(transport.sent.size(), 2u);
        // The repeat has the same counter and payload: it is not a new message.
        EXPECT_EQ(transport.sent[1].bytes, transport.sent[0].bytes);
        // A retransmission does not end the attempt.
        EXPECT_TRUE(pase.in_progress());
    });
}

TEST_F(MatterSecureChannelServerTest, SecondCommissionerIsBusyUntilTheSilentFirstTimesOut) {
    run([&] {
        request(kFirstCommissioner, 10, 0x0A);
        const MatterTestMessage response = last();
        // The response is acknowledged, so it is not retransmitted and only the step timeout can
        // end this attempt.
        ack(kFirstCommissioner, 11, 0x0A, response.counter);
        const std::uint16_t first_id = responder_session_id(response.payload);

        timers.run_for(1000);
        // A new exchange from another node while the first attempt still holds PASE.
        request(kSecondCommissioner, 500, 0x0B);
        const MatterTestMessage busy = last();
        EXPECT_EQ(busy.destination, kSecondCommissioner);
        ASSERT_EQ(busy.opcode, MatterSecureChannelOpcodeStatusReport);
        MatterStatusReport report;
        ASSERT_EQ(matter_status_report_decode(busy.payload, report), MatterErrorOk);
        // Busy in both codes, and the second exchange is closed without taking the attempt slot.
        EXPECT_EQ(report.general_code, MatterGeneralStatusBusy);
        EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusBusy);
        ack(kSecondCommissioner, 501, 0x0B, busy.counter);

        // The first never sends Pake1: its attempt ends after the step timeout and counts as failed.
        timers.run_for(kMatterSecureChannelStepTimeoutMs);
        EXPECT_FALSE(pase.in_progress());
        EXPECT_EQ(pase.failed_attempts(), 1u);
        // A fresh exchange id, as the busy exchange 0x0B was closed.
        request(kSecondCommissioner, 502, 0x0C);
        const MatterTestMessage second = last();
        ASSERT_EQ(second.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        // The first attempt's session id was given back and the table has room for the new one.
        EXPECT_NE(responder_session_id(second.payload), 0);
        // The new attempt's id differs from the one the first attempt held.
        EXPECT_NE(responder_session_id(second.payload), first_id);
        // None of this established a session.
        EXPECT_TRUE(listener.types.empty());
    });
}

TEST_F(MatterSecureChannelServerTest, UnansweredResponseFailsTheAttemptAfterTheLastRetransmission) {
    run([&] {
        request(kFirstCommissioner, 10, 0x0A);
        // No ack ever comes: the response goes out up to the retransmission limit within these
        // 20000 ms, then the exchange fails and the attempt with it.
        timers.run_for(20000);
        // Only the single request reaches the device, so every datagram counted is the response or
        // a repeat of it.
        EXPECT_EQ(transport.sent.size(), kMatterMrpMaxTransmissions);
        EXPECT_FALSE(pase.in_progress());
        EXPECT_EQ(pase.failed_attempts(), 1u);
    });
}

TEST_F(MatterSecureChannelServerTest, TwentiethFailedAttemptClosesTheWindowAndSaysSo) {
    run([&] {
        // The same opening bytes serve every attempt; each comes from a node new to the device.
        const Bytes opening = pbkdf_request(0x0101);
        for (std::uint32_t attempt = 0; attempt < kMatterPaseMaxFailedAttempts; attempt++) {
            // A commissioner with the wrong passcode, each its own: the device's answers are
            // acknowledged on the next message, its final StatusReport alone.
            const std::uint64_t node = 0x3000 + attempt;
            // Each attempt has its own node and exchange id, and its counters start again at 1.
            const auto exchange = static_cast<std::uint16_t>(0x100 + attempt);
            auto send = [&](std::uint32_t counter, std::uint8_t opcode, const Bytes& payload,
                            const std::uint32_t* ack) {
                // Only a standalone ack goes without R.
                const auto flags = static_cast<std::uint8_t>(
                    kFlagI | (opcode == MatterSecureChannelOpcodeStandaloneAck ? 0 : kFlagR));
                Bytes bytes = matter_test_unsecured_from_peer(node, counter, flags, opcode, exchange,
                                                              MatterProtocolIdSecureChannel, ack, payload);
                manager->on_datagram(kPeer, bytes);
                // The result is used only for the messages the device answers; after the final ack
                // it is ignored.
                return last();
            };
            // A prover with the wrong passcode: its messages are well formed, but the two sides
            // derive different keys.
            MatterTestSpake2pProver prover(kPasscode + 1, bytes_of(kSalt), kIterations);
            const MatterTestMessage response =
                send(1, MatterSecureChannelOpcodePbkdfParamRequest, opening, nullptr);
            ASSERT_EQ(response.opcode, MatterSecureChannelOpcodePbkdfParamResponse) << attempt;
            const MatterTestMessage pake2 = send(2, MatterSecureChannelOpcodePasePake1,
                                                 byte_members({{1, prover.share()}}), &response.counter);
            ASSERT_EQ(pake2.opcode, MatterSecureChannelOpcodePasePake2);
            MatterTestMembers members(pake2.payload);
            // The device's Pake2 fails to verify; the prover's ca still goes out as Pake3 so the
            // device sees the failure.
            EXPECT_FALSE(prover.finish(matter_test_pase_context(opening, response.payload), members.bytes[1],
                                       members.bytes[2]));
            const MatterTestMessage refused =
                send(3, MatterSecureChannelOpcodePasePake3, byte_members({{1, prover.ca}}), &pake2.counter);
            // The device refuses Pake3 and counts one more failed PASE attempt.
            ASSERT_EQ(refused.opcode, MatterSecureChannelOpcodeStatusReport);
            MatterStatusReport report;
            ASSERT_EQ(matter_status_report_decode(refused.payload, report), MatterErrorOk);
            EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusInvalidParameter);
            send(4, MatterSecureChannelOpcodeStandaloneAck, {}, &refused.counter);
            EXPECT_EQ(pase.failed_attempts(), attempt + 1);
            // The listener hears of the closing exactly once, on the last allowed failure, through
            // report_window's edge check.
            EXPECT_EQ(listener.window_closed, attempt + 1 == kMatterPaseMaxFailedAttempts ? 1 : 0);
        }
        EXPECT_FALSE(pase.is_open());
        // Even the right passcode gets no further now.
        request(kSecondCommissioner, 900, 0x0C);
        EXPECT_EQ(last().opcode, MatterSecureChannelOpcodeStatusReport);
        EXPECT_FALSE(pase.in_progress());
        EXPECT_TRUE(listener.types.empty());
    });
}

// ---- The loss of each handshake message, recovered by retransmission

enum Side : std::uint8_t { SideCommissioner, SideDevice };

// One datagram on the link, logged in the order it crossed.
struct Transmission {
    Side from;
    std::uint8_t opcode;
    bool repeat;  // the sender's retransmission of a message it sent before
    bool lost;
};

// Names for the expected retransmission strings; any other opcode shows as ?.
const char* opcode_name(std::uint8_t opcode) {
    switch (opcode) {
        case MatterSecureChannelOpcodeStandaloneAck:
            return "Ack";
        case MatterSecureChannelOpcodePbkdfParamRequest:
            return "PBKDFParamRequest";
        case MatterSecureChannelOpcodePbkdfParamResponse:
            return "PBKDFParamResponse";
        case MatterSecureChannelOpcodePasePake1:
            return "Pake1";
        case MatterSecureChannelOpcodePasePake2:
            return "Pake2";
        case MatterSecureChannelOpcodePasePake3:
            return "Pake3";
        case MatterSecureChannelOpcodeCaseSigma1:
            return "Sigma1";
        case MatterSecureChannelOpcodeCaseSigma2:
            return "Sigma2";
        case MatterSecureChannelOpcodeCaseSigma3:
            return "Sigma3";
        case MatterSecureChannelOpcodeStatusReport:
            return "StatusReport";
        default:
            return "?";
    }
}

// The commissioner's retransmission interval, chosen below the device's for it (1100 ms and
// more under PASE, where it asks for a slow 1000 ms; 330 ms and more under CASE, the defaults),
// so that each side's own timer decides which message goes again.
constexpr std::uint64_t kCommissionerRetransmitMs = 200;

struct LossCase {
    const char* name;
    bool is_case;               // CASE, else PASE
    Side side;                  // whose message the link loses
    std::uint8_t opcode;        // its first transmission is lost; 0: nothing is
    const char* retransmitted;  // what went again, in order
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const LossCase& c) {
    return out << c.name;
}

class MatterHandshakeLossTest : public MatterSecureChannelServerTest,
                                public ::testing::WithParamInterface<LossCase> {
   protected:
    using Answer = std::function<std::optional<std::pair<std::uint8_t, Bytes>>(const MatterTestMessage&)>;

    // Runs one handshake against the device: the commissioner opens it with `first` and
    // answers each new message of the device with `answer` (nothing once it ended). It has
    // reliable messaging of its own: what it sends goes again every kCommissionerRetransmitMs
    // until acknowledged, and what it receives it acknowledges at once, again for a repeat.
    // The link loses the first transmission of the case's message.
    std::vector<Transmission> handshake(std::uint8_t first_opcode, const Bytes& first, const Answer& answer) {
        const LossCase& loss = GetParam();
        std::vector<Transmission> log;
        bool lost_one = false;
        // Loses at most one datagram, the first from the case's side with the case's opcode; its
        // retransmission and every later one get through.
        auto lose = [&](Side from, std::uint8_t opcode) {
            const bool now = !lost_one && loss.opcode != 0 && loss.side == from && loss.opcode == opcode;
            lost_one |= now;
            return now;
        };

        // Commissioner counters start at 100 and advance with every datagram sent, acks included.
        std::uint32_t counter = 100;
        Bytes pending;  // the commissioner's unacknowledged message
        std::uint32_t pending_counter = 0;
        std::uint8_t pending_opcode = 0;
        std::uint64_t resend_at = 0;
        // Logs every commissioner datagram, lost or not; the manager gets a copy, and pending
        // keeps the original bytes for later repeats.
        auto deliver = [&](const Bytes& bytes, std::uint8_t opcode, bool repeat) {
            const bool lost = lose(SideCommissioner, opcode);
            log.push_back({SideCommissioner, opcode, repeat, lost});
            Bytes copy = bytes;
            if (!lost) manager->on_datagram(kPeer, copy);
        };
        auto send = [&](std::uint8_t opcode, const Bytes& payload, const std::uint32_t* ack) {
            const bool reliable = opcode != MatterSecureChannelOpcodeStandaloneAck;
            const Bytes bytes = matter_test_unsecured_from_peer(
                kFirstCommissioner, counter, static_cast<std::uint8_t>(kFlagI | (reliable ? kFlagR : 0)),
                opcode, 0x0A, MatterProtocolIdSecureChannel, ack, payload);
            // Only a message with R waits for acknowledgment; a new one replaces the pending one
            // and restarts its timer.
            if (reliable) {
                pending = bytes;
                pending_counter = counter;
                pending_opcode = opcode;
                resend_at = vorn_get_tick() + kCommissionerRetransmitMs;
            }
            counter++;
            deliver(bytes, opcode, false);
        };

        // Only datagrams the device sends from here on belong to this handshake.
        std::size_t cursor = transport.sent.size();
        // device_counters holds every device counter seen, to mark repeats in the log; received
        // holds those the commissioner actually got, to spot duplicates.
        std::vector<std::uint32_t> device_counters, received;
        auto contains = [](const std::vector<std::uint32_t>& v, std::uint32_t c) {
            return std::find(v.begin(), v.end(), c) != v.end();
        };
        // The first message opens exchange 0x0A, which every later commissioner message shares.
        send(first_opcode, first, nullptr);
        // Long enough for the slowest recovery: a lost final StatusReport goes again after
        // at most 1375 ms.
        const std::uint64_t end = vorn_get_tick() + 5000;
        // Each pass drains the device's new datagrams, resends the pending message if due, then
        // moves virtual time by 10 ms.
        while (vorn_get_tick() < end) {
            while (cursor < transport.sent.size()) {
                const MatterTestMessage m = matter_test_parse_unsecured(transport.sent[cursor++].bytes);
                EXPECT_EQ(m.destination, kFirstCommissioner);
                const bool lost = lose(SideDevice, m.opcode);
                // A device datagram counts as a repeat when its counter was seen before, whether
                // that earlier copy was lost or not.
                log.push_back({SideDevice, m.opcode, contains(device_counters, m.counter), lost});
                device_counters.push_back(m.counter);
                // The commissioner never sees a lost datagram, so it neither acknowledges it nor
                // learns of the ack it carried.
                if (lost) continue;
                // A piggybacked or standalone ack of the pending counter stops its retransmission.
                if ((m.flags & kFlagA) && !pending.empty() && m.ack == pending_counter) pending.clear();
                if (m.opcode == MatterSecureChannelOpcodeStandaloneAck) continue;
                const std::uint32_t* ack = (m.flags & kFlagR) ? &m.counter : nullptr;
                // A duplicate is acknowledged again but never answered twice.
                if (contains(received, m.counter)) {
                    if (ack != nullptr) send(MatterSecureChannelOpcodeStandaloneAck, {}, ack);
                    continue;
                }
                received.push_back(m.counter);
                const auto next = answer(m);
                // The answer carries the ack; without an answer, a message with R still gets a
                // standalone ack.
                if (next) {
                    send(next->first, next->second, ack);
                } else if (ack != nullptr) {
                    send(MatterSecureChannelOpcodeStandaloneAck, {}, ack);
                }
            }
            // Checked every 10 ms, so a repeat leaves at most 10 ms after resend_at.
            if (!pending.empty() && vorn_get_tick() >= resend_at) {
                deliver(pending, pending_opcode, true);
                resend_at = vorn_get_tick() + kCommissionerRetransmitMs;
            }
            timers.run_for(10);
        }
        // A case that names an opcode must actually have lost one datagram, or it tests nothing.
        EXPECT_EQ(lost_one, loss.opcode != 0) << "the message to lose never crossed the link";
        // Pake3 or Sigma3, the last reliable commissioner message, must have been acknowledged;
        // the ack of the final StatusReport waits for nothing.
        EXPECT_TRUE(pending.empty()) << "the commissioner's last message was never acknowledged";
        return log;
    }

    // Lists repeats only, in link order; a lost Pake2, for instance, gives commissioner Pake1,
    // device Pake2.
    static std::string retransmissions(const std::vector<Transmission>& log) {
        std::string out;
        for (const Transmission& t : log) {
            if (!t.repeat) continue;
            if (!out.empty()) out += ", ";
            out += t.from == SideCommissioner ? "commissioner " : "device ";
            out += opcode_name(t.opcode);
        }
        return out;
    }

    // True only for a StatusReport whose general and protocol codes are both Success.
    static bool succeeded(const MatterTestMessage& m) {
        MatterStatusReport report;
        return matter_status_report_decode(m.payload, report) == MatterErrorOk &&
               report.general_code == MatterGeneralStatusSuccess &&
               report.protocol_code == MatterSecureChannelStatusSuccess;
    }

    // i2r, r2i and the attestation challenge, 16 bytes each, 48 in all; empty when the session is
    // not found, so the comparison fails.
    Bytes keys_of(MatterSessionRef session) {
        const MatterSecureSession* s = manager->secure_session(session);
        if (s == nullptr) return {};
        Bytes keys(s->params.keys.i2r, s->params.keys.i2r + 16);
        keys.insert(keys.end(), s->params.keys.r2i, s->params.keys.r2i + 16);
        keys.insert(keys.end(), s->params.keys.attestation_challenge,
                    s->params.keys.attestation_challenge + 16);
        return keys;
    }

    void pase_handshake() {
        run([&] {
            const Bytes request = pbkdf_request(0x0101);
            Bytes context;
            MatterTestSpake2pProver prover(kPasscode, bytes_of(kSalt), kIterations);
            bool done = false;
            const auto log =
                handshake(MatterSecureChannelOpcodePbkdfParamRequest, request,
                          [&](const MatterTestMessage& m) -> std::optional<std::pair<std::uint8_t, Bytes>> {
                              switch (m.opcode) {
                                  case MatterSecureChannelOpcodePbkdfParamResponse:
                                      // The context binds the request to the device's response and
                                      // is needed to check Pake2.
                                      context = matter_test_pase_context(request, m.payload);
                                      return std::pair{MatterSecureChannelOpcodePasePake1,
                                                       byte_members({{1, prover.share()}})};
                                  case MatterSecureChannelOpcodePasePake2: {
                                      MatterTestMembers pake2(m.payload);
                                      // With the right passcode the device's Pake2 verifies.
                                      EXPECT_TRUE(prover.finish(context, pake2.bytes[1], pake2.bytes[2]));
                                      return std::pair{MatterSecureChannelOpcodePasePake3,
                                                       byte_members({{1, prover.ca}})};
                                  }
                                  // Anything after Pake3 must be the successful StatusReport,
                                  // which gets no answer, only a standalone ack.
                                  default:
                                      EXPECT_EQ(m.opcode, MatterSecureChannelOpcodeStatusReport);
                                      EXPECT_TRUE(succeeded(m));
                                      done = true;
                                      return std::nullopt;
                              }
                          });
            EXPECT_TRUE(done);
            // Exactly one session, of type PASE.
            ASSERT_EQ(listener.types, std::vector{MatterSecureSessionTypePase});
            // The device's session keys equal those the prover derived.
            EXPECT_EQ(keys_of(listener.sessions[0]), prover.session_keys());
            EXPECT_EQ(retransmissions(log), GetParam().retransmitted);
            // A lost device message makes the commissioner repeat its last one, which the device
            // drops as a duplicate; a lost commissioner message never arrived, so its repeat is
            // new and nothing is dropped.
            EXPECT_EQ(manager->stats().dropped_duplicate,
                      GetParam().side == SideDevice && GetParam().opcode ? 1u : 0u);
        });
    }

    void case_handshake() {
        // The certificates come from OpenSSL, off the chip.
        TestChain chain;
        // A root, intermediate and node certificate for the device under kFabricId and
        // kDeviceNodeId.
        test_chain_make(chain, kFabricId, kDeviceNodeId);
        TestCertificateSpec spec;
        spec.subject = {{kOidNodeId, test_hex16(kControllerNodeId)}, {kOidFabricId, test_hex16(kFabricId)}};
        spec.basic_constraints = "critical,CA:FALSE";
        spec.key_usage = "critical,digitalSignature";
        spec.extended_key_usage = "critical,clientAuth,serverAuth";
        // The controller's certificate, issued by the same intermediate, with its own node id and
        // the fabric id in its subject.
        TestCertificate controller = test_certificate_make(spec, &chain.intermediate);
        const Bytes rcac = test_certificate_tlv(chain.root.der),
                    icac = test_certificate_tlv(chain.intermediate.der),
                    noc = test_certificate_tlv(chain.node.der),
                    device_key = test_certificate_keypair(chain.node),
                    controller_key = test_certificate_keypair(controller);
        MatterTestCaseInitiator initiator;
        initiator.noc = test_certificate_tlv(controller.der);
        initiator.icac = icac;
        // Its DER and keypair were already taken, so the certificate is freed before run.
        test_certificate_free(controller);

        run([&] {
            MatterP256Keypair key;
            ASSERT_TRUE(key.deserialize(device_key.data()));
            const Bytes epoch_key = from_hex("235bf7e62823d358dca4ba50b1535f4b");
            std::uint8_t index = 0;
            // The device joins the fabric with its chain, an epoch key and its node key; index
            // then finds that fabric.
            ASSERT_EQ(fabrics.add({rcac, icac, noc, epoch_key, 0xFFF1}, key, 0, index), MatterErrorOk);
            const MatterFabricInfo* fabric = fabrics.find(index);
            ASSERT_TRUE(initiator.key.deserialize(controller_key.data()));
            // The initiator takes the root public key (65 bytes) and IPK (16 bytes) from the
            // device's own fabric, so its messages are made with the values the responder uses.
            initiator.root_public_key.assign(fabric->root_public_key, fabric->root_public_key + 65);
            initiator.ipk.assign(fabric->ipk_operational_key, fabric->ipk_operational_key + 16);

            bool done = false;
            const auto log = handshake(
                MatterSecureChannelOpcodeCaseSigma1, initiator.make_sigma1(kFabricId, kDeviceNodeId),
                [&](const MatterTestMessage& m) -> std::optional<std::pair<std::uint8_t, Bytes>> {
                    // Sigma2 is answered with Sigma3, and sigma2_ok records whether checking
                    // Sigma2 succeeded.
                    if (m.opcode == MatterSecureChannelOpcodeCaseSigma2) {
                        Bytes sigma3 = initiator.make_sigma3(m.payload);
                        EXPECT_TRUE(initiator.sigma2_ok);
                        return std::pair{MatterSecureChannelOpcodeCaseSigma3, sigma3};
                    }
                    EXPECT_EQ(m.opcode, MatterSecureChannelOpcodeStatusReport);
                    EXPECT_TRUE(succeeded(m));
                    done = true;
                    return std::nullopt;
                });
            EXPECT_TRUE(done);
            ASSERT_EQ(listener.types, std::vector{MatterSecureSessionTypeCase});
            // The device's keys must equal the initiator's i2r, r2i and challenge, in keys_of's
            // order.
            Bytes expected = initiator.i2r;
            expected.insert(expected.end(), initiator.r2i.begin(), initiator.r2i.end());
            expected.insert(expected.end(), initiator.challenge.begin(), initiator.challenge.end());
            EXPECT_EQ(keys_of(listener.sessions[0]), expected);
            EXPECT_EQ(retransmissions(log), GetParam().retransmitted);
            EXPECT_EQ(manager->stats().dropped_duplicate,
                      GetParam().side == SideDevice && GetParam().opcode ? 1u : 0u);
        });
    }
};

// A lost message of the commissioner goes again on its own timer. A lost message of the
// device leaves the commissioner's last one unacknowledged: that goes again, the device drops
// it as a duplicate and acknowledges it alone, then retransmits its own lost message.
TEST_P(MatterHandshakeLossTest, SessionIsEstablishedAndOnlyTheLostMessageAndItsCauseGoAgain) {
    // A lost Pake2, traced: Pake1 stays unacknowledged and goes again after 200 ms. The device
    // drops it as a duplicate and acknowledges it alone, then its own timer resends Pake2, so the
    // log reads commissioner Pake1, device Pake2.
    if (GetParam().is_case) {
        case_handshake();
    } else {
        pase_handshake();
    }
}

// One case per message of each handshake, plus one without loss; the case name becomes the test
// name and its string is the expected list of retransmissions.
INSTANTIATE_TEST_SUITE_P(
    EachMessage, MatterHandshakeLossTest,
    ::testing::Values(
        LossCase{"PaseWithoutLoss", false, SideCommissioner, 0, ""},
        LossCase{"PBKDFParamRequest", false, SideCommissioner, MatterSecureChannelOpcodePbkdfParamRequest,
                 "commissioner PBKDFParamRequest"},
        LossCase{"PBKDFParamResponse", false, SideDevice, MatterSecureChannelOpcodePbkdfParamResponse,
                 "commissioner PBKDFParamRequest, device PBKDFParamResponse"},
        LossCase{"Pake1", false, SideCommissioner, MatterSecureChannelOpcodePasePake1, "commissioner Pake1"},
        LossCase{"Pake2", false, SideDevice, MatterSecureChannelOpcodePasePake2,
                 "commissioner Pake1, device Pake2"},
        LossCase{"Pake3", false, SideCommissioner, MatterSecureChannelOpcodePasePake3, "commissioner Pake3"},
        LossCase{"PaseStatusReport", false, SideDevice, MatterSecureChannelOpcodeStatusReport,
                 "commissioner Pake3, device StatusReport"},
        LossCase{"CaseWithoutLoss", true, SideCommissioner, 0, ""},
        LossCase{"Sigma1", true, SideCommissioner, MatterSecureChannelOpcodeCaseSigma1,
                 "commissioner Sigma1"},
        LossCase{"Sigma2", true, SideDevice, MatterSecureChannelOpcodeCaseSigma2,
                 "commissioner Sigma1, device Sigma2"},
        LossCase{"Sigma3", true, SideCommissioner, MatterSecureChannelOpcodeCaseSigma3,
                 "commissioner Sigma3"},
        LossCase{"CaseStatusReport", true, SideDevice, MatterSecureChannelOpcodeStatusReport,
                 "commissioner Sigma3, device StatusReport"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
