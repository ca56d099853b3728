// CASE driven end to end by the test initiator, written from the primitives, against a
// fabric whose certificates OpenSSL made.
#include "matter/matter_case.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "matter/matter_drbg.h"
#include "matter_test_chain.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"
#include "matter_test_initiators.h"
#include "matter_test_storage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both ids are passed to test_chain_make for the device's certificate chain and are the
// destination every good Sigma1 names; the refusal test moves each one by one to get a destination
// the responder does not know.
constexpr std::uint64_t kFabricId = 0x2906C908D115D362;
constexpr std::uint64_t kDeviceNodeId = 0x0000000012344321;
// Goes into every controller certificate subject made by make_controller, and must come back as
// the session's peer_node_id.
constexpr std::uint64_t kControllerNodeId = 0x000000000001B669;
// Passed as the reserved session id on every send, so it must show up as Sigma2's member 2 and as
// the established session's local_session_id.
constexpr std::uint16_t kResponderSessionId = 0x0777;

using Initiator = MatterTestCaseInitiator;
using Members = MatterTestMembers;

// Each test gets a device fabric and one controller whose certificate is issued by that fabric's
// intermediate. SetUp must add the fabric and set `fabric` before make_controller runs, because
// make_controller copies the root public key and IPK out of that fabric entry.
class CaseTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Seeds the test DRBG with a fixed value before any key or certificate is made in SetUp.
        matter_test_drbg_seed(21);
        test_chain_make(chain, kFabricId, kDeviceNodeId);
        ASSERT_TRUE(device_key.deserialize(test_certificate_keypair(chain.node).data()));
        rcac = test_certificate_tlv(chain.root.der);
        icac = test_certificate_tlv(chain.intermediate.der);
        noc = test_certificate_tlv(chain.node.der);
        // The table has to be initialised on the storage before add is called; add then hands the
        // new entry's index back through `index`, and find uses that index.
        ASSERT_EQ(fabrics.init(storage), MatterErrorOk);
        std::uint8_t index = 0;
        ASSERT_EQ(fabrics.add({rcac, icac, noc, epoch_key, 0xFFF1}, device_key, 0, index), MatterErrorOk);
        fabric = fabrics.find(index);

        controller = make_controller(chain.intermediate, kFabricId, initiator);
    }
    // Only the fixture's own controller certificate is freed here; tests that make extra
    // controllers free those certificates themselves.
    ~CaseTest() override { test_certificate_free(controller); }

    // Issues a certificate with CA:FALSE and digitalSignature usage, carrying kControllerNodeId,
    // `fabric_id` and the CAT FFFF0001, signed by `issuer`. It then loads its key and TLV form
    // into `who`, with the issuer's certificate used as the ICAC. The root public key (65 bytes)
    // and the IPK (16 bytes) always come from the fixture's fabric. So a controller issued under
    // another chain still computes this fabric's destination id and reaches Sigma2, and only its
    // certificates differ.
    TestCertificate make_controller(const TestCertificate& issuer, std::uint64_t fabric_id, Initiator& who) {
        TestCertificateSpec spec;
        spec.subject = {{kOidNodeId, test_hex16(kControllerNodeId)},
                        {kOidFabricId, test_hex16(fabric_id)},
                        {kOidNocCat, "FFFF0001"}};
        spec.basic_constraints = "critical,CA:FALSE";
        spec.key_usage = "critical,digitalSignature";
        spec.extended_key_usage = "critical,clientAuth,serverAuth";
        TestCertificate c = test_certificate_make(spec, &issuer);
        // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
        // that return void.
        EXPECT_TRUE(who.key.deserialize(test_certificate_keypair(c).data()));
        who.noc = test_certificate_tlv(c.der);
        who.icac = test_certificate_tlv(issuer.der);
        who.root_public_key = Bytes(fabric->root_public_key, fabric->root_public_key + 65);
        who.ipk = Bytes(fabric->ipk_operational_key, fabric->ipk_operational_key + 16);
        return c;
    }

    // Every call overwrites the shared `out`, so sent() and status() always read the responder's
    // latest reply. Anything needed from a reply has to be taken before the next send.
    const MatterSecureChannelOutput& send(std::uint8_t opcode, const Bytes& payload) {
        responder.on_message(opcode, {payload.data(), payload.size()}, kResponderSessionId, out);
        return out;
    }
    Bytes sent() const { return Bytes(out.payload, out.payload + out.length); }
    // Expects the last reply to be a StatusReport; if it is some other opcode, the failure is
    // recorded but decoding is still attempted.
    MatterStatusReport status() const {
        EXPECT_EQ(out.opcode, MatterSecureChannelOpcodeStatusReport);
        MatterStatusReport report;
        EXPECT_EQ(matter_status_report_decode(out.message(), report), MatterErrorOk);
        return report;
    }

    TestChain chain;
    MatterP256Keypair device_key;
    Bytes rcac, icac, noc;
    const Bytes epoch_key = from_hex("235bf7e62823d358dca4ba50b1535f4b");
    MatterTestStorage storage;
    MatterFabricTable fabrics;
    const MatterFabricInfo* fabric = nullptr;
    MatterCaseResponder responder{fabrics, MatterSessionParameters{}};
    MatterSecureChannelOutput out;
    Initiator initiator;
    TestCertificate controller;
};

