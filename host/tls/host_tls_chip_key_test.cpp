// The chip key in a real TLS 1.3 handshake, in memory: a server (the default library context) that demands a
// client certificate from its CA, and a client whose key signs through a stand-in for the chip: a software
// key that, like the chip, hashes the whole message with SHA-256 itself.
#include "host_tls_chip_key.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace zoz::host {
namespace {

// A fresh P-256 key pair; the CA, chip and server keys are all made this way, while the curve test
// makes its P-384 key directly.
EVP_PKEY* make_key() {
    return EVP_EC_gen("P-256");
}

// Builds a certificate for `key` named `name`, valid from a minute ago for an hour. With no
// `issuer` it is a self-signed CA whose issuer name is its own subject. Otherwise it carries the
// issuer's subject and is signed with `issuer_key`. Every certificate gets serial 7.
X509* make_certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key) {
    X509* certificate = X509_new();
    // Version value 2 means an X.509 v3 certificate, which extensions such as basic constraints
    // need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1,
                               -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : subject);
    if (issuer == nullptr) {
        X509V3_CTX v3;
        X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
        // CA:TRUE lets the verifier accept this certificate as the issuer of the chip's and the
        // server's certificates.
        X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(certificate, ca, -1);
        X509_EXTENSION_free(ca);
    }
    // Signed with the issuer's key, or with its own key when self-signed, using SHA-256 as the
    // digest.
    X509_sign(certificate, issuer_key ? issuer_key : key, EVP_sha256());
    return certificate;
}

