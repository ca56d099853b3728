// The Matter node attests with the identity factory provisioning gives it: a test PAA and PAI, the device
// attestation certificate issued by the host's provisioning code from a CSR of the chip's attestation key
// (stored wrapped), the setup records of a random passcode, and a certification declaration signed as CMS
// by a test signer, handed over in the host's Initialization. A controller asks for the attestation and the
// chain over PASE; OpenSSL checks the chain, the signature, and the declaration with its signer.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <filesystem>

#include "host_matter_attestation.h"
#include "host_matter_setup.h"
#include "host_provision.h"
#include "host_test_pki.h"
#include "matter/matter_tlv.h"
#include "matter_commissioning.h"

namespace {

using namespace zoz::host;
using namespace zoz::host::test_pki;

constexpr std::uint16_t kVendorId = 0xFFF1, kProductId = 0x8004;
const std::string kVidOid = "1.3.6.1.4.1.37244.2.1";

std::vector<std::uint8_t> private_bytes(EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    std::vector<std::uint8_t> out(32);
    BN_bn2binpad(d, out.data(), 32);
    BN_clear_free(d);
    return out;
}

// The declaration's TLV content: format version, vendor, products, device type (on/off light), certificate
// id, security level and information, version, certification type (development).
std::vector<std::uint8_t> declaration_content() {
    std::vector<std::uint8_t> out(256);
    MatterTlvWriter w({out.data(), out.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(0), 1u);
    (void)w.put_unsigned(matter_tlv_context(1), kVendorId);
    (void)w.start_array(matter_tlv_context(2));
    (void)w.put_unsigned(matter_tlv_anonymous(), kProductId);
    (void)w.end_container();
    (void)w.put_unsigned(matter_tlv_context(3), 0x0100u);
    (void)w.put_string(matter_tlv_context(4), "ZIG20141ZB330001-24");
    (void)w.put_unsigned(matter_tlv_context(5), 0u);
    (void)w.put_unsigned(matter_tlv_context(6), 0u);
    (void)w.put_unsigned(matter_tlv_context(7), 0x2694u);
    (void)w.put_unsigned(matter_tlv_context(8), 0u);
    (void)w.end_container();
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    return out;
}

// CMS SignedData over the content, as a signing authority makes it: the content inside, the signer named
// by its key id, no certificates and no signed attributes.
std::vector<std::uint8_t> sign_declaration(const std::vector<std::uint8_t>& content, X509* signer,
                                           EVP_PKEY* key) {
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    const unsigned flags = CMS_BINARY | CMS_NOCERTS | CMS_NOATTR | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL);
    EXPECT_NE(CMS_add1_signer(cms, signer, key, EVP_sha256(), flags | CMS_USE_KEYID), nullptr);
    EXPECT_EQ(CMS_final(cms, data, nullptr, flags), 1);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(i2d_CMS_ContentInfo(cms, nullptr)));
    unsigned char* out = der.data();
    i2d_CMS_ContentInfo(cms, &out);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    return der;
}

