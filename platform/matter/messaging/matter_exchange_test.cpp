// Exchanges and reliable messaging on the kernel in virtual time. The peer is the test:
// its messages are assembled byte by byte here, and what the node sends is taken apart the
// same way, so the fixture shares no code with the layer but the AES-CCM primitive (checked
// against OpenSSL in the secure session's own tests).
#include "matter/matter_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/vorn_test_support.h"
#include "matter_messaging_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Source node id the peer puts on its unsecured messages; parse_unsecured expects any nonzero
// destination in the node's answers to equal it.
constexpr std::uint64_t kPeerEphemeralNode = 0x0102030405060708;
// The peer's operational node id, which goes into the nonce of everything the peer encrypts with
// I2R.
constexpr std::uint64_t kPeerNode = 0x00000000000A0B0C;
// Our operational node id, which goes into the nonce of everything the node encrypts with R2I.
constexpr std::uint64_t kOurNode = 0x0000000000000D0E;
constexpr std::uint16_t kPeerSessionId = 0x7777;
constexpr std::uint8_t kFlagI = 0x01, kFlagA = 0x02, kFlagR = 0x04;

// Every datagram handed to the manager comes from this address, and case_params names it as the
// secure session's peer address.
const MatterPeerAddress kPeer = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5540, 0};

// A message of the peer's unsecured exchange (it is the initiator and names itself).
Bytes unsecured_from_peer(std::uint32_t counter, std::uint8_t flags, std::uint8_t opcode,
                          std::uint16_t exchange, std::optional<std::uint32_t> ack = {},
                          const Bytes& payload = {1, 2, 3}) {
    // An empty optional becomes a null pointer, so the message carries no acknowledgement field;
    // the protocol is always Secure Channel.
    return matter_test_unsecured_from_peer(kPeerEphemeralNode, counter, flags, opcode, exchange,
                                           MatterProtocolIdSecureChannel, ack ? &*ack : nullptr, payload);
}

using Sent = MatterTestMessage;

// What the node sent on the unsecured session: as a responder it names the peer's ephemeral id.
Sent parse_unsecured(const Bytes& bytes) {
    const Sent sent = matter_test_parse_unsecured(bytes);
    // A zero destination is left unchecked; any other value must be the peer's ephemeral id.
    if (sent.destination != 0) {
        EXPECT_EQ(sent.destination, kPeerEphemeralNode);
    }
    return sent;
}