// The DER form the chip hands to HostTlsChipKeys::certificate. With `out` null, i2d_X509 allocates
// the buffer, which OPENSSL_free releases after the copy.
std::vector<std::uint8_t> der(X509* certificate) {
    unsigned char* out = nullptr;
    const int size = i2d_X509(certificate, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    OPENSSL_free(out);
    return bytes;
}

// Moves TLS records between the two ends until both are done or one fails (then what the client's
// failure says).
std::string pump(SSL* client, SSL* server, int& client_rc, int& server_rc) {
    // Each turn lets the client and then the server run until they block on the in-memory pair.
    // Fifty turns bound the loop. Running out of them returns an empty string with the codes not
    // both 1, which the caller reads as not done.
    for (int turn = 0; turn < 50 && (client_rc != 1 || server_rc != 1); turn++) {
        if (client_rc != 1) client_rc = SSL_connect(client);
        // Only SSL_ERROR_SSL ends the loop early; WANT_READ or WANT_WRITE just means the other end
        // has to move first.
        if (client_rc <= 0 && SSL_get_error(client, client_rc) == SSL_ERROR_SSL)
            return HostTlsChipKeys::openssl_error();
        if (server_rc != 1) server_rc = SSL_accept(server);
        if (server_rc <= 0 && SSL_get_error(server, server_rc) == SSL_ERROR_SSL) return "the server failed";
    }
    return "";
}

class ChipKeyHandshake : public ::testing::Test {
   protected:
    void SetUp() override {
        ca_key_ = make_key();
        ca_ = make_certificate(ca_key_, "test CA", nullptr, nullptr);
        chip_private_ = make_key();
        chip_certificate_ = make_certificate(chip_private_, "zoz-device", ca_, ca_key_);
        server_key_ = make_key();
        server_certificate_ = make_certificate(server_key_, "server", ca_, ca_key_);
        // Plays the chip: it records each message it is handed, then either refuses with a reason
        // or signs the whole message with ECDSA over SHA-256 using the chip's private key.
        signer_ = [this](std::span<const std::uint8_t> message, std::vector<std::uint8_t>& signature,
                         std::string& error) {
            messages_.emplace_back(message.begin(), message.end());
            if (refuse_) {
                error = "the chip refused";
                return false;
            }
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            // 80 bytes leave room for any DER ECDSA P-256 signature, which is at most 72 bytes.
            // EVP_DigestSign lowers `size` to the real length, and the second resize trims the
            // vector to it.
            std::size_t size = 80;
            signature.resize(size);
            const bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, chip_private_) == 1 &&
                            EVP_DigestSign(md, signature.data(), &size, message.data(), message.size()) == 1;
            EVP_MD_CTX_free(md);
            signature.resize(size);
            return ok;
        };
    }

    void TearDown() override {
        for (X509* x : {ca_, chip_certificate_, server_certificate_}) X509_free(x);
        for (EVP_PKEY* k : {ca_key_, chip_private_, server_key_}) EVP_PKEY_free(k);
    }

    // One handshake; the server's verdict on the client's certificate.
    long handshake(HostTlsChipKeys& keys, EVP_PKEY* client_key, X509* client_certificate, bool& done) {
        // The server demands a client certificate, fails the handshake without one, and checks it
        // against the CA.
        SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(server_ctx, server_certificate_);
        SSL_CTX_use_PrivateKey(server_ctx, server_key_);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(server_ctx), ca_);
        SSL_CTX_set_verify(server_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        // The client context lives in the keys' library context so OpenSSL can use the chip key
        // made there. TLS 1.3 as the minimum gives CertificateVerify the format checked by the
        // first test.
        SSL_CTX* client_ctx = SSL_CTX_new_ex(keys.libctx(), nullptr, TLS_client_method());
        SSL_CTX_set_min_proto_version(client_ctx, TLS1_3_VERSION);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx), ca_);
        SSL_CTX_set_verify(client_ctx, SSL_VERIFY_PEER, nullptr);
        EXPECT_EQ(SSL_CTX_use_certificate(client_ctx, client_certificate), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(client_ctx, client_key), 1) << HostTlsChipKeys::openssl_error();
        SSL* server = SSL_new(server_ctx);
        SSL* client = SSL_new(client_ctx);
        BIO* client_bio = nullptr;
        BIO* server_bio = nullptr;
        // Sizes of 0 take the library's default buffer size; the pair joins the two SSL objects in
        // memory, with no socket.
        BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
        SSL_set_bio(client, client_bio, client_bio);
        SSL_set_bio(server, server_bio, server_bio);
        int client_rc = 0;
        int server_rc = 0;
        error_ = pump(client, server, client_rc, server_rc);
        done = client_rc == 1 && server_rc == 1;
        if (done) version_ = SSL_get_version(client);
        // Read before the objects are freed; -1 stands for no client certificate at all, apart
        // from every X509_V_ code.
        const long verdict = SSL_get0_peer_certificate(server) ? SSL_get_verify_result(server) : -1;
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(client_ctx);
        SSL_CTX_free(server_ctx);
        // Leaves nothing on the error queue for a later openssl_error() to pick up.
        ERR_clear_error();
        return verdict;
    }

    EVP_PKEY* ca_key_ = nullptr;
    X509* ca_ = nullptr;
    EVP_PKEY* chip_private_ = nullptr;
    X509* chip_certificate_ = nullptr;
    EVP_PKEY* server_key_ = nullptr;
    X509* server_certificate_ = nullptr;
    HostTlsChipSigner signer_;
    std::vector<std::vector<std::uint8_t>> messages_;
    bool refuse_ = false;
    std::string version_;
    std::string error_;  // why the client failed
};

