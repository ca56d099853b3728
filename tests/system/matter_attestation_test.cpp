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
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "device_services.h"
#include "host_matter.h"
#include "host_matter_attestation.h"
#include "host_matter_setup.h"
#include "host_provision.h"
#include "matter/matter_certificate.h"
#include "matter/matter_tlv.h"
#include "matter_controller.h"
#include "nwp/nwp_wifi_world.h"

namespace {

using namespace zoz::host;

constexpr std::uint8_t kWifiControl = 1;
constexpr std::uint16_t kVendorId = 0xFFF1, kProductId = 0x8004;
constexpr std::uint16_t kOperationalCredentials = 0x003E;
const std::string kVidOid = "1.3.6.1.4.1.37244.2.1";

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

// A certificate for `key`, signed by `issuer` (itself when null); a CA unless it only signs declarations.
Cert certificate(const std::vector<std::pair<std::string, std::string>>& subject, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 3);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [oid, text] : subject)
        X509_NAME_add_entry_by_txt(name, oid.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    add_ext(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage,
            ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

Cert cert_of(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    return Cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())), X509_free);
}

std::vector<std::uint8_t> private_bytes(EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    std::vector<std::uint8_t> out(32);
    BN_bn2binpad(d, out.data(), 32);
    BN_clear_free(d);
    return out;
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

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (cert) PEM_write_X509(f, cert);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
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

MatterBytes field(const MatterBytes& fields, std::uint32_t tag) {
    return MatterFields(fields).bytes[tag];
}

class MatterAttestationSystem : public ::testing::Test {
   protected:
    void SetUp() override {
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
    std::vector<StoredRecord> records() const {
        std::vector<StoredRecord> out;
        for (const HostProvisionItem& item : host_matter_identity_records(identity_))
            out.push_back(
                {static_cast<VornHalCryptoKeyType>(item.type), item.id, item.data, item.flags != 0});
        return out;
    }

    bool wait_for(const std::function<bool()>& condition, std::uint32_t ms) {
        for (std::uint32_t waited = 0; waited < ms; waited += 10) {
            {
                EngineHostScope host;
                if (condition()) return true;
            }
            kernel_task_delay(10);
        }
        EngineHostScope host;
        return condition();
    }

    void host_send(std::uint8_t channel, const std::vector<std::uint8_t>& frame) {
        EngineHostScope host;
        device.chip.host.send(channel, frame);
    }

    std::optional<HostMatterEvent> codes() {
        for (const auto& frame : device.received[kHostMatterChannelId])
            if (const auto event = host_matter_decode(frame);
                event && event->type == HostMatterFrameType::PairingCodes)
                return event;
        return std::nullopt;
    }

    bool ready() {
        for (const auto& frame : device.received[kHostMatterChannelId])
            if (frame[0] == static_cast<std::uint8_t>(HostMatterFrameType::BackendReady)) return true;
        return false;
    }

    // Test thread: the host starts the node with the declaration, the station joins, the window opens.
    void bring_up() {
        controller.attach();
        {
            EngineHostScope host;
            NwpAccessPoint ap;
            ap.ssid = "Lab";
            ap.bssid = {0x02, 0, 0, 0, 0, 1};
            ap.channel = 6;
            nwp_wifi_world_add(ap);
        }
        host_send(kHostMatterChannelId, *host_matter_initialization(declaration_, 1, "rev A"));
        ASSERT_TRUE(wait_for([&] { return ready(); }, 2000));
        std::vector<std::uint8_t> connect(100, 0);
        connect[0] = 2;
        std::memcpy(&connect[1], "Lab", 3);
        host_send(kWifiControl, connect);
        ASSERT_TRUE(wait_for(
            [&] {
                for (const auto& r : device.received[kWifiControl])
                    if (r[0] == 2) return true;
                return false;
            },
            30000));
        host_send(kHostMatterChannelId, host_matter_commission());
        ASSERT_TRUE(wait_for([&] { return codes().has_value(); }, 2000));
        ASSERT_TRUE(wait_for([&] { return controller.knows_chip(); }, 5000));
        kernel_task_delay(2000);
    }

    void attest() {
        ASSERT_TRUE(controller.pase(passcode_)) << "PASE with the provisioned passcode";
        const MatterBytes nonce(32, 0x5C);
        attestation_ = controller.invoke(0, kOperationalCredentials, 0, [&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(0), nonce);
        });
        challenge_ = controller.attestation_challenge();
        for (std::uint8_t type : {1, 2}) {
            chain_[type - 1] = controller.invoke(0, kOperationalCredentials, 2, [&](MatterTlvWriter& w) {
                (void)w.put_unsigned(matter_tlv_context(0), type);
            });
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

    DeviceServicesChip device;
    MatterTestController controller;
    MatterTestOutcome attestation_, chain_[2];
    MatterBytes challenge_, nonce_;
};

TEST_F(MatterAttestationSystem, ProvisionedIdentityAttestsAndVerifiesWithOpenSsl) {
    bool done = false;
    device.then = [&] {
        bring_up();
        if (!HasFatalFailure()) attest();
        done = true;
    };
    device.start({kHostMatterChannelId, kWifiControl}, records());
    device.run_until([&] { return done; }, sim_s(300));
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
    const Cert dac = cert_of(field(chain_[0].fields, 0));
    const Cert pai = cert_of(field(chain_[1].fields, 0));
    ASSERT_TRUE(dac && pai);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, paa_.get());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, pai.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, dac.get(), untrusted);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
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
    const MatterBytes elements = field(attestation_.fields, 0);
    const MatterBytes raw = field(attestation_.fields, 1);
    EXPECT_EQ(field(elements, 1), declaration_);
    EXPECT_EQ(field(elements, 2), nonce_);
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
    const MatterBytes cd = field(elements, 1);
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
