// Certificates made by OpenSSL go DER → TLV → DER unchanged, and chains of them validate
// (or fail for the reason each row names).
#include "matter/matter_certificate.h"

#include <gtest/gtest.h>

#include <vector>

#include "matter_test_chain.h"
#include "matter_test_drbg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Uses EXPECT, not ASSERT, so on failure the test continues with length 0 and receives an empty
// vector. Callers then assert on it or compare it.
Bytes to_tlv(const Bytes& der) {
    Bytes tlv(kMatterCertificateMaxTlvLength);
    std::size_t length = 0;
    EXPECT_EQ(matter_certificate_der_to_tlv(der, tlv, length), MatterErrorOk);
    tlv.resize(length);
    return tlv;
}

// The buffer is sized to the DER maximum and trimmed to the written length.
Bytes to_der(const Bytes& tlv) {
    Bytes der(kMatterCertificateMaxDerLength);
    std::size_t length = 0;
    EXPECT_EQ(matter_certificate_tlv_to_der(tlv, der, length), MatterErrorOk);
    der.resize(length);
    return der;
}

class CertificateTest : public ::testing::Test {
   protected:
    // Builds a fresh root, intermediate and node for every test.
    void SetUp() override { test_chain_make(chain); }
    TestChain chain;
};

TEST_F(CertificateTest, OpensslCertificatesSurviveTheTlvFormByteForByte) {
    for (const TestCertificate* c : {&chain.root, &chain.intermediate, &chain.node}) {
        const Bytes tlv = to_tlv(c->der);
        ASSERT_FALSE(tlv.empty());
        // Strictly shorter, per row.
        EXPECT_LT(tlv.size(), c->der.size());  // the point of the compact form
        // Compares every DER byte, not just the parsed fields.
        EXPECT_EQ(to_der(tlv), c->der);
    }
}

TEST_F(CertificateTest, TlvFormCarriesTheFieldsOpensslWrote) {
    MatterCertificate node;
    ASSERT_EQ(matter_certificate_decode(to_tlv(chain.node.der), node), MatterErrorOk);
    // 2023-06-01 12:00:00 and 2033-06-01 12:00:00 in seconds since 2000.
    EXPECT_EQ(node.not_before, 738936000u);
    // 1054555200 − 738936000 = 315619200 seconds, which is 3653 days: ten years including three
    // leap days.
    EXPECT_EQ(node.not_after, 1054555200u);
    EXPECT_EQ(Bytes(node.public_key, node.public_key + 65), chain.node.public_key);
    EXPECT_EQ(node.serial_length, 2);
    EXPECT_TRUE(node.has_basic_constraints);
    EXPECT_FALSE(node.is_ca);
    EXPECT_EQ(node.key_usage, MatterKeyUsageDigitalSignature);
    EXPECT_TRUE(node.has_purpose(MatterKeyPurposeClientAuth));
    EXPECT_TRUE(node.has_purpose(MatterKeyPurposeServerAuth));
    std::uint64_t value = 0;
    ASSERT_TRUE(node.subject.find(MatterDnAttributeNodeId, value));
    EXPECT_EQ(value, 0x12344321u);
    ASSERT_TRUE(node.issuer.find(MatterDnAttributeIcacId, value));
    EXPECT_EQ(value, 0xCACACACA00000002u);

    MatterCertificate root, intermediate;
    ASSERT_EQ(matter_certificate_decode(to_tlv(chain.root.der), root), MatterErrorOk);
    ASSERT_EQ(matter_certificate_decode(to_tlv(chain.intermediate.der), intermediate), MatterErrorOk);
    EXPECT_EQ(root.not_after, 0u);  // 99991231235959Z: no expiry
    EXPECT_EQ(root.key_usage, MatterKeyUsageKeyCertSign | MatterKeyUsageCrlSign);
    EXPECT_TRUE(intermediate.has_path_length);
    EXPECT_EQ(intermediate.path_length, 0);
    EXPECT_EQ(intermediate.not_after, 1609459200u);  // 2051-01-01, a GeneralizedTime
}

TEST_F(CertificateTest, ChainValidatesWithAndWithoutTheIntermediate) {
    MatterChainInfo info;
    // The time 800000000 lies inside the node's validity, 738936000 to 1054555200.
    ASSERT_EQ(matter_certificate_chain_verify(to_tlv(chain.root.der), to_tlv(chain.intermediate.der),
                                              to_tlv(chain.node.der), 800000000, info),
              MatterErrorOk);
    EXPECT_EQ(info.node_id, 0x12344321u);
    EXPECT_EQ(info.fabric_id, 0x2906C908D115D362u);
    EXPECT_EQ(info.cats[0], 0xABCD0002u);
    EXPECT_EQ(info.cats[1], 0u);

    TestCertificateSpec direct;
    // This node is signed by the root directly, so the next call passes an empty intermediate.
    direct.subject = {{kOidNodeId, test_hex16(7)}, {kOidFabricId, test_hex16(9)}};
    direct.basic_constraints = "critical,CA:FALSE";
    direct.key_usage = "critical,digitalSignature";
    direct.extended_key_usage = "critical,clientAuth,serverAuth";
    TestCertificate node = test_certificate_make(direct, &chain.root);
    EXPECT_EQ(matter_certificate_chain_verify(to_tlv(chain.root.der), {}, to_tlv(node.der), 0, info),
              MatterErrorOk);
    EXPECT_EQ(info.node_id, 7u);
    test_certificate_free(node);
}

