// The commissioning clusters driven as a commissioner drives them: ArmFailSafe, CSRRequest,
// AddTrustedRootCertificate, AddNOC, CommissioningComplete, with certificates OpenSSL makes
// for the key the CSR carries; and the fail-safe's expiry undoing it all.
#include "matter/matter_commissioning.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "matter/matter_data_model_ids.h"
#include "matter/matter_general_commissioning_server.h"
#include "matter/matter_interaction_model.h"
#include "matter/matter_operational_credentials_server.h"
#include "matter_test_chain.h"
#include "matter_test_drbg.h"
#include "test/matter_im_test_peer.h"

namespace {

namespace gc = MatterIdsGeneralCommissioning;
namespace oc = MatterIdsOperationalCredentials;

// Admin subject sent in AddNOC; tests later invoke as a CASE subject with this node id on the new
// fabric.
constexpr std::uint64_t kAdmin = 0x0000000000001234;
// Fabric id written into the subject of every node certificate.
constexpr std::uint64_t kFabricId = 0x2906C908D115D362;
// Node id of the first node certificate; the UpdateNOC test replaces it with kNewNodeId.
constexpr std::uint64_t kNodeId = 0x0000000012344321;
// The same challenge is returned for every session, so tests can rebuild the exact bytes the
// attestation key signed.
const std::uint8_t kChallenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Serves both the attestation data and the session challenge from one object, signing with a key
// pair generated at construction.
class Attestation final : public MatterAttestationProvider, public MatterAttestationChallengeSource {
   public:
    Attestation() { EXPECT_TRUE(dac.generate()); }
    // Returns these five bytes; the attestation test expects them back at tag 1 of the response
    // elements.
    MatterError certification_declaration(std::span<std::uint8_t> out, std::size_t& length) override {
        const std::uint8_t cd[] = {0x30, 0x03, 0x02, 0x01, 0x07};
        std::copy(std::begin(cd), std::end(cd), out.begin());
        length = sizeof cd;
        return MatterErrorOk;
    }
    // Returns a single byte; nothing in these tests inspects it.
    MatterError device_attestation_certificate(std::span<std::uint8_t> out, std::size_t& length) override {
        out[0] = 0xDA;
        length = 1;
        return MatterErrorOk;
    }
    MatterError product_attestation_intermediate(std::span<std::uint8_t> out, std::size_t& length) override {
        out[0] = 0xA1;
        length = 1;
        return MatterErrorOk;
    }
    // Signs with the generated pair, so tests verify signatures against dac.public_key().
    MatterError sign_with_device_attestation_key(
        std::span<const std::uint8_t> message, std::uint8_t signature[kMatterP256SignatureLength]) override {
        return dac.sign(message.data(), message.size(), signature) ? MatterErrorOk : MatterErrorInternal;
    }
    bool attestation_challenge(MatterSessionRef, std::uint8_t challenge[16]) override {
        std::copy(std::begin(kChallenge), std::end(kChallenge), challenge);
        return true;
    }
    MatterP256Keypair dac;
};

// Answers every text with an empty string and every number with 0, always successfully.
class Provider final : public MatterBasicInformationProvider {
   public:
    MatterError get_text(MatterBasicInformationText, std::span<char>, std::size_t& length) override {
        length = 0;
        return MatterErrorOk;
    }
    MatterError get_number(MatterBasicInformationNumber, std::uint32_t& value) override {
        value = 0;
        return MatterErrorOk;
    }
};

// Records callbacks as strings in call order, so tests can compare the whole sequence, such as
// {"added 1", "removed 1", "expired"}.
class Listener final : public MatterCommissioningListener {
   public:
    void on_fail_safe_expired() override { events.push_back("expired"); }
    void on_commissioning_complete(std::uint8_t index) override {
        events.push_back("complete " + std::to_string(index));
    }
    void on_fabric_added(std::uint8_t index) override { events.push_back("added " + std::to_string(index)); }
    void on_fabric_removed(std::uint8_t index) override {
        events.push_back("removed " + std::to_string(index));
    }
    std::vector<std::string> events;
};

// Reads field `tag` of a response's fields structure as bytes or a number.
MatterTestBytes field_bytes(const MatterTestBytes& fields, std::uint8_t tag) {
    MatterTlvReader r(fields);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        std::span<const std::uint8_t> b;
        if (r.tag() == matter_tlv_context(tag) && r.get(b) == MatterErrorOk) return {b.begin(), b.end()};
    }
    // A missing tag yields empty bytes without failing the test by itself.
    return {};
}

