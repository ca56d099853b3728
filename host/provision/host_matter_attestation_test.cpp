// Issuing the attestation certificate: a test PAA and PAI made here with OpenSSL, a CSR as the chip would
// send it; the result must verify up to the PAA and carry the attestation profile.
#include "host_matter_attestation.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "host_test_pki.h"

namespace zoz::host {
namespace {

using namespace test_pki;

// The same vendor and product id OIDs the issuer uses, spelled here so the tests check the subject
// on their own.
constexpr const char* kVid = "1.3.6.1.4.1.37244.2.1";
constexpr const char* kPid = "1.3.6.1.4.1.37244.2.2";

class HostMatterAttestation : public ::testing::Test {
   protected:
    void SetUp() override {
        // A directory per test, named from the random seed and the test name, so tests do not
        // share PEM files; TearDown removes it.
        dir_ = std::filesystem::temp_directory_path() /
               ("zoz-dac-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // Self-signed CA: no issuer certificate or key is given, and the PAA's own key signs it.
        paa_ = certificate({{"CN", "Test PAA"}}, paa_key_.get(), nullptr, nullptr, true);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a PAI with these subject ids after its CN (and its key) as PEM files; the request points
    // at them.
    HostMatterDacRequest request(const std::vector<std::pair<std::string, std::string>>& ids) {
        std::vector<std::pair<std::string, std::string>> subject{{"CN", "Test PAI"}};
        subject.insert(subject.end(), ids.begin(), ids.end());
        // Each call reissues pai_ with the same key and overwrites pai.pem, so one test can make
        // several requests.
        pai_ = certificate(subject, pai_key_.get(), paa_.get(), paa_key_.get(), true);
        const std::string cert = (dir_ / "pai.pem").string(), key = (dir_ / "pai.key").string();
        write_pem(cert, pai_.get(), nullptr);
        write_pem(key, nullptr, pai_key_.get());
        // The CSR comes from device_key_, and the request asks for FFF1 and 8000, which the cases
        // either match or contradict.
        return {.csr_der = csr_of(device_key_.get()),
                .pai_cert_file = cert,
                .pai_key_file = key,
                .vendor_id = 0xFFF1,
                .product_id = 0x8000};
    }

    std::filesystem::path dir_;
    Key paa_key_ = p256(), pai_key_ = p256(), device_key_ = p256();
    Cert paa_{nullptr, X509_free}, pai_{nullptr, X509_free};
};

std::string subject_text(X509* cert, const char* oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int index = X509_NAME_get_index_by_OBJ(X509_get_subject_name(cert), object, -1);
    ASN1_OBJECT_free(object);
    if (index < 0) return "";
    const ASN1_STRING* value =
        X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_get_subject_name(cert), index));
    // The issuer adds ids as MBSTRING_UTF8, so they must come out as UTF8String.
    EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

TEST_F(HostMatterAttestation, DacChainsToThePaaAndCarriesTheProfile) {
    std::string error;
    const HostMatterDac result = host_matter_issue_dac(request({{kVid, "FFF1"}}), error);
    ASSERT_FALSE(result.dac_der.empty()) << error;
    const Cert dac = cert_of(result.dac_der);
    ASSERT_TRUE(dac);
    // An empty error text means the chain from the DAC through the PAI to the PAA verified.
    EXPECT_EQ(chain_error(dac.get(), pai_.get(), paa_.get()), "");

    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(dac.get()), device_key_.get()), 1) << "the CSR's key";
    EXPECT_EQ(subject_text(dac.get(), kVid), "FFF1");
    EXPECT_EQ(subject_text(dac.get(), kPid), "8000");
    EXPECT_EQ(X509_check_ca(dac.get()), 0);
    // Key usage is exactly digital signature and nothing more.
    EXPECT_EQ(X509_get_key_usage(dac.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_NE(X509_get0_authority_key_id(dac.get()), nullptr);
    EXPECT_NE(X509_get0_subject_key_id(dac.get()), nullptr);
    // The PAI travels with it, as DER.
    const Cert pai = cert_of(result.pai_der);
    ASSERT_TRUE(pai);
    // X509_cmp gives 0: the returned PAI is the very certificate written to pai.pem.
    EXPECT_EQ(X509_cmp(pai.get(), pai_.get()), 0);
}

TEST_F(HostMatterAttestation, PaiOfAnotherVendorOrProductIsRefused) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> ids;
        std::string why;
    };
    const Case cases[] = {
        {{}, "names no vendor id"},
        {{{kVid, "FFF2"}}, "vendor FFF2, not FFF1"},
        {{{kVid, "fff1"}}, "vendor (malformed)"},
        {{{kVid, "FFF1"}, {kPid, "8001"}}, "product 8001, not 8000"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(host_matter_issue_dac(request(c.ids), error).dac_der.empty()) << c.why;
        // Each case must fail for its own stated reason, not just fail.
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    // A PAI that names the product too is fine when it is the one asked for.
    std::string error;
    EXPECT_FALSE(host_matter_issue_dac(request({{kVid, "FFF1"}, {kPid, "8000"}}), error).dac_der.empty())
        << error;
}

TEST_F(HostMatterAttestation, ForeignKeyOrBrokenCsrIsRefused) {
    std::string error;
    HostMatterDacRequest wrong_key = request({{kVid, "FFF1"}});
    // The PAA's key, not the PAI's, so the key check fails.
    wrong_key.pai_key_file = (dir_ / "other.key").string();
    write_pem(wrong_key.pai_key_file, nullptr, paa_key_.get());
    EXPECT_TRUE(host_matter_issue_dac(wrong_key, error).dac_der.empty());
    EXPECT_NE(error.find("does not belong"), std::string::npos) << error;

    HostMatterDacRequest tampered = request({{kVid, "FFF1"}});
    // Either the DER no longer parses or the signature no longer verifies; both refusals name the
    // CSR.
    tampered.csr_der[tampered.csr_der.size() - 40] ^= 1;  // inside the public key or signature
    EXPECT_TRUE(host_matter_issue_dac(tampered, error).dac_der.empty());
    EXPECT_NE(error.find("CSR"), std::string::npos) << error;
}

}  // namespace
}  // namespace zoz::host
