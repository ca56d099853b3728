// CASE driven end to end by an initiator written here from the primitives, against a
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

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFabricId = 0x2906C908D115D362;
constexpr std::uint64_t kDeviceNodeId = 0x0000000012344321;
constexpr std::uint64_t kControllerNodeId = 0x000000000001B669;
constexpr std::uint16_t kInitiatorSessionId = 0x4321;
constexpr std::uint16_t kResponderSessionId = 0x0777;

class MapStorage : public MatterPersistentStorage {
   public:
    MatterError read(const char* key, std::span<std::uint8_t> out, std::size_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return MatterErrorPersistedStorageValueNotFound;
        size = it->second.size();
        if (out.size() < size) return MatterErrorBufferTooSmall;
        std::copy(it->second.begin(), it->second.end(), out.begin());
        return MatterErrorOk;
    }
    MatterError write(const char* key, std::span<const std::uint8_t> value) override {
        values[key] = Bytes(value.begin(), value.end());
        return MatterErrorOk;
    }
    MatterError remove(const char* key) override {
        values.erase(key);
        return MatterErrorOk;
    }
    std::map<std::string, Bytes> values;
};

Bytes to_tlv(const Bytes& der) {
    Bytes tlv(kMatterCertificateMaxTlvLength);
    std::size_t length = 0;
    EXPECT_EQ(matter_certificate_der_to_tlv(der, tlv, length), MatterErrorOk);
    tlv.resize(length);
    return tlv;
}

Bytes keypair_of(const TestCertificate& c) {
    Bytes out = c.public_key;
    out.insert(out.end(), c.private_key.begin(), c.private_key.end());
    return out;
}