// Builds the parameters of a CASE session in which the node is the responder. I2R key bytes run
// 0x10..0x1F and R2I bytes run 0x80..0x8F. The keys differ, so a message sealed with R2I fails to
// authenticate at the node. The peer gets the default MRP parameters.
MatterSecureSessionParams case_params() {
    MatterSecureSessionParams params = {};
    params.type = MatterSecureSessionTypeCase;
    params.role = MatterSessionRoleResponder;
    params.peer_session_id = kPeerSessionId;
    params.local_node_id = kOurNode;
    params.peer_node_id = kPeerNode;
    params.fabric_index = 1;
    for (std::uint8_t i = 0; i < 16; i++) {
        params.keys.i2r[i] = static_cast<std::uint8_t>(0x10 + i);
        params.keys.r2i[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    params.peer_mrp = kMatterMrpDefaults;
    params.peer_address = kPeer;
    return params;
}

// A message of the peer (CASE initiator) on our secure session, encrypted with I2R.
Bytes secure_from_peer(std::uint16_t session_id, std::uint32_t counter, std::uint8_t flags,
                       std::uint8_t opcode, std::uint16_t exchange, std::uint16_t protocol,
                       const Bytes& payload, const std::uint8_t* key = case_params().keys.i2r) {
    // An 8-byte clear header: zero flag bytes at offsets 0 and 3, the session id at 1–2 and the
    // counter at 4–7, all little-endian. parse_secure relies on the same 8-byte split.
    Bytes header = {0x00};
    matter_test_put_le(header, session_id, 2);
    header.push_back(0x00);
    matter_test_put_le(header, counter, 4);
    // The payload header carries exchange flags, opcode, exchange id and protocol id, then the
    // payload. No acknowledged counter is written, so callers must not pass A here.
    Bytes text = {flags, opcode};
    matter_test_put_le(text, exchange, 2);
    matter_test_put_le(text, protocol, 2);
    text.insert(text.end(), payload.begin(), payload.end());
    // A 13-byte nonce: the zero security flags (1 byte), the counter (4) and the sender's node id
    // (8). The sender is the peer, hence kPeerNode.
    Bytes nonce = {0x00};
    matter_test_put_le(nonce, counter, 4);
    matter_test_put_le(nonce, kPeerNode, 8);
    std::uint8_t tag[16];
    // With true, the text is sealed under the given key, the header is bound in as associated
    // data, and the 16-byte tag is filled; parse_secure passes false for the reverse.
    EXPECT_TRUE(matter_test_ccm_on_chip(true, key, nonce.data(), header, text, tag));
    // The wire form is the clear header, then the sealed text, then the tag.
    Bytes wire = header;
    wire.insert(wire.end(), text.begin(), text.end());
    wire.insert(wire.end(), tag, tag + 16);
    return wire;
}

// Decrypts what the node sent on the secure session (with R2I and our node id in the nonce).
Sent parse_secure(const Bytes& bytes) {
    // The node must address the peer's session id, not its own local id.
    EXPECT_EQ(matter_test_get_le(bytes, 1, 2), kPeerSessionId);
    const Bytes header(bytes.begin(), bytes.begin() + 8);
    // Everything between the 8-byte header and the trailing 16-byte tag is the sealed payload
    // header and payload.
    Bytes text(bytes.begin() + 8, bytes.end() - 16);
    std::uint8_t tag[16];
    std::memcpy(tag, &*(bytes.end() - 16), 16);
    // The nonce is rebuilt from the sent message's own flag byte and counter, with our node id
    // since the node is the sender; a failed tag check fails the test.
    Bytes nonce = {bytes.at(3)};
    matter_test_put_le(nonce, matter_test_get_le(bytes, 4, 4), 4);
    matter_test_put_le(nonce, kOurNode, 8);
    EXPECT_TRUE(matter_test_ccm_on_chip(false, case_params().keys.r2i, nonce.data(), header, text, tag));
    Sent sent = {};
    sent.counter = static_cast<std::uint32_t>(matter_test_get_le(bytes, 4, 4));
    sent.flags = text.at(0);
    sent.opcode = text.at(1);
    sent.exchange = static_cast<std::uint16_t>(matter_test_get_le(text, 2, 2));
    sent.protocol = static_cast<std::uint16_t>(matter_test_get_le(text, 4, 2));
    // The payload starts right after the 6 fixed bytes, or at 10 when A adds the 4-byte
    // acknowledged counter.
    std::size_t at = 6;
    if (sent.flags & kFlagA) {
        sent.ack = static_cast<std::uint32_t>(matter_test_get_le(text, at, 4));
        at += 4;
    }
    sent.payload.assign(text.begin() + static_cast<long>(at), text.end());
    return sent;
}

// Takes every new exchange and, if told to, answers each message at once.
struct Responder : MatterUnsolicitedHandler, MatterExchangeDelegate {
    // Accepts every unsolicited exchange by returning itself as its delegate. If a peer_mrp
    // override is set, it is applied to the exchange's session first, so retransmissions of the
    // reply already use it.
    MatterExchangeDelegate* on_unsolicited(MatterExchange& exchange, const MatterPayloadHeader&) override {
        if (peer_mrp) exchange.manager().set_peer_mrp(exchange.session(), *peer_mrp);
        return this;
    }
    void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                    std::span<const std::uint8_t> payload) override {
        received.emplace_back(payload.begin(), payload.end());
        opcodes.push_back(header.opcode);
        // The reply is sent from inside on_message, which lets the acknowledgement of the request
        // ride on it instead of going alone.
        if (reply) {
            EXPECT_EQ(exchange.send(header.protocol_id, reply_opcode, reply_payload), MatterErrorOk);
        }
    }
    void on_exchange_failed(MatterExchange&, MatterError reason) override {
        failures.push_back(reason);
        // The virtual time of the failure is kept so the backoff test can measure the last wait.
        failed_at = vorn_get_tick();
    }

    bool reply = true;
    // The default reply and payload {0xAA, 0xBB} are what the first exchange test checks on the
    // wire.
    std::uint8_t reply_opcode = MatterSecureChannelOpcodePbkdfParamResponse;
    Bytes reply_payload = {0xAA, 0xBB};
    std::optional<MatterMrpParameters> peer_mrp;
    std::vector<Bytes> received;
    std::vector<std::uint8_t> opcodes;
    std::vector<MatterError> failures;
    std::uint64_t failed_at = 0;
};

class MatterExchangeTest : public ::testing::Test {
   protected:
    void run(std::function<void()> body) {
        // The body runs on the booted chip after init. Only PbkdfParamRequest gets a handler, so
        // other unsolicited opcodes find none.
        chip.boot([&] {
            ASSERT_EQ(manager->init(transport, timers, random), MatterErrorOk);
            ASSERT_EQ(
                manager->register_unsolicited_handler(MatterProtocolIdSecureChannel,
                                                      MatterSecureChannelOpcodePbkdfParamRequest, &responder),
                MatterErrorOk);
            body();
            done = true;
        });
        // Virtual time advances until the body finishes, bounded at 100 simulated seconds.
        chip.run_until(done, sim_s(100));
    }

    // Every test datagram appears to come from kPeer.
    void deliver(Bytes bytes) { manager->on_datagram(kPeer, bytes); }

    VornTestChip chip;
    MatterTestTimers timers;
    MatterTestRandom random;
    MatterTestTransport transport;
    Responder responder;
    std::unique_ptr<MatterExchangeManager> manager = std::make_unique<MatterExchangeManager>();
    bool done = false;
};

// The expected values follow base × 1.1 × 1.6^max(0, n−1) × (1 + jitter/65536/4), rounded up. For
// example, 300 with n=3 gives 330 × 2.56 = 844.8 → 845, and 300 with n=0 and full jitter gives 330
// × 1.2499… ≈ 412.5 → 413.
TEST(MatterMrp, BackoffFollowsTheFormulaAtBothEndsOfTheJitter) {
    struct {
        std::uint32_t base;
        std::uint8_t sent_so_far;
        std::uint16_t jitter;
        std::uint32_t expected;
    } const cases[] = {
        {300, 0, 0, 330},     {300, 1, 0, 330},     {300, 2, 0, 528},      {300, 3, 0, 845},
        {300, 4, 0, 1352},    {300, 0, 65535, 413}, {300, 4, 65535, 1690}, {500, 0, 0, 550},
        {500, 2, 32768, 990}, {5000, 4, 0, 22528},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matter_mrp_backoff_ms(c.base, c.sent_so_far, c.jitter), c.expected)
            << c.base << " " << int(c.sent_so_far) << " " << c.jitter;
}

TEST_F(MatterExchangeTest, UnacknowledgedReplyIsRetransmittedWithBackoffThenTheExchangeFails) {
    run([&] {
        const std::uint64_t start = vorn_get_tick();
        deliver(unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, 0x42));
        // 20 s covers all five waits, roughly 330 + 330 + 528 + 845 + 1352 ms plus up to a quarter
        // more each.
        timers.run_for(20000);

        // One first transmission plus kMatterMrpMaxTransmissions − 1 retransmissions, with none
        // after the failure.
        ASSERT_EQ(transport.sent.size(), kMatterMrpMaxTransmissions);
        const Sent first = parse_unsecured(transport.sent[0].bytes);
        EXPECT_EQ(first.flags, kFlagA | kFlagR);  // the request's acknowledgement rides on the reply
        EXPECT_EQ(first.ack, 100u);
        EXPECT_EQ(first.opcode, MatterSecureChannelOpcodePbkdfParamResponse);
        EXPECT_EQ(first.exchange, 0x42);
        EXPECT_EQ(first.payload, (Bytes{0xAA, 0xBB}));
        EXPECT_EQ(transport.sent[0].bytes[0], 0x01);  // the peer's ephemeral id as destination, no source
        EXPECT_EQ(transport.sent[0].at_ms, start);
        // The peer spoke just now, so it counts as active: base 300 ms. Each wait is
        // base × 1.1 × 1.6^max(0, n−1) with up to a quarter more of jitter; the wait after
        // the fifth transmission ends the exchange.
        const double growth[] = {1, 1, 1.6, 1.6 * 1.6, 1.6 * 1.6 * 1.6};
        // Wait n is measured from transmission n−1 (the first from start). The last wait runs to
        // the failure instead of to another send.
        std::uint64_t previous = start;
        for (std::size_t n = 1; n <= kMatterMrpMaxTransmissions; n++) {
            SCOPED_TRACE(n);
            const std::uint64_t at =
                n < kMatterMrpMaxTransmissions ? transport.sent[n].at_ms : responder.failed_at;
            const double low = 300 * 1.1 * growth[n - 1];
            EXPECT_GE(static_cast<double>(at - previous), low);
            // The upper bound allows the full quarter of jitter and 1 ms for rounding up.
            EXPECT_LE(static_cast<double>(at - previous), low * 1.25 + 1);
            if (n < kMatterMrpMaxTransmissions) {
                // Retransmissions repeat the first message byte for byte, counter included.
                EXPECT_EQ(transport.sent[n].bytes, transport.sent[0].bytes);
            }
            previous = at;
        }
        EXPECT_EQ(responder.failures, (std::vector<MatterError>{MatterErrorTimeout}));
        EXPECT_EQ(manager->stats().send_failures, 1u);
        EXPECT_EQ(manager->stats().retransmitted, kMatterMrpMaxTransmissions - 1u);
    });
}

