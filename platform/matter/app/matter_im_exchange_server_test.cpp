// The interaction model reached through the message layer: a controller's read, encrypted on
// a CASE session as it would arrive from the network, answered with a report on the same
// exchange; the same request on an unsecured session reaches nothing.
#include "matter/matter_im_exchange_server.h"

#include <gtest/gtest.h>

#include "matter/matter_data_model_ids.h"
#include "matter/matter_on_off_server.h"
#include "matter_messaging_test_support.h"
#include "test/matter_im_test_peer.h"

namespace {

// Node ids for the two ends of the CASE session set up in SetUp.
constexpr std::uint64_t kDeviceNode = 0x0000000000D0D0D0;
constexpr std::uint64_t kControllerNode = 0x0000000000011111;
// The controller's session id; the device must put it in the header of every reply, which decrypt
// checks.
constexpr std::uint16_t kControllerSessionId = 0x0077;
// The address the controller's datagrams come from: an IPv6 link-local address on port 5540.
const MatterPeerAddress kController = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 5540, 0};

// Wires a real exchange manager, attribute store, access control, engine and exchange server
// around test doubles for transport, clock and randomness, and stands up one CASE session seen
// from both ends.
class MatterImExchangeServerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The manager is initialised first because server.init registers its unsolicited handlers
        // on it.
        ASSERT_EQ(manager->init(transport, clock, random), MatterErrorOk);
        store.init(nullptr, random_bytes);
        access.init(nullptr);
        // Makes the controller node an admin; the 1 matches the fabric index given to the session
        // below, so the engine's access checks pass for it.
        ASSERT_EQ(access.add_admin(1, kControllerNode), MatterErrorOk);
        // The test clock serves as the engine's timer service and the exchange server as its host
        // for opening channels.
        ASSERT_EQ(engine.init(store, access, clock, server), MatterErrorOk);
        ASSERT_EQ(server.init(*manager, engine), MatterErrorOk);
        OnOffServer::Instance().init(store, clock);
        // The On/Off server on endpoint 1 is what answers reads of its external attributes.
        ASSERT_EQ(engine.register_server(1, MatterIdsOnOff::kCluster, &OnOffServer::Instance()),
                  MatterErrorOk);

        MatterSecureSessionParams params = {};
        params.type = MatterSecureSessionTypeCase;
        params.role = MatterSessionRoleResponder;
        params.peer_session_id = kControllerSessionId;
        params.local_node_id = kDeviceNode;
        params.peer_node_id = kControllerNode;
        params.fabric_index = 1;
        // Fixed keys for each direction let both ends encrypt and decrypt without running a CASE
        // handshake.
        std::fill(std::begin(params.keys.i2r), std::end(params.keys.i2r), 0x11);
        std::fill(std::begin(params.keys.r2i), std::end(params.keys.r2i), 0x22);
        params.peer_mrp = kMatterMrpDefaults;
        params.peer_address = kController;
        // reserve_secure_session fills device_session_id, which the controller then puts in its
        // packet headers.
        ASSERT_EQ(manager->reserve_secure_session(device_session_id), MatterErrorOk);
        MatterSessionRef ref;
        ASSERT_EQ(manager->activate_secure_session(device_session_id, params, ref), MatterErrorOk);
        // The controller's side of the same session.
        controller.state = MatterSecureSessionStateActive;
        controller.params = params;
        // The controller's copy swaps the role and the node ids; keys and the other fields stay as
        // copied.
        controller.params.role = MatterSessionRoleInitiator;
        controller.params.local_node_id = kControllerNode;
        controller.params.peer_node_id = kDeviceNode;
    }

    // Builds a datagram as the controller would send it: packet header with the device's session
    // id and the given counter, a payload header opening exchange 0x4242 as initiator with
    // reliable delivery, then the payload, all encrypted with the controller's keys; the opcode is
    // a read request whatever the payload holds.
    MatterTestBytes encrypted_request(std::uint32_t counter, const MatterTestBytes& payload) {
        MatterPacketHeader header = {};
        header.session_id = device_session_id;
        header.message_counter = counter;
        // Sized for the largest headers plus the MIC, then trimmed to the real header sizes below.
        MatterTestBytes bytes(kMatterPacketHeaderMaxSize + kMatterPayloadHeaderMaxSize + payload.size() +
                              kMatterMicSize);
        std::size_t header_size = 0, payload_header_size = 0;
        EXPECT_EQ(matter_packet_header_encode(header, bytes, header_size), MatterErrorOk);
        MatterPayloadHeader ph = {};
        ph.exchange_flags = kMatterExchangeFlagInitiator | kMatterExchangeFlagReliable;
        ph.opcode = MatterImOpcodeReadRequest;
        ph.exchange_id = 0x4242;
        ph.protocol_id = MatterProtocolIdInteractionModel;
        EXPECT_EQ(matter_payload_header_encode(ph, {bytes.data() + header_size, bytes.size() - header_size},
                                               payload_header_size),
                  MatterErrorOk);
        std::copy(payload.begin(), payload.end(),
                  bytes.begin() + static_cast<long>(header_size + payload_header_size));
        bytes.resize(header_size + payload_header_size + payload.size() + kMatterMicSize);
        EXPECT_EQ(matter_secure_session_encrypt(controller, header, bytes, header_size), MatterErrorOk);
        return bytes;
    }

    // Decrypts what the device sent and returns its IM opcode and payload.
    std::pair<std::uint8_t, MatterTestBytes> decrypt(MatterTestBytes bytes) {
        MatterPacketHeader header;
        std::size_t header_size = 0, payload_header_size = 0;
        EXPECT_EQ(matter_packet_header_decode(bytes, header, header_size), MatterErrorOk);
        // The device addresses the controller's session, not its own.
        EXPECT_EQ(header.session_id, kControllerSessionId);
        EXPECT_EQ(matter_secure_session_decrypt(controller, header, bytes, header_size), MatterErrorOk);
        MatterPayloadHeader ph;
        // The plaintext ends before the trailing MIC.
        const std::span<const std::uint8_t> plain(bytes.data() + header_size,
                                                  bytes.size() - header_size - kMatterMicSize);
        EXPECT_EQ(matter_payload_header_decode(plain, ph, payload_header_size), MatterErrorOk);
        EXPECT_EQ(ph.protocol_id, MatterProtocolIdInteractionModel);
        // The answer must come on the exchange the request opened.
        EXPECT_EQ(ph.exchange_id, 0x4242);
        return {ph.opcode, {plain.begin() + static_cast<long>(payload_header_size), plain.end()}};
    }

    MatterTestClock clock;
    MatterTestRandom random;
    MatterTestRandomBytes random_bytes;
    MatterTestTransport transport;
    std::unique_ptr<MatterExchangeManager> manager = std::make_unique<MatterExchangeManager>();
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterInteractionModel engine;
    MatterImExchangeServer server;
    // Built by hand and never registered with the manager; only the encrypt and decrypt helpers
    // use it.
    MatterSecureSession controller = {};
    std::uint16_t device_session_id = 0;
};