TEST_F(CaseTest, ControllerOfTheFabricEstablishesASessionWithMatchingKeys) {
    // Both handshakes run on the same responder, so the second one also checks that a completed
    // session leaves the responder idle and ready for a new Sigma1.
    for (bool resumption : {false, true}) {  // a resumption request gets a full handshake
        send(MatterSecureChannelOpcodeCaseSigma1,
             initiator.make_sigma1(kFabricId, kDeviceNodeId, resumption));
        ASSERT_EQ(out.opcode, MatterSecureChannelOpcodeCaseSigma2) << resumption;
        // Member 2 among Sigma2's numbers carries the responder's session id, which is the
        // reserved id handed to on_message.
        EXPECT_EQ(Members(sent()).numbers[2], kResponderSessionId);
        // make_sigma3 takes the Sigma2 payload as sent. It checks that payload, sets sigma2_ok and
        // responder_noc, and derives the initiator's own session keys, which are compared below.
        send(MatterSecureChannelOpcodeCaseSigma3, initiator.make_sigma3(sent()));
        EXPECT_TRUE(initiator.sigma2_ok);
        EXPECT_EQ(initiator.responder_noc, noc);
        ASSERT_TRUE(out.established);
        EXPECT_EQ(status().general_code, MatterGeneralStatusSuccess);

        const MatterSecureSessionParams& s = out.session;
        EXPECT_EQ(s.type, MatterSecureSessionTypeCase);
        // The responder's keys must equal the ones the independent initiator derived, byte for
        // byte, for i2r, r2i and the attestation challenge.
        EXPECT_EQ(Bytes(s.keys.i2r, s.keys.i2r + 16), initiator.i2r);
        EXPECT_EQ(Bytes(s.keys.r2i, s.keys.r2i + 16), initiator.r2i);
        EXPECT_EQ(Bytes(s.keys.attestation_challenge, s.keys.attestation_challenge + 16),
                  initiator.challenge);
        EXPECT_EQ(s.peer_node_id, kControllerNodeId);
        EXPECT_EQ(s.local_node_id, kDeviceNodeId);
        EXPECT_EQ(s.fabric_index, fabric->fabric_index);
        // The CAT written into the controller's subject in make_controller has to appear as the
        // first peer CAT.
        EXPECT_EQ(s.peer_cats[0], 0xFFFF0001u);
        EXPECT_EQ(s.peer_session_id, initiator.session_id);
        EXPECT_EQ(out.local_session_id, kResponderSessionId);
        EXPECT_FALSE(responder.in_progress());
    }
}

TEST_F(CaseTest, WrongDestinationIdIsRefusedAsNoSharedTrustRoots) {
    // One pair names another node on the right fabric and the other names the right node on
    // another fabric. Both must be refused at Sigma1, with no attempt left open.
    for (auto [fabric_id, node_id] :
         {std::pair{kFabricId, kDeviceNodeId + 1}, std::pair{kFabricId + 1, kDeviceNodeId}}) {
        send(MatterSecureChannelOpcodeCaseSigma1, initiator.make_sigma1(fabric_id, node_id));
        const MatterStatusReport report = status();
        EXPECT_EQ(report.general_code, MatterGeneralStatusFailure);
        EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusNoSharedTrustRoots);
        EXPECT_FALSE(responder.in_progress());
    }
}