class MatterAttestationSystem : public MatterTestNodeFixture {
   protected:
    void SetUp() override {
        MatterTestNodeFixture::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("zoz-attestation-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(dir_);
        write_pem(dir_ / "pai.pem", pai_.get(), nullptr);
        write_pem(dir_ / "pai.key", nullptr, pai_key_.get());
        std::string error;
        issued_ = host_matter_issue_dac({.csr_der = csr_of(device_key_.get()),
                                         .pai_cert_file = (dir_ / "pai.pem").string(),
                                         .pai_key_file = (dir_ / "pai.key").string(),
                                         .vendor_id = kVendorId,
                                         .product_id = kProductId},
                                        error);
        ASSERT_FALSE(issued_.dac_der.empty()) << error;
        // Fixed, so a run repeats; the manual code's check digit goes through every Verhoeff table row.
        passcode_ = 15757936;
        discriminator_ = 3584;
        const std::vector<std::uint8_t> salt(32, 0x3C);
        identity_ = {.attestation_key = private_bytes(device_key_.get()),
                     .attestation_key_flags = 1,
                     .dac_der = issued_.dac_der,
                     .pai_der = issued_.pai_der,
                     .salt = salt,
                     .verifier = host_matter_spake2p_verifier(passcode_, salt, 1000),
                     .iterations = 1000,
                     .discriminator = discriminator_,
                     .passcode = passcode_,
                     .vendor_id = kVendorId,
                     .product_id = kProductId,
                     .texts = {{2, "Zoz Labs"}, {7, "ZOZ-0001"}},
                     .manufacturing_date = std::nullopt};
        declaration_ = sign_declaration(declaration_content(), cd_signer_.get(), cd_key_.get());
        ASSERT_LE(declaration_.size(), kHostMatterCdMaxLength);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The records as provisioning appends them; the chip wraps the attestation key as it stores it.
    std::vector<StoredRecord> records() const override {
        std::vector<StoredRecord> out;
        for (const HostProvisionItem& item : host_matter_identity_records(identity_))
            out.push_back(
                {static_cast<VornHalCryptoKeyType>(item.type), item.id, item.data, item.flags != 0});
        return out;
    }

    std::optional<HostMatterEvent> codes() {
        for (const auto& frame : device.received[kHostMatterChannelId])
            if (const auto event = host_matter_decode(frame);
                event && event->type == HostMatterFrameType::PairingCodes)
                return event;
        return std::nullopt;
    }

    // Test thread: the host starts the node with the declaration, the station joins, the window opens.
    void bring_up() {
        controller.attach();
        ASSERT_NO_FATAL_FAILURE(start_node(declaration_, 1, "rev A"));
        host_send(kHostMatterChannelId, host_matter_commission());
        ASSERT_TRUE(wait_for([&] { return codes().has_value(); }, 2000));
        ASSERT_TRUE(wait_for([&] { return controller.knows_chip(); }, 5000));
        kernel_task_delay(2000);
    }

    void attest() {
        ASSERT_TRUE(controller.pase(passcode_)) << "PASE with the provisioned passcode";
        const MatterBytes nonce(32, 0x5C);
        attestation_ = controller.invoke(0, kMatterOperationalCredentials, 0, [&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(0), nonce);
        });
        challenge_ = controller.attestation_challenge();
        for (std::uint8_t type : {1, 2}) {
            chain_[type - 1] = controller.invoke(
                0, kMatterOperationalCredentials, 2,
                [&](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), type); });
        }
        nonce_ = nonce;
    }

    std::filesystem::path dir_;
    Key paa_key_ = p256(), pai_key_ = p256(), device_key_ = p256(), cd_key_ = p256();
    Cert paa_ = certificate({{"CN", "Zoz test PAA"}}, paa_key_.get(), nullptr, nullptr, true);
    Cert pai_ = certificate({{"CN", "Zoz test PAI"}, {kVidOid, "FFF1"}}, pai_key_.get(), paa_.get(),
                            paa_key_.get(), true);
    Cert cd_signer_ = certificate({{"CN", "Zoz test CD signer"}}, cd_key_.get(), nullptr, nullptr, false);
    HostMatterDac issued_;
    HostMatterIdentity identity_;
    std::uint32_t passcode_ = 0;
    std::uint16_t discriminator_ = 0;
    std::vector<std::uint8_t> declaration_;

    MatterTestController controller;
    MatterTestOutcome attestation_, chain_[2];
    MatterBytes challenge_, nonce_;
};

