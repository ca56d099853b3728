/*
 * Builds a small OpenSSL test PKI for host tests: P-256 keys, X.509 v3 certificates, a PKCS#10
 * request, PEM files, DER read back, and a check of a three-certificate chain. certificate() sets
 * the names, validity and public key, adds extensions through add_ext, and signs last. A root is
 * therefore made first and passed as issuer to the certificates below it. Failures inside the
 * helpers show up as gtest assertion failures, not as return values.
 */
#include "host_test_pki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace zoz::host::test_pki {
namespace {

// Adds one extension written in OpenSSL's config syntax. The context names issuer and subject so
// that values such as "hash" can be computed. A failed conversion fails the test through
// ASSERT_NE, which returns from this helper only, so the caller carries on.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

Key p256() {
    return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

Cert certificate(const std::vector<std::pair<std::string, std::string>>& subject, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    // Every certificate gets serial number 3, whoever its issuer is.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 3);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [oid, text] : subject)
        X509_NAME_add_entry_by_txt(name, oid.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, which makes it a self-signed root.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    // Valid from an hour before creation until a day after it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    add_ext(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage,
            ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    // With no issuer key the certificate signs itself. Signing comes after all extensions because
    // the signature covers them.
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

Cert cert_of(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    return Cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())), X509_free);
}

std::vector<std::uint8_t> csr_of(EVP_PKEY* key) {
    X509_REQ* req = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Matter DAC"), -1, -1, 0);
    X509_REQ_set_pubkey(req, key);
    X509_REQ_sign(req, key, EVP_sha256());
    // With a null output, i2d_X509_REQ returns the encoded size. The second call writes into the
    // buffer and advances out.
    std::vector<std::uint8_t> der(static_cast<std::size_t>(i2d_X509_REQ(req, nullptr)));
    unsigned char* out = der.data();
    i2d_X509_REQ(req, &out);
    X509_REQ_free(req);
    return der;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    // A failed open fails the test and returns before anything is written.
    ASSERT_NE(f, nullptr) << path;
    if (cert) PEM_write_X509(f, cert);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

std::string chain_error(X509* leaf, X509* intermediate, X509* root) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, intermediate);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, untrusted);
    // 1 means the chain holds, 0 means it does not, and a negative value means another error. The
    // error string is read before the context is freed.
    const int verified = X509_verify_cert(ctx);
    const std::string why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return verified == 1 ? std::string() : "not verified (" + std::to_string(verified) + "): " + why;
}

}  // namespace zoz::host::test_pki
