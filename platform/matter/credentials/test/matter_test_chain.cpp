/*
 * Builds X.509 certificates with OpenSSL from a spec, and turns them into the DER bytes, raw key
 * bytes and Matter TLV that the fabric table tests feed in. test_certificate_make turns the
 * OID/value pairs into names and adds extensions from their OpenSSL config strings. It signs with
 * the issuer's key, or with the certificate's own key when there is no issuer. test_chain_make
 * calls it three times, so the root must exist before the intermediate and both before the node.
 * Each TestCertificate holds one reference to its EVP_PKEY, which test_certificate_free or the
 * TestChain destructor releases.
 */
#include "matter_test_chain.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "matter/matter_certificate.h"

namespace {

// Any OpenSSL failure throws, carrying a short label of the step that failed.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

X509_NAME* make_name(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& [oid, value] : entries) {
        // With no_name set to 1, only dotted numeric OIDs are accepted, which is the form of the
        // kOid constants.
        ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
        check(object != nullptr, "OID");
        // Position -1 and set 0 append each entry as its own RDN, keeping the order given in the
        // spec.
        check(X509_NAME_add_entry_by_OBJ(name, object, V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1,
              "name entry");
        ASN1_OBJECT_free(object);
    }
    return name;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    // An empty spec string adds no extension at all, as with extended_key_usage for CA
    // certificates.
    if (value.empty()) return;
    X509V3_CTX context;
    // The issuer in the context is where the authority key id extension finds its key id.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

TestCertificate test_certificate_make(const TestCertificateSpec& spec, const TestCertificate* issuer,
                                      EVP_PKEY* key) {
    TestCertificate out;
    // A caller's key is up-referenced so that the certificate owns its own reference. Freeing it
    // later then leaves the caller's reference intact.
    out.key = key != nullptr ? key : EVP_EC_gen("P-256");
    if (key != nullptr) EVP_PKEY_up_ref(key);
    out.subject = spec.subject;

    X509* x = X509_new();
    // Version field 2 is zero-based and means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_NAME* subject = make_name(spec.subject);
    X509_NAME* issuer_name = make_name(issuer != nullptr ? issuer->subject : spec.subject);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer_name);
    // Both UTCTime (13 characters, such as "230601120000Z") and GeneralizedTime (15, such as
    // "20510101000000Z") strings are accepted.
    check(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), spec.not_before.c_str()) == 1, "notBefore");
    check(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), spec.not_after.c_str()) == 1, "notAfter");
    X509_set_pubkey(x, out.key);

    // The authority key id needs the issuer's certificate for its subject key id.
    X509* issuer_x = x;
    if (issuer != nullptr) {
        const unsigned char* p = issuer->der.data();
        issuer_x = d2i_X509(nullptr, &p, static_cast<long>(issuer->der.size()));
    }
    add_extension(x, issuer_x, NID_basic_constraints, spec.basic_constraints);
    add_extension(x, issuer_x, NID_key_usage, spec.key_usage);
    add_extension(x, issuer_x, NID_ext_key_usage, spec.extended_key_usage);
    add_extension(x, issuer_x, NID_subject_key_identifier, "hash");
    add_extension(x, issuer_x, NID_authority_key_identifier, "keyid:always");
    if (issuer_x != x) X509_free(issuer_x);

    // The issuer's private key signs; a root signs with its own.
    check(X509_sign(x, issuer != nullptr ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    out.der.assign(der, der + length);
    OPENSSL_free(der);
    X509_NAME_free(subject);
    X509_NAME_free(issuer_name);
    X509_free(x);

    // The public key comes out as a 65-byte uncompressed point.
    out.public_key.resize(65);
    std::size_t public_length = 0;
    EVP_PKEY_get_octet_string_param(out.key, OSSL_PKEY_PARAM_PUB_KEY, out.public_key.data(), 65,
                                    &public_length);
    // A caller's key may be public only (a certificate for a key from a CSR).
    BIGNUM* d = nullptr;
    // Without a private part, private_key stays empty, and test_certificate_keypair then returns
    // only the 65 public bytes.
    if (EVP_PKEY_get_bn_param(out.key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
        out.private_key.resize(32);
        // Padding to 32 bytes keeps a short scalar at fixed length by adding leading zeros.
        BN_bn2binpad(d, out.private_key.data(), 32);
        BN_free(d);
    }
    return out;
}

void test_certificate_free(TestCertificate& certificate) {
    EVP_PKEY_free(certificate.key);
    // Setting the pointer to null means a later free, such as from the TestChain destructor,
    // passes null, which EVP_PKEY_free ignores.
    certificate.key = nullptr;
}

TestChain::~TestChain() {
    test_certificate_free(root);
    test_certificate_free(intermediate);
    test_certificate_free(node);
}

std::string test_hex16(std::uint64_t value) {
    char text[17];
    // Sixteen uppercase hex digits, zero-padded: 0x10 gives "0000000000000010". The buffer has one
    // more byte for the terminator.
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

void test_chain_make(TestChain& chain, std::uint64_t fabric_id, std::uint64_t node_id,
                     bool node_under_intermediate) {
    TestCertificateSpec root;
    root.subject = {{kOidRcacId, "CACACACA00000001"}};
    root.basic_constraints = "critical,CA:TRUE";
    root.key_usage = "critical,keyCertSign,cRLSign";
    root.serial = 0x1001;
    chain.root = test_certificate_make(root, nullptr);

    TestCertificateSpec intermediate;
    intermediate.subject = {{kOidIcacId, "CACACACA00000002"}, {kOidFabricId, test_hex16(fabric_id)}};
    intermediate.not_after = "20510101000000Z";
    // pathlen:0 allows no further CA below the intermediate, only the node certificate.
    intermediate.basic_constraints = "critical,CA:TRUE,pathlen:0";
    intermediate.key_usage = "critical,keyCertSign,cRLSign";
    intermediate.serial = 0x1002;
    chain.intermediate = test_certificate_make(intermediate, &chain.root);

    TestCertificateSpec node;
    node.subject = {
        {kOidNodeId, test_hex16(node_id)}, {kOidFabricId, test_hex16(fabric_id)}, {kOidNocCat, "ABCD0002"}};
    node.not_before = "230601120000Z";
    node.not_after = "330601120000Z";
    node.basic_constraints = "critical,CA:FALSE";
    node.key_usage = "critical,digitalSignature";
    node.extended_key_usage = "critical,clientAuth,serverAuth";
    node.serial = 0x1003;
    // Without an intermediate, the node certificate is signed by the root directly.
    chain.node = test_certificate_make(node, node_under_intermediate ? &chain.intermediate : &chain.root);
}

std::vector<std::uint8_t> test_certificate_tlv(const std::vector<std::uint8_t>& der) {
    // The buffer is sized to the largest TLV and trimmed to the converted length. A failed
    // conversion returns an empty vector.
    std::vector<std::uint8_t> tlv(kMatterCertificateMaxTlvLength);
    std::size_t length = 0;
    if (matter_certificate_der_to_tlv(der, tlv, length) != MatterErrorOk) return {};
    tlv.resize(length);
    return tlv;
}

std::vector<std::uint8_t> test_certificate_keypair(const TestCertificate& certificate) {
    std::vector<std::uint8_t> out = certificate.public_key;
    out.insert(out.end(), certificate.private_key.begin(), certificate.private_key.end());
    return out;
}