std::uint64_t field_number(const MatterTestBytes& fields, std::uint8_t tag) {
    MatterTlvReader r(fields);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        std::uint64_t v = 0;
        if (r.tag() == matter_tlv_context(tag) && r.get(v) == MatterErrorOk) return v;
    }
    // A missing or non-numeric tag fails the test and returns ~0, so the caller's comparison also
    // fails.
    ADD_FAILURE() << "no field " << int(tag);
    return ~0ull;
}

class MatterCommissioningTest : public ::testing::Test {
   protected:
    void SetUp() override {
        matter_test_drbg_seed(11);
        store.init(nullptr, random);
        access.init(&storage);
        // Storage-backed state is initialised before the engine, which takes the store and access
        // control.
        ASSERT_EQ(fabrics.init(storage), MatterErrorOk);
        ASSERT_EQ(engine.init(store, access, clock, host), MatterErrorOk);
        commissioning.set_listener(&listener);
        // Both servers are registered on endpoint 0, the endpoint every invoke below targets.
        ASSERT_EQ(engine.register_server(0, gc::kCluster, &general), MatterErrorOk);
        ASSERT_EQ(engine.register_server(0, oc::kCluster, &credentials), MatterErrorOk);
        // The commissioner's PASE session; its node id and fabric index keep their defaults.
        pase.auth_mode = MatterAuthModePase;
    }

    MatterTestOutcome invoke(std::uint32_t cluster, std::uint32_t command,
                             const std::function<void(MatterTlvWriter&)>& fields,
                             const MatterImSubject& subject) {
        // Each call uses a fresh channel carrying the subject, so the engine sees that session's
        // auth mode and fabric.
        MatterTestChannel channel(subject);
        engine.on_message(channel, MatterImOpcodeInvokeRequest,
                          matter_test_invoke_request(0, cluster, command, fields));
        // An invoke should answer with exactly one message; with none, an empty outcome is
        // returned rather than indexing sent[0].
        EXPECT_EQ(channel.sent.size(), 1u);
        return channel.sent.empty()
                   ? MatterTestOutcome{}
                   : matter_test_single_outcome(channel.sent[0].opcode, channel.sent[0].payload);
    }

    // ArmFailSafe fields: context tag 0 is the expiry in seconds and tag 1 the breadcrumb, which a
    // successful arm stores.
    MatterTestOutcome arm(std::uint16_t seconds, std::uint64_t breadcrumb, const MatterImSubject& subject) {
        return invoke(
            gc::kCluster, gc::kCommandArmFailSafe,
            [&](MatterTlvWriter& w) {
                (void)w.put_unsigned(matter_tlv_context(0), seconds);
                (void)w.put_unsigned(matter_tlv_context(1), breadcrumb);
            },
            subject);
    }