TEST_F(MatterExchangeTest, IdlePeerGetsTheIdleIntervalAsBase) {
    // With these parameters the expected first wait is between 800 × 1.1 = 880 and 880 × 1.25 + 1
    // = 1101 ms, so 800 serves as the base, not the 300 seen in the first test.
    responder.peer_mrp = MatterMrpParameters{800, 300, 0};
    run([&] {
        const std::uint64_t start = vorn_get_tick();
        deliver(unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, 0x42));
        timers.run_for(3000);
        ASSERT_GE(transport.sent.size(), 3u);
        EXPECT_GE(transport.sent[1].at_ms - start, 880u);
        EXPECT_LE(transport.sent[1].at_ms - start, 1101u);
        // The second wait also uses growth 1, so it is at least 880 ms again.
        EXPECT_GE(transport.sent[2].at_ms - transport.sent[1].at_ms, 880u);
    });
}

TEST_F(MatterExchangeTest, LostReplyIsRecoveredByItsRetransmissionAndStopsOnTheAck) {
    run([&] {
        deliver(unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, 0x42));
        // The first reply is lost on the way; the peer hears the retransmission.
        timers.run_for(420);
        ASSERT_EQ(transport.sent.size(), 2u);
        EXPECT_EQ(transport.sent[1].bytes, transport.sent[0].bytes);
        const Sent reply = parse_unsecured(transport.sent[1].bytes);
        // The peer acknowledges it alone (standalone ack), then sends its next message.
        deliver(unsecured_from_peer(101, kFlagI, MatterSecureChannelOpcodeStandaloneAck, 0x42, reply.counter,
                                    {}));
        timers.run_for(10000);
        // Once the ack matches, the retransmission timer is gone: 10 s more bring no further send
        // and no failure.
        EXPECT_EQ(transport.sent.size(), 2u);
        EXPECT_TRUE(responder.failures.empty());
        EXPECT_EQ(responder.received.size(), 1u);  // the standalone ack is not delivered

        responder.reply = false;
        // PasePake1 has no registered handler, yet it reaches the responder because it belongs to
        // the open exchange 0x42.
        deliver(unsecured_from_peer(102, kFlagI | kFlagR, MatterSecureChannelOpcodePasePake1, 0x42));
        EXPECT_EQ(responder.opcodes, (std::vector<std::uint8_t>{MatterSecureChannelOpcodePbkdfParamRequest,
                                                                MatterSecureChannelOpcodePasePake1}));
    });
}