TEST_F(CertificateTest, ChainFailsForEachBrokenLink) {
    const Bytes root = to_tlv(chain.root.der), icac = to_tlv(chain.intermediate.der),
                noc = to_tlv(chain.node.der);
    TestChain other;
    test_chain_make(other, 0x1111);
    const Bytes other_root = to_tlv(other.root.der), other_icac = to_tlv(other.intermediate.der);

    // Frees the test certificate once it is converted and keeps only its TLV.
    auto make_noc = [&](TestCertificateSpec spec, const TestCertificate& issuer) {
        TestCertificate c = test_certificate_make(spec, &issuer);
        Bytes tlv = to_tlv(c.der);
        test_certificate_free(c);
        return tlv;
    };
    TestCertificateSpec ca_node;
    // Uses the same fabric as the chain, so this spec differs only by its CA flag and keyCertSign.
    ca_node.subject = {{kOidNodeId, test_hex16(5)}, {kOidFabricId, test_hex16(0x2906C908D115D362)}};
    ca_node.basic_constraints = "critical,CA:TRUE";
    ca_node.key_usage = "critical,digitalSignature,keyCertSign";
    ca_node.extended_key_usage = "critical,clientAuth,serverAuth";
    // Each derived spec copies the one before and changes one thing: no_eku drops serverAuth,
    // group_id changes the node id, other_fabric changes the fabric.
    TestCertificateSpec no_eku = ca_node;
    no_eku.basic_constraints = "critical,CA:FALSE";
    no_eku.key_usage = "critical,digitalSignature";
    no_eku.extended_key_usage = "critical,clientAuth";
    TestCertificateSpec group_id = no_eku;
    group_id.extended_key_usage = "critical,clientAuth,serverAuth";
    group_id.subject[0].second = test_hex16(0xFFFFFFFFFFFF0001);
    TestCertificateSpec other_fabric = group_id;
    other_fabric.subject[0].second = test_hex16(5);
    other_fabric.subject[1].second = test_hex16(0x77);

    Bytes tampered = noc;
    // Flips one bit; the TLV still decodes, so only signature checking can catch it.
    tampered[tampered.size() - 10] ^= 1;  // inside the signature

    struct Case {
        const char* what;
        Bytes rcac, icac, noc;
        std::uint32_t now;
        MatterError expected;
    };
    // Each row breaks one link. The time rows sit one second outside each bound, and the last row
    // shows that not_after itself is still accepted.
    const Case cases[] = {
        {"another root", other_root, icac, noc, 0, MatterErrorCertNotTrusted},
        {"another intermediate", root, other_icac, noc, 0, MatterErrorCertNotTrusted},
        {"node without its intermediate", root, {}, noc, 0, MatterErrorCertNotTrusted},
        {"tampered signature", root, icac, tampered, 0, MatterErrorCertNotTrusted},
        {"node as root", noc, {}, noc, 0, MatterErrorCertNotTrusted},
        {"node that is a CA", root, icac, make_noc(ca_node, chain.intermediate), 0,
         MatterErrorCertNotTrusted},
        {"node without server auth", root, icac, make_noc(no_eku, chain.intermediate), 0,
         MatterErrorCertNotTrusted},
        {"node id not operational", root, icac, make_noc(group_id, chain.intermediate), 0,
         MatterErrorWrongNodeId},
        {"fabric differs from the intermediate's", root, icac, make_noc(other_fabric, chain.intermediate), 0,
         MatterErrorCertNotTrusted},
        {"node not yet valid", root, icac, noc, 738935999, MatterErrorCertNotTrusted},
        {"node expired", root, icac, noc, 1054555201, MatterErrorCertNotTrusted},
        {"last valid second", root, icac, noc, 1054555200, MatterErrorOk},
    };
    for (const Case& c : cases) {
        MatterChainInfo info;
        EXPECT_EQ(matter_certificate_chain_verify(c.rcac, c.icac, c.noc, c.now, info), c.expected) << c.what;
    }
}

TEST_F(CertificateTest, DamagedInputIsRefusedInBothForms) {
    const Bytes tlv = to_tlv(chain.node.der);
    MatterCertificate c;
    // Cuts at every 7th byte from 0, never at the full length, and each prefix must fail.
    for (std::size_t cut = 0; cut < tlv.size(); cut += 7)
        EXPECT_NE(matter_certificate_decode({tlv.data(), cut}, c), MatterErrorOk) << cut;
    Bytes trailing = tlv;
    // One byte after a complete TLV must also be refused.
    trailing.push_back(0x18);
    EXPECT_NE(matter_certificate_decode(trailing, c), MatterErrorOk);

    const Bytes& der = chain.node.der;
    for (std::size_t cut = 0; cut < der.size(); cut += 11)
        EXPECT_NE(matter_certificate_from_der({der.data(), cut}, c), MatterErrorOk) << cut;
    // A non-minimal length form would not come back byte for byte: refused.
    Bytes long_form = der;
    // The edit below assumes the outer header uses the two-byte long length form.
    ASSERT_EQ(long_form[1], 0x82);
    // Turns 30 82 hi lo into 30 83 00 hi lo: the length value is the same, but its encoding is one
    // byte longer, so re-encoding cannot match.
    long_form.insert(long_form.begin() + 1, 0x83);
    long_form[2] = 0x00;
    EXPECT_NE(matter_certificate_from_der(long_form, c), MatterErrorOk);
}

}  // namespace