    // CSRRequest, then a root and a NOC for the CSR's key; returns the AddNOC outcome.
    MatterTestOutcome enroll() {
        // A CSR over PASE for an AddNOC-kind key; that key is then certified under a new root.
        EVP_PKEY* key = csr_key(pase, false);

        TestCertificateSpec root_spec;
        root_spec.subject = {{kOidRcacId, "CACACACA00000001"}};
        root_spec.basic_constraints = "critical,CA:TRUE";
        root_spec.key_usage = "critical,keyCertSign,cRLSign";
        // No issuer is given, so the root signs itself.
        root = test_certificate_make(root_spec, nullptr);
        node = node_certificate(kNodeId, key);
        EVP_PKEY_free(key);  // the certificate holds its own reference

        // The root must be accepted before AddNOC is sent.
        const MatterTestBytes rcac = test_certificate_tlv(root.der);
        EXPECT_EQ(invoke(
                      oc::kCluster, oc::kCommandAddTrustedRootCertificate,
                      [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), rcac); }, pase)
                      .status,
                  MatterImStatusSuccess);
        const MatterTestBytes noc = test_certificate_tlv(node.der);
        // AddNOC leaves out tag 1 and sends 16 bytes of 0x1B at tag 2, kAdmin at tag 3 and 0xFFF1
        // at tag 4.
        return invoke(
            oc::kCluster, oc::kCommandAddNOC,
            [&](MatterTlvWriter& w) {
                (void)w.put_bytes(matter_tlv_context(0), noc);
                (void)w.put_bytes(matter_tlv_context(2), MatterTestBytes(16, 0x1B));
                (void)w.put_unsigned(matter_tlv_context(3), kAdmin);
                (void)w.put_unsigned(matter_tlv_context(4), 0xFFF1);
            },
            pase);
    }

    // A node certificate from the root for `key`.
    TestCertificate node_certificate(std::uint64_t node_id, EVP_PKEY* key) {
        TestCertificateSpec node_spec;
        // Node id and fabric id go into the subject as 16-digit hex; the certificate is issued by
        // root for the given key.
        node_spec.subject = {{kOidNodeId, test_hex16(node_id)}, {kOidFabricId, test_hex16(kFabricId)}};
        node_spec.basic_constraints = "critical,CA:FALSE";
        node_spec.key_usage = "critical,digitalSignature";
        node_spec.extended_key_usage = "critical,clientAuth,serverAuth";
        return test_certificate_make(node_spec, &root, key);
    }

    // CSRRequest: checks the response's signature and the CSR, returns the CSR's public key.
    EVP_PKEY* csr_key(const MatterImSubject& subject, bool for_update) {
        // A 32-byte nonce; the CSR elements must echo it at tag 2.
        const MatterTestBytes nonce(32, 0x4E);
        const MatterTestOutcome csr = invoke(
            oc::kCluster, oc::kCommandCSRRequest,
            [&](MatterTlvWriter& w) {
                (void)w.put_bytes(matter_tlv_context(0), nonce);
                if (for_update) (void)w.put_boolean(matter_tlv_context(1), true);
            },
            subject);
        EXPECT_EQ(csr.response_command, oc::kCommandCSRResponse);
        const MatterTestBytes elements = field_bytes(csr.fields, 0);
        const MatterTestBytes signature = field_bytes(csr.fields, 1);
        // Signed by the attestation key over the elements and the session's challenge.
        MatterTestBytes tbs = elements;
        tbs.insert(tbs.end(), std::begin(kChallenge), std::end(kChallenge));
        EXPECT_EQ(signature.size(), kMatterP256SignatureLength);
        EXPECT_TRUE(
            matter_p256_verify(attestation.dac.public_key(), tbs.data(), tbs.size(), signature.data()));
        // The DER request itself sits at tag 1 inside the elements.
        const MatterTestBytes csr_der = field_bytes({elements.begin(), elements.end()}, 1);
        EXPECT_EQ(field_bytes(elements, 2), nonce);
        const unsigned char* p = csr_der.data();
        X509_REQ* request = d2i_X509_REQ(nullptr, &p, static_cast<long>(csr_der.size()));
        EXPECT_NE(request, nullptr);
        // The request must verify under the public key it carries.
        EXPECT_EQ(X509_REQ_verify(request, X509_REQ_get0_pubkey(request)), 1);
        // X509_REQ_get_pubkey returns a new reference, unlike get0, so the key outlives the
        // request and the caller frees it.
        EVP_PKEY* key = X509_REQ_get_pubkey(request);
        X509_REQ_free(request);
        return key;
    }

    void TearDown() override {
        test_certificate_free(node);
        test_certificate_free(root);
    }

    // Reads the stored Breadcrumb on endpoint 0; both commit and expiry reset it to 0.
    std::uint64_t breadcrumb() {
        std::uint64_t value = 0;
        EXPECT_EQ(store.get_unsigned({0, gc::kCluster, gc::kAttributeBreadcrumb}, value),
                  MatterImStatusSuccess);
        return value;
    }

    MatterTestStorage storage;
    MatterTestRandomBytes random;
    MatterTestClock clock;
    MatterTestHost host;
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterFabricTable fabrics;
    MatterInteractionModel engine;
    // Members are built in declaration order, so commissioning and the servers receive already
    // constructed stores, tables and clock. The test clock also drives the fail-safe timer.
    MatterCommissioning commissioning{fabrics, access, store, clock};
    Provider provider;
    MatterBasicInformationServer basic{provider};
    MatterGeneralCommissioningServer general{commissioning, store, basic};
    Attestation attestation;
    // Attestation is passed twice, as the attestation provider and as the challenge source.
    MatterOperationalCredentialsServer credentials{commissioning, attestation, attestation};
    Listener listener;
    MatterImSubject pase;
    TestCertificate root, node;
};