TEST_F(MatterExchangeTest, DuplicateIsDroppedAndAcknowledgedAgainAtOnce) {
    run([&] {
        const Bytes request =
            unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, 0x42);
        deliver(request);
        ASSERT_EQ(transport.sent.size(), 1u);
        // Our reply (and the ack on it) was lost: the peer sends its request again.
        timers.run_for(50);
        deliver(request);
        ASSERT_EQ(transport.sent.size(), 2u);
        // A duplicate is acknowledged at once, not after the usual standalone-ack delay.
        EXPECT_EQ(transport.sent[1].at_ms, transport.sent[0].at_ms + 50);
        const Sent ack = parse_unsecured(transport.sent[1].bytes);
        EXPECT_EQ(ack.flags, kFlagA);  // standalone: no I (we did not start it), no R
        EXPECT_EQ(ack.opcode, MatterSecureChannelOpcodeStandaloneAck);
        EXPECT_EQ(ack.protocol, MatterProtocolIdSecureChannel);
        EXPECT_EQ(ack.exchange, 0x42);
        EXPECT_EQ(ack.ack, 100u);
        EXPECT_TRUE(ack.payload.empty());
        // The duplicate never reaches the delegate a second time.
        EXPECT_EQ(responder.received.size(), 1u);
        EXPECT_EQ(manager->stats().dropped_duplicate, 1u);
    });
}