// End to end: a read of the On/Off attribute on endpoint 1, arriving as encrypted bytes, must
// produce exactly one encrypted ReportData on the same exchange.
TEST_F(MatterImExchangeServerTest, ReadOnACaseSessionIsAnsweredOnItsExchange) {
    // The attribute is set up through the cluster server before the request arrives.
    ASSERT_EQ(OnOffServer::Instance().setOnOffValue(1, 1, false), MatterImStatusSuccess);
    MatterTestBytes request = encrypted_request(
        100, matter_test_read_request({{1, MatterIdsOnOff::kCluster, MatterIdsOnOff::kAttributeOnOff}}));
    manager->on_datagram(kController, request);
    // Exactly one datagram leaves the device: the report.
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto [opcode, payload] = decrypt(transport.sent[0].bytes);
    ASSERT_EQ(opcode, MatterImOpcodeReportData);
    // The report must hold a single attribute report for the single concrete path.
    const MatterTestReport report = matter_test_parse_report(payload);
    ASSERT_EQ(report.attributes.size(), 1u);
    EXPECT_EQ(report.attributes[0].data, (MatterTestBytes{0x29, 0x02}));  // context 2, true
}

// On an unsecured session attach finds no secure session, so on_unsolicited declines the exchange
// and the engine never sees the read.
TEST_F(MatterImExchangeServerTest, RequestOnAnUnsecuredSessionGetsNoAnswer) {
    const MatterTestBytes bytes = matter_test_unsecured_from_peer(
        0x5555, 7, kMatterExchangeFlagInitiator | kMatterExchangeFlagReliable, MatterImOpcodeReadRequest,
        0x99, MatterProtocolIdInteractionModel, nullptr,
        matter_test_read_request({{1, MatterIdsOnOff::kCluster, MatterIdsOnOff::kAttributeOnOff}}));
    MatterTestBytes copy = bytes;
    manager->on_datagram(kController, copy);
    // Advances the clock so any acknowledgement the message layer holds back has time to go out.
    clock.run_for(1000);
    ASSERT_FALSE(transport.sent.empty()) << "the reliable request is still acknowledged";
    // Every datagram sent must be a standalone ack, so no interaction model answer of any kind
    // leaves the device.
    for (const MatterSentDatagram& sent : transport.sent) {
        const MatterTestMessage message = matter_test_parse_unsecured(sent.bytes);
        EXPECT_EQ(message.protocol, MatterProtocolIdSecureChannel);
        EXPECT_EQ(message.opcode, MatterSecureChannelOpcodeStandaloneAck);
    }
}

}  // namespace