TEST_F(MatterAttestationSystem, ProvisionedIdentityAttestsAndVerifiesWithOpenSsl) {
    run(
        [&] {
            bring_up();
            if (!HasFatalFailure()) attest();
        },
        nullptr, sim_s(300));
    EngineHostScope host;

    // The node's codes carry the provisioned discriminator and passcode.
    const auto event = codes();
    ASSERT_TRUE(event && event->codes_ok);
    EXPECT_EQ(event->qr_code, host_matter_qr_code(kVendorId, kProductId, kHostMatterRendezvousOnNetwork,
                                                  discriminator_, passcode_));
    EXPECT_EQ(event->manual_code, host_matter_manual_code_hyphenated(discriminator_, passcode_));

    // The chain the node serves: DAC and PAI as provisioned, the DAC verifying up to the PAA.
    ASSERT_EQ(chain_[0].response_command, 3u);
    ASSERT_EQ(chain_[1].response_command, 3u);
    const Cert dac = cert_of(matter_test_field(chain_[0].fields, 0));
    const Cert pai = cert_of(matter_test_field(chain_[1].fields, 0));
    ASSERT_TRUE(dac && pai);
    EXPECT_EQ(chain_error(dac.get(), pai.get(), paa_.get()), "");
    char vid[16] = "", pid[16] = "";
    ASN1_OBJECT* vid_oid = OBJ_txt2obj(kVidOid.c_str(), 1);
    ASN1_OBJECT* pid_oid = OBJ_txt2obj("1.3.6.1.4.1.37244.2.2", 1);
    X509_NAME_get_text_by_OBJ(X509_get_subject_name(dac.get()), vid_oid, vid, sizeof vid);
    X509_NAME_get_text_by_OBJ(X509_get_subject_name(dac.get()), pid_oid, pid, sizeof pid);
    EXPECT_EQ(std::string(vid), "FFF1");
    EXPECT_EQ(std::string(pid), "8004");
    X509_NAME_get_text_by_OBJ(X509_get_subject_name(pai.get()), vid_oid, vid, sizeof vid);
    EXPECT_EQ(std::string(vid), "FFF1") << "the PAI's vendor is the DAC's";
    ASN1_OBJECT_free(vid_oid);
    ASN1_OBJECT_free(pid_oid);

    // The attestation: the declaration given by the host, the nonce, signed with the DAC's key over the
    // elements and the session's challenge.
    ASSERT_EQ(attestation_.response_command, 1u);
    const MatterBytes elements = matter_test_field(attestation_.fields, 0);
    const MatterBytes raw = matter_test_field(attestation_.fields, 1);
    EXPECT_EQ(matter_test_field(elements, 1), declaration_);
    EXPECT_EQ(matter_test_field(elements, 2), nonce_);
    ASSERT_EQ(raw.size(), 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    std::vector<std::uint8_t> sig_der(static_cast<std::size_t>(i2d_ECDSA_SIG(sig, nullptr)));
    unsigned char* out = sig_der.data();
    i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    const MatterBytes signed_bytes = matter_cat({elements, challenge_});
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(dac.get()));
    EXPECT_EQ(EVP_DigestVerify(md, sig_der.data(), sig_der.size(), signed_bytes.data(), signed_bytes.size()),
              1)
        << "the attestation signature does not verify with the DAC's key";
    EVP_MD_CTX_free(md);

    // The declaration the node hands out verifies against its signer and holds the product's content.
    const MatterBytes cd = matter_test_field(elements, 1);
    BIO* in = BIO_new_mem_buf(cd.data(), static_cast<int>(cd.size()));
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    ASSERT_NE(cms, nullptr);
    STACK_OF(X509)* signers = sk_X509_new_null();
    sk_X509_push(signers, cd_signer_.get());
    BIO* content = BIO_new(BIO_s_mem());
    EXPECT_EQ(CMS_verify(cms, signers, nullptr, nullptr, content, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY), 1)
        << "the declaration's signature does not verify against the CD signer";
    char* data = nullptr;
    const long length = BIO_get_mem_data(content, &data);
    EXPECT_EQ(MatterBytes(data, data + length), declaration_content());
    BIO_free(content);
    sk_X509_free(signers);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
}

}  // namespace
