// Issuing the attestation certificate: a test PAA and PAI made here with OpenSSL, a CSR as the chip would
// send it; the result must verify up to the PAA and carry the attestation profile.
#include "host_matter_attestation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zoz::host {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key p256() {
    return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA certificate; `ids` are (OID, text) subject attributes after the CN.
Cert ca(const std::string& cn, const std::vector<std::pair<std::string, std::string>>& ids, EVP_PKEY* key,
        X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    for (const auto& [oid, text] : ids)
        X509_NAME_add_entry_by_txt(name, oid.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    add_ext(cert.get(), issuer ? issuer : cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), issuer ? issuer : cert.get(), NID_subject_key_identifier, "hash");
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

std::vector<std::uint8_t> csr_of(EVP_PKEY* key) {
    X509_REQ* req = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Matter DAC"), -1, -1, 0);
    X509_REQ_set_pubkey(req, key);
    X509_REQ_sign(req, key, EVP_sha256());
    std::vector<std::uint8_t> der(static_cast<std::size_t>(i2d_X509_REQ(req, nullptr)));
    unsigned char* out = der.data();
    i2d_X509_REQ(req, &out);
    X509_REQ_free(req);
    return der;
}

constexpr const char* kVid = "1.3.6.1.4.1.37244.2.1";
constexpr const char* kPid = "1.3.6.1.4.1.37244.2.2";

class HostMatterAttestation : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zoz-dac-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        paa_ = ca("Test PAA", {}, paa_key_.get(), nullptr, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a PAI with these subject ids (and its key) as PEM files; the request points at them.
    HostMatterDacRequest request(const std::vector<std::pair<std::string, std::string>>& ids) {
        pai_ = ca("Test PAI", ids, pai_key_.get(), paa_.get(), paa_key_.get());
        const std::string cert = (dir_ / "pai.pem").string(), key = (dir_ / "pai.key").string();
        FILE* f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, pai_.get());
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(f, pai_key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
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
    EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

TEST_F(HostMatterAttestation, DacChainsToThePaaAndCarriesTheProfile) {
    std::string error;
    const HostMatterDac result = host_matter_issue_dac(request({{kVid, "FFF1"}}), error);
    ASSERT_FALSE(result.dac_der.empty()) << error;
    const unsigned char* in = result.dac_der.data();
    Cert dac(d2i_X509(nullptr, &in, static_cast<long>(result.dac_der.size())), X509_free);
    ASSERT_TRUE(dac);

    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, paa_.get());
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, pai_.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, dac.get(), chain);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    X509_STORE_free(store);

    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(dac.get()), device_key_.get()), 1) << "the CSR's key";
    EXPECT_EQ(subject_text(dac.get(), kVid), "FFF1");
    EXPECT_EQ(subject_text(dac.get(), kPid), "8000");
    EXPECT_EQ(X509_check_ca(dac.get()), 0);
    EXPECT_EQ(X509_get_key_usage(dac.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_NE(X509_get0_authority_key_id(dac.get()), nullptr);
    EXPECT_NE(X509_get0_subject_key_id(dac.get()), nullptr);
    // The PAI travels with it, as DER.
    in = result.pai_der.data();
    Cert pai(d2i_X509(nullptr, &in, static_cast<long>(result.pai_der.size())), X509_free);
    ASSERT_TRUE(pai);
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
    wrong_key.pai_key_file = (dir_ / "other.key").string();
    FILE* f = std::fopen(wrong_key.pai_key_file.c_str(), "w");
    PEM_write_PrivateKey(f, paa_key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EXPECT_TRUE(host_matter_issue_dac(wrong_key, error).dac_der.empty());
    EXPECT_NE(error.find("does not belong"), std::string::npos) << error;

    HostMatterDacRequest tampered = request({{kVid, "FFF1"}});
    tampered.csr_der[tampered.csr_der.size() - 40] ^= 1;  // inside the public key or signature
    EXPECT_TRUE(host_matter_issue_dac(tampered, error).dac_der.empty());
    EXPECT_NE(error.find("CSR"), std::string::npos) << error;
}

}  // namespace
}  // namespace zoz::host