Bytes hkdf(const Bytes& secret, const Bytes& salt, const char* info, std::size_t length) {
    Bytes out(length);
    EXPECT_TRUE(matter_hkdf_sha256(salt.data(), salt.size(), secret.data(), secret.size(),
                                   reinterpret_cast<const std::uint8_t*>(info), std::strlen(info), out.data(),
                                   length));
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    matter_sha256(data.data(), data.size(), out.data());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Members {
    explicit Members(const Bytes& payload) {
        MatterTlvReader r({payload.data(), payload.size()});
        EXPECT_EQ(r.next(), MatterErrorOk);
        EXPECT_EQ(r.enter_container(), MatterErrorOk);
        while (r.next() == MatterErrorOk) {
            std::span<const std::uint8_t> b;
            std::uint64_t n;
            if (r.get(b) == MatterErrorOk) bytes[r.tag().number] = Bytes(b.begin(), b.end());
            if (r.get(n) == MatterErrorOk) numbers[r.tag().number] = n;
        }
    }
    std::map<std::uint32_t, Bytes> bytes;
    std::map<std::uint32_t, std::uint64_t> numbers;
};

// The controller's side of the handshake.
struct Initiator {
    Bytes noc, icac, root_public_key, ipk;
    MatterP256Keypair key, ephemeral;
    Bytes random = Bytes(32), sigma1, sigma2, shared, i2r, r2i, challenge;
    Bytes responder_noc;
    bool sigma2_ok = false;

    Bytes make_sigma1(std::uint64_t fabric_id, std::uint64_t node_id, bool with_resumption = false) {
        EXPECT_TRUE(ephemeral.generate());
        chip::Crypto::DRBG_get_bytes(random.data(), random.size());
        Bytes destination(32);
        EXPECT_TRUE(matter_case_destination_id(ipk.data(), random.data(), root_public_key.data(), fabric_id,
                                               node_id, destination.data()));
        Bytes out(300);
        MatterTlvWriter w({out.data(), out.size()});
        w.start_structure(matter_tlv_anonymous());
        w.put_bytes(matter_tlv_context(1), random);
        w.put_unsigned(matter_tlv_context(2), kInitiatorSessionId);
        w.put_bytes(matter_tlv_context(3), destination);
        w.put_bytes(matter_tlv_context(4), {ephemeral.public_key(), 65});
        if (with_resumption) {
            w.put_bytes(matter_tlv_context(6), Bytes(16, 1));
            w.put_bytes(matter_tlv_context(7), Bytes(16, 2));
        }
        w.end_container();
        EXPECT_EQ(w.finalize(), MatterErrorOk);
        out.resize(w.length());
        return sigma1 = out;
    }

    // Checks Sigma2 as a controller would, then makes Sigma3 (signing `signed_key_first`
    // first in TBSData3, normally our own ephemeral key).
    Bytes make_sigma3(const Bytes& received, bool swap_keys = false, bool tamper = false) {
        sigma2 = received;
        Members m(sigma2);
        const Bytes& responder_ephemeral = m.bytes[3];
        shared.assign(32, 0);
        EXPECT_TRUE(ephemeral.ecdh(responder_ephemeral.data(), shared.data()));
        const Bytes s2k =
            hkdf(shared, cat({ipk, m.bytes[1], responder_ephemeral, sha256(sigma1)}), "Sigma2", 16);
        Bytes& encrypted = m.bytes[4];
        Bytes tbe(encrypted.size() - 16);
        sigma2_ok = matter_aes_ccm_decrypt(s2k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma2N"),
                                           13, nullptr, 0, encrypted.data(), tbe.size(), tbe.data(),
                                           encrypted.data() + tbe.size(), 16);
        Members tbe2(tbe);
        responder_noc = tbe2.bytes[1];
        MatterCertificate responder;
        EXPECT_EQ(matter_certificate_decode(responder_noc, responder), MatterErrorOk);
        const Bytes tbs2 = signed_data(tbe2.bytes[1], tbe2.bytes[2], responder_ephemeral,
                                       Bytes(ephemeral.public_key(), ephemeral.public_key() + 65));
        sigma2_ok = sigma2_ok &&
                    matter_p256_verify(responder.public_key, tbs2.data(), tbs2.size(), tbe2.bytes[3].data());

        const Bytes own = Bytes(ephemeral.public_key(), ephemeral.public_key() + 65);
        const Bytes tbs3 = swap_keys ? signed_data(noc, icac, responder_ephemeral, own)
                                     : signed_data(noc, icac, own, responder_ephemeral);
        Bytes signature(64);
        EXPECT_TRUE(key.sign(tbs3.data(), tbs3.size(), signature.data()));
        Bytes tbe3(900);
        MatterTlvWriter w({tbe3.data(), tbe3.size()});
        w.start_structure(matter_tlv_anonymous());
        w.put_bytes(matter_tlv_context(1), noc);
        if (!icac.empty()) w.put_bytes(matter_tlv_context(2), icac);
        w.put_bytes(matter_tlv_context(3), signature);
        w.end_container();
        tbe3.resize(w.length());
        const Bytes s3k = hkdf(shared, cat({ipk, sha256(cat({sigma1, sigma2}))}), "Sigma3", 16);
        Bytes encrypted3(tbe3.size() + 16);
        EXPECT_TRUE(matter_aes_ccm_encrypt(s3k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma3N"),
                                           13, nullptr, 0, tbe3.data(), tbe3.size(), encrypted3.data(),
                                           encrypted3.data() + tbe3.size(), 16));
        if (tamper) encrypted3[5] ^= 1;
        Bytes sigma3(encrypted3.size() + 8);
        MatterTlvWriter s({sigma3.data(), sigma3.size()});
        s.start_structure(matter_tlv_anonymous());
        s.put_bytes(matter_tlv_context(1), encrypted3);
        s.end_container();
        sigma3.resize(s.length());

        const Bytes keys = hkdf(shared, cat({ipk, sha256(cat({sigma1, sigma2, sigma3}))}), "SessionKeys", 48);
        i2r.assign(keys.begin(), keys.begin() + 16);
        r2i.assign(keys.begin() + 16, keys.begin() + 32);
        challenge.assign(keys.begin() + 32, keys.end());
        return sigma3;
    }

    static Bytes signed_data(const Bytes& noc, const Bytes& icac, const Bytes& sender,
                             const Bytes& receiver) {
        Bytes out(1000);
        MatterTlvWriter w({out.data(), out.size()});
        w.start_structure(matter_tlv_anonymous());
        w.put_bytes(matter_tlv_context(1), noc);
        if (!icac.empty()) w.put_bytes(matter_tlv_context(2), icac);
        w.put_bytes(matter_tlv_context(3), sender);
        w.put_bytes(matter_tlv_context(4), receiver);
        w.end_container();
        out.resize(w.length());
        return out;
    }
};

class CaseTest : public ::testing::Test {
   protected:
    void SetUp() override {
        matter_test_drbg_seed(21);
        test_chain_make(chain, kFabricId, kDeviceNodeId);
        ASSERT_TRUE(device_key.deserialize(keypair_of(chain.node).data()));
        rcac = to_tlv(chain.root.der);
        icac = to_tlv(chain.intermediate.der);
        noc = to_tlv(chain.node.der);
        ASSERT_EQ(fabrics.init(storage), MatterErrorOk);
        std::uint8_t index = 0;
        ASSERT_EQ(fabrics.add({rcac, icac, noc, epoch_key, 0xFFF1}, device_key, 0, index), MatterErrorOk);
        fabric = fabrics.find(index);

        controller = make_controller(chain.intermediate, kFabricId, initiator);
    }
    ~CaseTest() override { test_certificate_free(controller); }

    TestCertificate make_controller(const TestCertificate& issuer, std::uint64_t fabric_id, Initiator& who) {
        TestCertificateSpec spec;
        spec.subject = {{kOidNodeId, test_hex16(kControllerNodeId)},
                        {kOidFabricId, test_hex16(fabric_id)},
                        {kOidNocCat, "FFFF0001"}};
        spec.basic_constraints = "critical,CA:FALSE";
        spec.key_usage = "critical,digitalSignature";
        spec.extended_key_usage = "critical,clientAuth,serverAuth";
        TestCertificate c = test_certificate_make(spec, &issuer);
        EXPECT_TRUE(who.key.deserialize(keypair_of(c).data()));
        who.noc = to_tlv(c.der);
        who.icac = to_tlv(issuer.der);
        who.root_public_key = Bytes(fabric->root_public_key, fabric->root_public_key + 65);
        who.ipk = Bytes(fabric->ipk_operational_key, fabric->ipk_operational_key + 16);
        return c;
    }

    const MatterSecureChannelOutput& send(std::uint8_t opcode, const Bytes& payload) {
        responder.on_message(opcode, {payload.data(), payload.size()}, kResponderSessionId, out);
        return out;
    }
    Bytes sent() const { return Bytes(out.payload, out.payload + out.length); }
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
    MapStorage storage;
    MatterFabricTable fabrics;
    const MatterFabricInfo* fabric = nullptr;
    MatterCaseResponder responder{fabrics, MatterSessionParameters{}};
    MatterSecureChannelOutput out;
    Initiator initiator;
    TestCertificate controller;
};

TEST_F(CaseTest, ControllerOfTheFabricEstablishesASessionWithMatchingKeys) {
    for (bool resumption : {false, true}) {  // a resumption request gets a full handshake
        send(MatterSecureChannelOpcodeCaseSigma1,
             initiator.make_sigma1(kFabricId, kDeviceNodeId, resumption));
        ASSERT_EQ(out.opcode, MatterSecureChannelOpcodeCaseSigma2) << resumption;
        EXPECT_EQ(Members(sent()).numbers[2], kResponderSessionId);
        send(MatterSecureChannelOpcodeCaseSigma3, initiator.make_sigma3(sent()));
        EXPECT_TRUE(initiator.sigma2_ok);
        EXPECT_EQ(initiator.responder_noc, noc);
        ASSERT_TRUE(out.established);
        EXPECT_EQ(status().general_code, MatterGeneralStatusSuccess);

        const MatterSecureSessionParams& s = out.session;
        EXPECT_EQ(s.type, MatterSecureSessionTypeCase);
        EXPECT_EQ(Bytes(s.keys.i2r, s.keys.i2r + 16), initiator.i2r);
        EXPECT_EQ(Bytes(s.keys.r2i, s.keys.r2i + 16), initiator.r2i);
        EXPECT_EQ(Bytes(s.keys.attestation_challenge, s.keys.attestation_challenge + 16),
                  initiator.challenge);
        EXPECT_EQ(s.peer_node_id, kControllerNodeId);
        EXPECT_EQ(s.local_node_id, kDeviceNodeId);
        EXPECT_EQ(s.fabric_index, fabric->fabric_index);
        EXPECT_EQ(s.peer_cats[0], 0xFFFF0001u);
        EXPECT_EQ(s.peer_session_id, kInitiatorSessionId);
        EXPECT_EQ(out.local_session_id, kResponderSessionId);
        EXPECT_FALSE(responder.in_progress());
    }
}

TEST_F(CaseTest, WrongDestinationIdIsRefusedAsNoSharedTrustRoots) {
    for (auto [fabric_id, node_id] :
         {std::pair{kFabricId, kDeviceNodeId + 1}, std::pair{kFabricId + 1, kDeviceNodeId}}) {
        send(MatterSecureChannelOpcodeCaseSigma1, initiator.make_sigma1(fabric_id, node_id));
        const MatterStatusReport report = status();
        EXPECT_EQ(report.general_code, MatterGeneralStatusFailure);
        EXPECT_EQ(report.protocol_code, MatterSecureChannelStatusNoSharedTrustRoots);
        EXPECT_FALSE(responder.in_progress());
    }
}

TEST_F(CaseTest, Sigma3ThatDoesNotProveTheFabricIsRefused) {
    TestChain other;
    test_chain_make(other, kFabricId, 0x99);
    Initiator stranger, elsewhere, mismatched, swapped, tampered;
    TestCertificate stranger_cert = make_controller(other.intermediate, kFabricId, stranger);  // another root
    TestCertificate elsewhere_cert = make_controller(chain.root, 0x1234, elsewhere);  // fabric differs
    TestCertificate mismatched_cert = make_controller(chain.intermediate, kFabricId, mismatched);
    mismatched.key.generate();  // signs with a key its certificate does not carry
    TestCertificate swapped_cert = make_controller(chain.intermediate, kFabricId, swapped);
    TestCertificate tampered_cert = make_controller(chain.intermediate, kFabricId, tampered);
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
    send(MatterSecureChannelOpcodeCaseSigma3, Bytes{0x15, 0x18});
    EXPECT_EQ(status().protocol_code, MatterSecureChannelStatusInvalidParameter);
    send(MatterSecureChannelOpcodeCaseSigma1, Bytes{0x15, 0x30, 0x01});  // truncated
    EXPECT_EQ(status().protocol_code, MatterSecureChannelStatusInvalidParameter);

    send(MatterSecureChannelOpcodeCaseSigma1, initiator.make_sigma1(kFabricId, kDeviceNodeId));
    ASSERT_TRUE(responder.in_progress());
    Initiator second;
    TestCertificate second_cert = make_controller(chain.intermediate, kFabricId, second);
    send(MatterSecureChannelOpcodeCaseSigma1, second.make_sigma1(kFabricId, kDeviceNodeId));
    test_certificate_free(second_cert);
    EXPECT_EQ(status().general_code, MatterGeneralStatusBusy);
    EXPECT_TRUE(responder.in_progress());
    responder.abort();
    EXPECT_FALSE(responder.in_progress());
}

}  // namespace