// All five controllers reach the right destination, because make_controller takes the root key and
// IPK from the fixture's fabric, so each one gets a Sigma2. Each is then refused only when the
// responder checks its Sigma3.
TEST_F(CaseTest, Sigma3ThatDoesNotProveTheFabricIsRefused) {
    TestChain other;
    test_chain_make(other, kFabricId, 0x99);
    Initiator stranger, elsewhere, mismatched, swapped, tampered;
    TestCertificate stranger_cert = make_controller(other.intermediate, kFabricId, stranger);  // another root
    // Issued directly by the root and naming a fabric id other than kFabricId.
    TestCertificate elsewhere_cert = make_controller(chain.root, 0x1234, elsewhere);  // fabric differs
    TestCertificate mismatched_cert = make_controller(chain.intermediate, kFabricId, mismatched);
    // Replaces the key loaded from the certificate, so Sigma3 is signed by a key that the NOC does
    // not match.
    mismatched.key.generate();  // signs with a key its certificate does not carry
    TestCertificate swapped_cert = make_controller(chain.intermediate, kFabricId, swapped);
    TestCertificate tampered_cert = make_controller(chain.intermediate, kFabricId, tampered);
    // Its issuer is the root, so the ICAC set by make_controller would be the root certificate;
    // clearing it sends a NOC with no ICAC.
    elsewhere.icac.clear();

    struct Case {
        const char* what;
        Initiator* who;
        bool swap_keys, tamper;
    };
    for (const Case& c : {Case{"certificate of another root", &stranger, false, false},
                          Case{"certificate of another fabric", &elsewhere, false, false},
                          Case{"signature by another key", &mismatched, false, false},
                          Case{"signature over the keys in the wrong order", &swapped, true, false},
                          Case{"altered ciphertext", &tampered, false, true}}) {
        // The same responder handles every case in turn, so each failure must leave it idle;
        // otherwise the next Sigma1 would be answered with Busy instead of Sigma2.
        send(MatterSecureChannelOpcodeCaseSigma1, c.who->make_sigma1(kFabricId, kDeviceNodeId));
        ASSERT_EQ(out.opcode, MatterSecureChannelOpcodeCaseSigma2) << c.what;
        send(MatterSecureChannelOpcodeCaseSigma3, c.who->make_sigma3(sent(), c.swap_keys, c.tamper));
        EXPECT_FALSE(out.established) << c.what;
        EXPECT_TRUE(out.failed) << c.what;
        EXPECT_EQ(status().protocol_code, MatterSecureChannelStatusInvalidParameter) << c.what;
        EXPECT_FALSE(responder.in_progress()) << c.what;
    }
    for (TestCertificate* c :
         {&stranger_cert, &elsewhere_cert, &mismatched_cert, &swapped_cert, &tampered_cert})
        test_certificate_free(*c);
}

TEST_F(CaseTest, SecondInitiatorIsBusyAndMessagesOutOfTurnAreRefused) {
    // A Sigma3 with no attempt running, and then a truncated Sigma1, are each refused without
    // starting an attempt.
    send(MatterSecureChannelOpcodeCaseSigma3, Bytes{0x15, 0x18});
    EXPECT_EQ(status().protocol_code, MatterSecureChannelStatusInvalidParameter);
    send(MatterSecureChannelOpcodeCaseSigma1, Bytes{0x15, 0x30, 0x01});  // truncated
    EXPECT_EQ(status().protocol_code, MatterSecureChannelStatusInvalidParameter);

    send(MatterSecureChannelOpcodeCaseSigma1, initiator.make_sigma1(kFabricId, kDeviceNodeId));
    ASSERT_TRUE(responder.in_progress());
    Initiator second;
    TestCertificate second_cert = make_controller(chain.intermediate, kFabricId, second);
    // A second Sigma1 during a running attempt gets Busy, and the first initiator's attempt stays
    // in progress until abort ends it.
    send(MatterSecureChannelOpcodeCaseSigma1, second.make_sigma1(kFabricId, kDeviceNodeId));
    test_certificate_free(second_cert);
    EXPECT_EQ(status().general_code, MatterGeneralStatusBusy);
    EXPECT_TRUE(responder.in_progress());
    responder.abort();
    EXPECT_FALSE(responder.in_progress());
}

}  // namespace