TEST_F(MatterExchangeTest, AcknowledgementWithNoReplyGoesAloneAfter200Ms) {
    responder.reply = false;
    run([&] {
        const std::uint64_t start = vorn_get_tick();
        deliver(unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodePbkdfParamRequest, 0x42));
        // One millisecond short of the timeout nothing has gone out yet, since a reply could still
        // carry the ack.
        timers.run_for(kMatterMrpStandaloneAckTimeoutMs - 1);
        EXPECT_TRUE(transport.sent.empty());
        timers.run_for(1);
        ASSERT_EQ(transport.sent.size(), 1u);
        EXPECT_EQ(transport.sent[0].at_ms, start + kMatterMrpStandaloneAckTimeoutMs);
        const Sent ack = parse_unsecured(transport.sent[0].bytes);
        EXPECT_EQ(ack.opcode, MatterSecureChannelOpcodeStandaloneAck);
        EXPECT_EQ(ack.ack, 100u);
        timers.run_for(5000);
        EXPECT_EQ(transport.sent.size(), 1u);  // a standalone ack is never retransmitted
    });
}

TEST_F(MatterExchangeTest, MessagesWithoutAHandlerOrExchangeAreAcknowledgedAndDropped) {
    run([&] {
        // CaseSigma1 has no registered handler, so the request is acknowledged and dropped.
        deliver(unsecured_from_peer(100, kFlagI | kFlagR, MatterSecureChannelOpcodeCaseSigma1, 0x42));
        deliver(unsecured_from_peer(101, kFlagR, MatterSecureChannelOpcodePasePake1, 0x43));  // not ours
        ASSERT_EQ(transport.sent.size(), 2u);
        EXPECT_EQ(parse_unsecured(transport.sent[0].bytes).ack, 100u);
        EXPECT_EQ(parse_unsecured(transport.sent[1].bytes).ack, 101u);
        // The node's side of exchange 0x43 is the initiator's side, so its ack carries I.
        EXPECT_EQ(parse_unsecured(transport.sent[1].bytes).flags, kFlagA | kFlagI);
        EXPECT_TRUE(responder.received.empty());
        // Two bytes cannot hold a message header; the datagram is counted as malformed.
        Bytes garbage = {0x04, 0x00};
        deliver(garbage);
        EXPECT_EQ(manager->stats().dropped_malformed, 1u);
    });
}

TEST_F(MatterExchangeTest, NewSendersTakeIdleUnsecuredSessionsButNeverOneWithAnExchangeUnderWay) {
    // Every sender uses counter 1 and exchange 0x42, with R set, so each message needs an ack;
    // node ids tell the senders apart.
    const auto from = [](std::uint64_t node, std::uint8_t opcode) {
        return matter_test_unsecured_from_peer(node, 1, kFlagI | kFlagR, opcode, 0x42,
                                               MatterProtocolIdSecureChannel, nullptr, {});
    };
    run([&] {
        // Idle sessions (their messages found no handler) make room for new senders.
        for (std::uint64_t node = 1; node <= kMatterMaxUnsecuredSessions + 1; node++)
            deliver(from(node, MatterSecureChannelOpcodeCaseSigma1));
        // kMatterMaxUnsecuredSessions + 1 senders were all answered, so at least one idle session
        // was taken over.
        EXPECT_EQ(transport.sent.size(), kMatterMaxUnsecuredSessions + 1);
        EXPECT_EQ(manager->stats().dropped_no_session, 0u);

        // Handshakes under way on every session: a further sender is turned away, and each
        // exchange keeps going.
        for (std::uint64_t node = 11; node <= 10 + kMatterMaxUnsecuredSessions; node++)
            deliver(from(node, MatterSecureChannelOpcodePbkdfParamRequest));
        EXPECT_EQ(responder.received.size(), kMatterMaxUnsecuredSessions);
        const std::size_t sent = transport.sent.size();
        deliver(from(99, MatterSecureChannelOpcodePbkdfParamRequest));
        EXPECT_EQ(manager->stats().dropped_no_session, 1u);
        // Sender 99 is turned away without an ack, and no exchange was evicted to make room for
        // it.
        EXPECT_EQ(transport.sent.size(), sent);
        EXPECT_TRUE(responder.failures.empty());
    });
}