TEST_F(MatterCommissioningTest, CommissionerAddsAFabricAndCompletesOverCase) {
    // A successful arm stores breadcrumb 7, which is read back below.
    const MatterTestOutcome armed = arm(60, 7, pase);
    ASSERT_EQ(armed.response_command, gc::kCommandArmFailSafeResponse);
    EXPECT_EQ(field_number(armed.fields, 0), MatterCommissioningErrorOk);
    EXPECT_EQ(breadcrumb(), 7u);

    const MatterTestOutcome added = enroll();
    ASSERT_EQ(added.response_command, oc::kCommandNOCResponse);
    ASSERT_EQ(field_number(added.fields, 0), MatterNocStatusOk);
    const std::uint8_t index = static_cast<std::uint8_t>(field_number(added.fields, 1));
    ASSERT_NE(fabrics.find(index), nullptr);
    EXPECT_EQ(fabrics.find(index)->node_id, kNodeId);
    // AddNOC installs one ACL entry on the new fabric, for the admin sent at tag 3.
    EXPECT_EQ(access.entry_count(index), 1u);

    // PASE may not complete; the new fabric's administrator over CASE does.
    const MatterTestOutcome refused = invoke(gc::kCluster, gc::kCommandCommissioningComplete, nullptr, pase);
    // CommissioningComplete reports its cluster error in field 0 of a response rather than as an
    // IM status.
    EXPECT_EQ(field_number(refused.fields, 0), MatterCommissioningErrorInvalidAuthentication);
    MatterImSubject admin;
    admin.auth_mode = MatterAuthModeCase;
    admin.node_id = kAdmin;
    admin.fabric_index = index;
    const MatterTestOutcome complete =
        invoke(gc::kCluster, gc::kCommandCommissioningComplete, nullptr, admin);
    EXPECT_EQ(complete.response_command, gc::kCommandCommissioningCompleteResponse);
    EXPECT_EQ(field_number(complete.fields, 0), MatterCommissioningErrorOk);
    EXPECT_FALSE(commissioning.armed());
    EXPECT_EQ(breadcrumb(), 0u);
    // Commit disarmed and cleared the breadcrumb. The listener saw the addition, then the
    // completion, both for index 1.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"added 1", "complete 1"}));
    // Committed: the fail-safe's time running out later changes nothing.
    clock.run_for(120000);
    EXPECT_EQ(fabrics.count(), 1u);
    // The fabric's administrator may now label it.
    const MatterTestOutcome labelled = invoke(
        oc::kCluster, oc::kCommandUpdateFabricLabel,
        [](MatterTlvWriter& w) { (void)w.put_string(matter_tlv_context(0), "home"); }, admin);
    EXPECT_EQ(field_number(labelled.fields, 0), MatterNocStatusOk);
    EXPECT_EQ(fabrics.find(index)->fabric_label(), "home");
}

TEST_F(MatterCommissioningTest, FailSafeExpiryRollsBackTheAddedFabric) {
    // Breadcrumb 3 is reset to 0 by the expiry checked below.
    ASSERT_EQ(field_number(arm(60, 3, pase).fields, 0), MatterCommissioningErrorOk);
    const MatterTestOutcome added = enroll();
    ASSERT_EQ(field_number(added.fields, 0), MatterNocStatusOk);
    const std::uint8_t index = static_cast<std::uint8_t>(field_number(added.fields, 1));
    // The timer fires at exactly 60000 ms: one millisecond short, the fabric remains; one more
    // removes it.
    clock.run_for(59999);
    EXPECT_EQ(fabrics.count(), 1u);
    clock.run_for(1);
    EXPECT_EQ(fabrics.count(), 0u);
    // Expiry also drops the fabric's ACL entry.
    EXPECT_EQ(access.entry_count(index), 0u);
    EXPECT_EQ(breadcrumb(), 0u);
    EXPECT_FALSE(commissioning.armed());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"added 1", "removed 1", "expired"}));
}