TEST_F(ChipKeyHandshake, TheServerVerifiesTheChipsCertificateSignedThroughTheSigner) {
    HostTlsChipKeys keys;
    std::string error;
    X509* certificate = keys.certificate(der(chip_certificate_), error);
    ASSERT_NE(certificate, nullptr) << error;
    // The key gets the address of `signer_`, a fixture member that lives for the whole test.
    EVP_PKEY* key = keys.key(certificate, &signer_, error);
    ASSERT_NE(key, nullptr) << error;
    bool done = false;
    EXPECT_EQ(handshake(keys, key, certificate, done), X509_V_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(version_, "TLSv1.3");
    // One signature, over the whole CertificateVerify content (not a digest of it): 64 spaces, the context
    // string, a zero byte and the transcript hash.
    ASSERT_EQ(messages_.size(), 1u);
    const std::string context = std::string(64, ' ') + "TLS 1.3, client CertificateVerify";
    const std::string head(messages_[0].begin(), messages_[0].begin() + context.size());
    EXPECT_EQ(head, context);
    EXPECT_EQ(messages_[0][context.size()], 0);
    // 32 or 48 bytes, because the transcript hash is SHA-256 or SHA-384 depending on the
    // negotiated cipher suite.
    EXPECT_TRUE(messages_[0].size() == context.size() + 1 + 32 ||
                messages_[0].size() == context.size() + 1 + 48);
    EVP_PKEY_free(key);
    X509_free(certificate);
}

TEST_F(ChipKeyHandshake, ASignerThatFailsFailsTheHandshakeWithItsReason) {
    // The refusing signer is still asked exactly once. error_ shows its reason reaching the
    // client's error text.
    refuse_ = true;
    HostTlsChipKeys keys;
    std::string error;
    X509* certificate = keys.certificate(der(chip_certificate_), error);
    EVP_PKEY* key = keys.key(certificate, &signer_, error);
    ASSERT_NE(key, nullptr) << error;
    bool done = true;
    handshake(keys, key, certificate, done);
    EXPECT_FALSE(done);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_NE(error_.find("the chip refused"), std::string::npos) << error_;
    EVP_PKEY_free(key);
    X509_free(certificate);
}

TEST_F(ChipKeyHandshake, TheKeyGivesItsPublicHalfButHasNoPrivateHalfToGive) {
    HostTlsChipKeys keys;
    std::string error;
    X509* certificate = keys.certificate(der(chip_certificate_), error);
    EVP_PKEY* key = keys.key(certificate, &signer_, error);
    ASSERT_NE(key, nullptr) << error;
    // A P-256 key reports 256 bits and equals the certificate's public key, the half a server
    // needs to check signatures.
    EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
    EXPECT_EQ(EVP_PKEY_eq(key, X509_get0_pubkey(certificate)), 1);
    OSSL_PARAM* params = nullptr;
    // Exporting the key pair fails because no private part exists on the host, while the public
    // export holds a public parameter and no private one. ERR_clear_error drops the error left by
    // the failed export.
    EXPECT_NE(EVP_PKEY_todata(key, EVP_PKEY_KEYPAIR, &params), 1);
    ASSERT_EQ(EVP_PKEY_todata(key, EVP_PKEY_PUBLIC_KEY, &params), 1);
    EXPECT_NE(OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY), nullptr);
    EXPECT_EQ(OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PRIV_KEY), nullptr);
    OSSL_PARAM_free(params);
    EVP_PKEY_free(key);
    X509_free(certificate);
    ERR_clear_error();
}

TEST_F(ChipKeyHandshake, OnlyP256CertificatesAndDerAreTaken) {
    HostTlsChipKeys keys;
    std::string error;
    // A short byte string that is not a certificate is refused at the certificate step.
    EXPECT_EQ(keys.certificate(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01}, error), nullptr);
    EXPECT_NE(error.find("not DER X.509"), std::string::npos);
    EVP_PKEY* other = EVP_EC_gen("P-384");
    // A P-384 certificate parses as X.509, so the curve check falls to key(), whose reason names
    // P-256.
    X509* wrong = make_certificate(other, "wrong curve", ca_, ca_key_);
    X509* certificate = keys.certificate(der(wrong), error);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(keys.key(certificate, &signer_, error), nullptr);
    EXPECT_NE(error.find("P-256"), std::string::npos);
    X509_free(certificate);
    X509_free(wrong);
    EVP_PKEY_free(other);
}

}  // namespace
}  // namespace zoz::host