struct SessionListener : MatterSessionListener {
    // Records each session the manager reports as released, in order.
    void on_session_released(MatterSessionRef session) override { released.push_back(session); }
    std::vector<MatterSessionRef> released;
};

TEST_F(MatterExchangeTest, SecureSessionDecryptsRequestsEncryptsRepliesAndEndsOnCloseSession) {
    responder.reply_opcode = 0x05;  // a report
    SessionListener listener;
    run([&] {
        ASSERT_EQ(manager->add_session_listener(&listener), MatterErrorOk);
        // The Interaction Model opcode 0x02 gets the same responder as the handshake opcode.
        ASSERT_EQ(manager->register_unsolicited_handler(MatterProtocolIdInteractionModel, 0x02, &responder),
                  MatterErrorOk);
        std::uint16_t local_id = 0;
        // Reserving only yields the local session id the peer addresses; the keys come with
        // activate_secure_session.
        ASSERT_EQ(manager->reserve_secure_session(local_id), MatterErrorOk);
        // Reserved but without keys: nothing is accepted on it yet.
        deliver(secure_from_peer(local_id, 5, kFlagI | kFlagR, 0x02, 0x99, MatterProtocolIdInteractionModel,
                                 {0x15, 0x18}));
        EXPECT_TRUE(transport.sent.empty());
        MatterSessionRef session;
        ASSERT_EQ(manager->activate_secure_session(local_id, case_params(), session), MatterErrorOk);

        deliver(secure_from_peer(local_id, 6, kFlagI | kFlagR, 0x02, 0x99, MatterProtocolIdInteractionModel,
                                 {0x15, 0x18}));
        ASSERT_EQ(responder.received, (std::vector<Bytes>{{0x15, 0x18}}));
        ASSERT_EQ(transport.sent.size(), 1u);
        const Sent reply = parse_secure(transport.sent[0].bytes);
        EXPECT_EQ(reply.flags, kFlagA | kFlagR);
        EXPECT_EQ(reply.ack, 6u);
        EXPECT_EQ(reply.opcode, 0x05);
        EXPECT_EQ(reply.protocol, MatterProtocolIdInteractionModel);

        // Encrypted with the wrong key: dropped without a word.
        deliver(secure_from_peer(local_id, 7, kFlagI | kFlagR, 0x02, 0x9A, MatterProtocolIdInteractionModel,
                                 {}, case_params().keys.r2i));
        EXPECT_EQ(transport.sent.size(), 1u);
        // The count of two includes the message sent before activation as well as this one.
        EXPECT_EQ(manager->stats().dropped_unauthentic, 2u);

        // The peer closes the session: acknowledged, then the session is gone.
        const Bytes close = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
        deliver(secure_from_peer(local_id, 8, kFlagI | kFlagR, MatterSecureChannelOpcodeStatusReport, 0x9B,
                                 MatterProtocolIdSecureChannel, close));
        // The close is acknowledged on the secure session before it is torn down.
        ASSERT_EQ(transport.sent.size(), 2u);
        EXPECT_EQ(parse_secure(transport.sent[1].bytes).ack, 8u);
        EXPECT_EQ(manager->find_secure_session(local_id).kind, MatterSessionKindNone);
        EXPECT_EQ(listener.released, std::vector{session});  // those above it hear of it
        EXPECT_EQ(responder.failures,
                  (std::vector<MatterError>{MatterErrorNotConnected}));  // the open exchange
        deliver(
            secure_from_peer(local_id, 9, kFlagI | kFlagR, 0x02, 0x9C, MatterProtocolIdInteractionModel, {}));
        EXPECT_EQ(responder.received.size(), 1u);
        EXPECT_EQ(transport.sent.size(), 2u);
    });
}

}  // namespace