TEST_F(MatterCommissioningTest, PaseArmsTheFailSafeForItsCommissionerForAMinute) {
    // Arms on behalf of a PASE commissioner without an ArmFailSafe command; the 60000 ms timing
    // below shows its length.
    ASSERT_TRUE(commissioning.arm_for_pase());
    // No ArmFailSafe first: the commissioner enrolls straight away.
    EXPECT_EQ(field_number(enroll().fields, 0), MatterNocStatusOk);
    clock.run_for(59999);
    EXPECT_EQ(fabrics.count(), 1u);
    clock.run_for(1);
    EXPECT_EQ(fabrics.count(), 0u);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"added 1", "removed 1", "expired"}));

    // While an administrator holds the fail-safe over CASE, a new PASE session does not take it.
    MatterImSubject other;
    other.auth_mode = MatterAuthModeCase;
    other.node_id = 0x99;
    other.fabric_index = 3;
    // Gives the CASE subject an admin entry on fabric 3, so its ArmFailSafe is accepted.
    ASSERT_EQ(access.add_admin(3, other.node_id), MatterErrorOk);
    ASSERT_EQ(field_number(arm(60, 0, other).fields, 0), MatterCommissioningErrorOk);
    // Refused: the holder is a CASE subject, and a PASE subject is never treated as the returning
    // commissioner.
    EXPECT_FALSE(commissioning.arm_for_pase());
    EXPECT_TRUE(commissioning.armed_by(other));
}

TEST_F(MatterCommissioningTest, CredentialCommandsNeedTheFailSafeAndOneAdministrator) {
    const MatterTestBytes nonce(32, 1);
    // Without a fail-safe, the credential commands fail at the IM status level with
    // FailsafeRequired.
    EXPECT_EQ(invoke(
                  oc::kCluster, oc::kCommandCSRRequest,
                  [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), nonce); }, pase)
                  .status,
              MatterImStatusFailsafeRequired);
    EXPECT_EQ(invoke(
                  oc::kCluster, oc::kCommandAddTrustedRootCertificate,
                  [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), nonce); }, pase)
                  .status,
              MatterImStatusFailsafeRequired);
    // CommissioningComplete, by contrast, answers with a response whose field 0 carries
    // NoFailSafe.
    EXPECT_EQ(field_number(invoke(gc::kCluster, gc::kCommandCommissioningComplete, nullptr, pase).fields, 0),
              MatterCommissioningErrorNoFailSafe);
    ASSERT_EQ(field_number(arm(60, 0, pase).fields, 0), MatterCommissioningErrorOk);
    MatterImSubject other;
    other.auth_mode = MatterAuthModeCase;
    other.node_id = 0x99;
    other.fabric_index = 3;
    ASSERT_EQ(access.add_admin(3, other.node_id), MatterErrorOk);
    // Another administrator cannot take a fail-safe that the PASE commissioner holds.
    EXPECT_EQ(field_number(arm(60, 0, other).fields, 0), MatterCommissioningErrorBusyWithOtherAdmin);
    // Disarming with 0 ends it as an expiry would.
    EXPECT_EQ(field_number(arm(0, 0, pase).fields, 0), MatterCommissioningErrorOk);
    EXPECT_FALSE(commissioning.armed());
    // No fabric was added, so only the expiry callback is recorded.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"expired"}));
}

