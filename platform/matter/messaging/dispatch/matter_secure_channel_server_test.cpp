// The PASE responder on the message layer, on the kernel in virtual time: commissioners are
// scripted here byte by byte, each with its own ephemeral node id.
#include "matter/matter_secure_channel_server.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/vorn_test_support.h"
#include "matter/matter_spake2p.h"
#include "matter/matter_tlv.h"
#include "matter_messaging_test_support.h"
#include "matter_test_drbg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPasscode = 20202021;
constexpr char kSalt[] = "SPAKE2P Key Salt";
constexpr std::uint32_t kIterations = 1000;
constexpr std::uint64_t kFirstCommissioner = 0x1111111111111111;
constexpr std::uint64_t kSecondCommissioner = 0x2222222222222222;
constexpr std::uint8_t kFlagI = 0x01, kFlagR = 0x04;

const MatterPeerAddress kPeer = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5540, 0};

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
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    return out;
}

// The responder session id a PBKDFParamResponse announces.
std::uint16_t responder_session_id(const Bytes& payload) {
    MatterTlvReader r(payload);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        std::uint16_t id = 0;
        if (r.tag() == matter_tlv_context(3) && r.get(id) == MatterErrorOk) return id;
    }
    ADD_FAILURE() << "no responder session id";
    return 0;
}

struct Listener : MatterSecureChannelListener {
    void on_secure_session_established(MatterSessionRef, MatterSecureSessionType type) override {
        types.push_back(type);
    }
    std::vector<MatterSecureSessionType> types;
};

class MatterSecureChannelServerTest : public ::testing::Test {
   protected:
    void run(std::function<void()> body) {
        chip.boot([&] {
            matter_test_drbg_seed(7);
            MatterPaseSetup setup;
            const auto* salt = reinterpret_cast<const std::uint8_t*>(kSalt);
            ASSERT_TRUE(matter_spake2p_compute_verifier(kPasscode, salt, sizeof kSalt - 1, kIterations,
                                                        setup.verifier));
            std::memcpy(setup.salt, salt, sizeof kSalt - 1);
            setup.salt_length = sizeof kSalt - 1;
            setup.iterations = kIterations;
            ASSERT_EQ(pase.open(setup, MatterSessionParameters{}), MatterErrorOk);
            ASSERT_EQ(manager->init(transport, timers, random), MatterErrorOk);
            ASSERT_EQ(server.init(*manager, pase, nullptr, &listener), MatterErrorOk);
            body();
            done = true;
        });
        chip.run_until(done, sim_s(100));
    }

    void request(std::uint64_t commissioner, std::uint32_t counter, std::uint16_t exchange) {
        Bytes bytes = matter_test_unsecured_from_peer(
            commissioner, counter, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, exchange,
            MatterProtocolIdSecureChannel, nullptr, pbkdf_request(0x0101));
        manager->on_datagram(kPeer, bytes);
    }

    void ack(std::uint64_t commissioner, std::uint32_t counter, std::uint16_t exchange, std::uint32_t acked) {
        Bytes bytes = matter_test_unsecured_from_peer(commissioner, counter, kFlagI,
                                                      MatterSecureChannelOpcodeStandaloneAck, exchange,
                                                      MatterProtocolIdSecureChannel, &acked, {});
        manager->on_datagram(kPeer, bytes);
    }

    MatterTestMessage last() { return matter_test_parse_unsecured(transport.sent.back().bytes); }

    VornTestChip chip;
    MatterTestTimers timers;
    MatterTestRandom random;
    MatterTestTransport transport;
    MatterPaseResponder pase;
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
        EXPECT_EQ(transport.sent[1].bytes, transport.sent[0].bytes);
        EXPECT_TRUE(pase.in_progress());
    });
}

TEST_F(MatterSecureChannelServerTest, SecondCommissionerIsBusyUntilTheSilentFirstTimesOut) {
    run([&] {
        request(kFirstCommissioner, 10, 0x0A);
        const MatterTestMessage response = last();
        ack(kFirstCommissioner, 11, 0x0A, response.counter);
        const std::uint16_t first_id = responder_session_id(response.payload);

        timers.run_for(1000);
        request(kSecondCommissioner, 500, 0x0B);
        const MatterTestMessage busy = last();
        EXPECT_EQ(busy.destination, kSecondCommissioner);
        ASSERT_EQ(busy.opcode, MatterSecureChannelOpcodeStatusReport);
        MatterStatusReport report;
        ASSERT_EQ(matter_status_report_decode(busy.payload, report), MatterErrorOk);
        EXPECT_EQ(report.general_code, MatterGeneralStatusBusy);
        EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusBusy);
        ack(kSecondCommissioner, 501, 0x0B, busy.counter);

        // The first never sends Pake1: its attempt ends after the step timeout and counts as failed.
        timers.run_for(kMatterSecureChannelStepTimeoutMs);
        EXPECT_FALSE(pase.in_progress());
        EXPECT_EQ(pase.failed_attempts(), 1u);
        request(kSecondCommissioner, 502, 0x0C);
        const MatterTestMessage second = last();
        ASSERT_EQ(second.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        // The first attempt's session id was given back and the table has room for the new one.
        EXPECT_NE(responder_session_id(second.payload), 0);
        EXPECT_NE(responder_session_id(second.payload), first_id);
        EXPECT_TRUE(listener.types.empty());
    });
}

TEST_F(MatterSecureChannelServerTest, UnansweredResponseFailsTheAttemptAfterTheLastRetransmission) {
    run([&] {
        request(kFirstCommissioner, 10, 0x0A);
        timers.run_for(20000);
        EXPECT_EQ(transport.sent.size(), kMatterMrpMaxTransmissions);
        EXPECT_FALSE(pase.in_progress());
        EXPECT_EQ(pase.failed_attempts(), 1u);
    });
}

}  // namespace