TEST_F(MatterCommissioningTest, UpdateNocReplacesTheNodeCertificateUntilTheFailSafeRunsOutOrCompletes) {
    constexpr std::uint64_t kNewNodeId = 0x0000000012345678;
    ASSERT_EQ(field_number(arm(60, 0, pase).fields, 0), MatterCommissioningErrorOk);
    const std::uint8_t index = static_cast<std::uint8_t>(field_number(enroll().fields, 1));
    MatterImSubject admin;
    admin.auth_mode = MatterAuthModeCase;
    admin.node_id = kAdmin;
    admin.fabric_index = index;
    ASSERT_EQ(field_number(invoke(gc::kCluster, gc::kCommandCommissioningComplete, nullptr, admin).fields, 0),
              MatterCommissioningErrorOk);

    // Issues a node certificate for kNewNodeId and key from the same root, then sends UpdateNOC as
    // subject.
    auto update = [&](const MatterImSubject& subject, EVP_PKEY* key) {
        TestCertificate replacement = node_certificate(kNewNodeId, key);
        const MatterTestBytes noc = test_certificate_tlv(replacement.der);
        test_certificate_free(replacement);
        return invoke(
            oc::kCluster, oc::kCommandUpdateNOC,
            [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), noc); }, subject);
    };
    // Twice: the first fail-safe runs out and restores the old certificate; the second is completed.
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "completed" : "ran out");
        // After commit, the fabric's admin re-arms over CASE on its own fabric.
        ASSERT_EQ(field_number(arm(60, 0, admin).fields, 0), MatterCommissioningErrorOk);
        // A key for an update is asked for over CASE; an AddNOC-kind key does not serve.
        EXPECT_EQ(invoke(
                      oc::kCluster, oc::kCommandCSRRequest,
                      [&](MatterTlvWriter& w) {
                          (void)w.put_bytes(matter_tlv_context(0), MatterTestBytes(32, 1));
                          (void)w.put_boolean(matter_tlv_context(1), true);
                      },
                      pase)
                      .status,
                  MatterImStatusInvalidCommand);
        EVP_PKEY* wrong_kind = csr_key(admin, false);
        // While only an AddNOC-kind key is pending, UpdateNOC is a constraint error.
        EXPECT_EQ(update(admin, wrong_kind).status, MatterImStatusConstraintError);
        // This update-kind CSR replaces the pending key, so wrong_kind no longer matches it.
        EVP_PKEY* key = csr_key(admin, true);
        // A certificate for another key than the CSR's is refused.
        EXPECT_EQ(field_number(update(admin, wrong_kind).fields, 0), MatterNocStatusInvalidPublicKey);
        EVP_PKEY_free(wrong_kind);
        // PASE is denied access to UpdateNOC even with a certificate for the right key.
        EXPECT_EQ(update(pase, key).status, MatterImStatusUnsupportedAccess);
        const MatterTestOutcome updated = update(admin, key);
        EXPECT_EQ(field_number(updated.fields, 0), MatterNocStatusOk);
        EXPECT_EQ(field_number(updated.fields, 1), index);
        EXPECT_EQ(fabrics.find(index)->node_id, kNewNodeId);
        // One change of credentials per fail-safe.
        EXPECT_EQ(update(admin, key).status, MatterImStatusConstraintError);
        EVP_PKEY_free(key);

        if (complete) {
            const MatterTestOutcome done =
                invoke(gc::kCluster, gc::kCommandCommissioningComplete, nullptr, admin);
            EXPECT_EQ(field_number(done.fields, 0), MatterCommissioningErrorOk);
        }
        // 60000 ms after arming: without commit the timer fires and restores the old node id;
        // after commit nothing changes.
        clock.run_for(60000);
        const std::uint64_t expected = complete ? kNewNodeId : kNodeId;
        EXPECT_EQ(fabrics.find(index)->node_id, expected);
        // A fresh table loaded from the same storage must agree, showing the revert or commit was
        // persisted.
        MatterFabricTable reloaded;
        ASSERT_EQ(reloaded.init(storage), MatterErrorOk);
        ASSERT_NE(reloaded.find(index), nullptr);
        EXPECT_EQ(reloaded.find(index)->node_id, expected);
    }
    EXPECT_EQ(fabrics.count(), 1u);
    // Neither the update nor its rollback adds or removes the fabric or its ACL entry.
    EXPECT_EQ(access.entry_count(index), 1u);
}

TEST_F(MatterCommissioningTest, AttestationResponseIsSignedOverElementsAndChallenge) {
    const MatterTestBytes nonce(32, 0xA5);
    const MatterTestOutcome out = invoke(
        oc::kCluster, oc::kCommandAttestationRequest,
        [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), nonce); }, pase);
    ASSERT_EQ(out.response_command, oc::kCommandAttestationResponse);
    const MatterTestBytes elements = field_bytes(out.fields, 0);
    const MatterTestBytes signature = field_bytes(out.fields, 1);
    EXPECT_EQ(field_bytes(elements, 2), nonce);
    // Tag 1 of the elements holds the declaration bytes that Attestation returns.
    EXPECT_EQ(field_bytes(elements, 1), (MatterTestBytes{0x30, 0x03, 0x02, 0x01, 0x07}));
    // The signed bytes are the elements followed by the fixed session challenge, as for
    // CSRResponse.
    MatterTestBytes tbs = elements;
    tbs.insert(tbs.end(), std::begin(kChallenge), std::end(kChallenge));
    EXPECT_TRUE(matter_p256_verify(attestation.dac.public_key(), tbs.data(), tbs.size(), signature.data()));
    const MatterTestOutcome short_nonce = invoke(
        oc::kCluster, oc::kCommandAttestationRequest,
        [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), MatterTestBytes(8, 1)); }, pase);
    // An 8-byte nonce is refused outright with InvalidCommand, and no response command is sent.
    EXPECT_EQ(short_nonce.status, MatterImStatusInvalidCommand);
}

}  // namespace
