/*
 * Issues a device attestation certificate with OpenSSL. It reads the PAI certificate and key from
 * PEM files and checks that they match. It then checks that the PAI is a CA and names the
 * requested vendor, and the requested product when it names one. Next it verifies the chip's DER
 * CSR and its P-256 key, then builds the DAC and signs it with the PAI key. Each OpenSSL object is
 * held in an Owned pointer, so every early refusal frees what was allocated. A refusal sets
 * `error` and returns an empty HostMatterDac.
 */
#include "host_matter_attestation.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace zoz::host {
namespace {

// A unique_ptr whose deleter is a captureless lambda calling the given OpenSSL free function, so
// the deleter adds no state.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

constexpr const char* kVendorIdOid = "1.3.6.1.4.1.37244.2.1";
constexpr const char* kProductIdOid = "1.3.6.1.4.1.37244.2.2";

// Takes the earliest queued OpenSSL error, then clears the queue so leftover errors do not attach
// to a later message. With none queued, only `what` is returned.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + (code ? std::string(": ") + text : std::string());
}

// Four upper-case hex digits, zero-padded: 0xFFF1 gives "FFF1", 0x80 gives "0080".
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The subject's vendor or product id attribute: nullopt when absent, -1 when not 4 hex digits.
std::optional<int> id_attribute(const X509_NAME* name, const char* oid) {
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    // Searching from -1 finds the first matching entry only.
    const int index = X509_NAME_get_index_by_OBJ(name, object.get(), -1);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<std::size_t>(ASN1_STRING_length(value)));
    // Only upper-case hex of length four is read, so "fff1" gives -1, which equals no uint16_t id
    // and is reported as malformed.
    if (text.size() != 4 || text.find_first_not_of("0123456789ABCDEF") != std::string::npos) return -1;
    return static_cast<int>(std::stoul(text, nullptr, 16));
}

// Builds the extension from config-style text through the context, which gives the issuer and
// subject the key-identifier values are taken from, and appends it.
bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::vector<std::uint8_t> der_of(X509* cert) {
    // The first call with no output only measures; the second writes into the vector. An empty
    // vector marks failure.
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    return i2d_X509(cert, &out) == length ? der : std::vector<std::uint8_t>{};
}

}  // namespace

HostMatterDac host_matter_issue_dac(const HostMatterDacRequest& request, std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = why;
        return HostMatterDac{};
    };
    Owned<BIO, BIO_free_all> cert_bio(BIO_new_file(request.pai_cert_file.c_str(), "r"));
    Owned<X509, X509_free> pai(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)
                                        : nullptr);
    if (!pai) return refuse(openssl_error("cannot read the PAI certificate from " + request.pai_cert_file));
    Owned<BIO, BIO_free_all> key_bio(BIO_new_file(request.pai_key_file.c_str(), "r"));
    Owned<EVP_PKEY, EVP_PKEY_free> pai_key(
        key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pai_key) return refuse(openssl_error("cannot read the PAI key from " + request.pai_key_file));
    if (X509_check_private_key(pai.get(), pai_key.get()) != 1)
        return refuse("the PAI key does not belong to the PAI certificate");
    if (X509_check_ca(pai.get()) == 0) return refuse("the PAI certificate is not a CA certificate");
    const X509_NAME* pai_subject = X509_get_subject_name(pai.get());
    const auto pai_vendor = id_attribute(pai_subject, kVendorIdOid);
    // Compares the optional with the id: an absent attribute and -1 both fail, and the message
    // tells the two apart.
    if (pai_vendor != request.vendor_id)
        return refuse(pai_vendor
                          ? "the PAI is for vendor " +
                                (*pai_vendor < 0 ? std::string("(malformed)") : hex4(*pai_vendor)) +
                                ", not " + hex4(request.vendor_id)
                          : "the PAI certificate names no vendor id (" + std::string(kVendorIdOid) + ")");
    const auto pai_product = id_attribute(pai_subject, kProductIdOid);
    // A PAI need not name a product; only one it names must match.
    if (pai_product && *pai_product != request.product_id)
        return refuse("the PAI is for product " +
                      (*pai_product < 0 ? std::string("(malformed)") : hex4(*pai_product)) + ", not " +
                      hex4(request.product_id));

    const unsigned char* in = request.csr_der.data();
    Owned<X509_REQ, X509_REQ_free> csr(d2i_X509_REQ(nullptr, &in, static_cast<long>(request.csr_der.size())));
    if (!csr) return refuse(openssl_error("the chip's CSR is not valid DER"));
    Owned<EVP_PKEY, EVP_PKEY_free> device_key(X509_REQ_get_pubkey(csr.get()));
    // The request's own signature, checked against its own key, shows the chip holds the matching
    // private key.
    if (!device_key || X509_REQ_verify(csr.get(), device_key.get()) != 1)
        return refuse(openssl_error("the chip's CSR does not verify"));
    char group[32] = "";
    // Accepted only as an EC key on the named group prime256v1, that is P-256.
    if (!EVP_PKEY_is_a(device_key.get(), "EC") ||
        EVP_PKEY_get_group_name(device_key.get(), group, sizeof group, nullptr) != 1 ||
        std::string(group) != "prime256v1")
        return refuse("the chip's CSR does not hold a P-256 key");

    Owned<X509, X509_free> dac(X509_new());
    Owned<X509_NAME, X509_NAME_free> subject(X509_NAME_new());
    Owned<BIGNUM, BN_free> serial(BN_new());
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> vendor_oid(OBJ_txt2obj(kVendorIdOid, 1));
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> product_oid(OBJ_txt2obj(kProductIdOid, 1));
    const std::string vendor = hex4(request.vendor_id), product = hex4(request.product_id);
    const auto text = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); };
    // One chain of && stops at the first failing step, so ok covers every allocation and setter.
    // The validity starts now and ends request.days later: 3650 days is 315,360,000 seconds.
    bool ok = dac && subject && serial && vendor_oid && product_oid &&
              X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_UTF8, text(request.common_name), -1,
                                         -1, 0) == 1 &&
              X509_NAME_add_entry_by_OBJ(subject.get(), vendor_oid.get(), MBSTRING_UTF8, text(vendor), -1, -1,
                                         0) == 1 &&
              X509_NAME_add_entry_by_OBJ(subject.get(), product_oid.get(), MBSTRING_UTF8, text(product), -1,
                                         -1, 0) == 1 &&
              X509_set_version(dac.get(), X509_VERSION_3) == 1 &&
              // A positive serial of at most 8 bytes: well inside the 20 octets a certificate may use.
              BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(dac.get())) != nullptr &&
              X509_set_issuer_name(dac.get(), pai_subject) == 1 &&
              X509_set_subject_name(dac.get(), subject.get()) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(dac.get()), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(dac.get()), 60L * 60 * 24 * request.days) != nullptr &&
              X509_set_pubkey(dac.get(), device_key.get()) == 1;
    X509V3_CTX ctx;
    // Issuer is the PAI, subject the DAC: keyid:always takes the PAI's subject key identifier, and
    // hash derives the DAC's from the public key already set above.
    X509V3_set_ctx(&ctx, pai.get(), dac.get(), nullptr, nullptr, 0);
    // Extensions go on before signing, since the SHA-256 signature by the PAI key covers them.
    ok = ok && add_extension(dac.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(dac.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
         add_extension(dac.get(), &ctx, NID_subject_key_identifier, "hash") &&
         add_extension(dac.get(), &ctx, NID_authority_key_identifier, "keyid:always") &&
         X509_sign(dac.get(), pai_key.get(), EVP_sha256()) > 0;
    if (!ok) return refuse(openssl_error("issuing the DAC failed"));
    // The PAI is returned as DER beside the DAC; both must encode, or the whole result is refused.
    HostMatterDac result{der_of(dac.get()), der_of(pai.get())};
    if (result.dac_der.empty() || result.pai_der.empty())
        return refuse(openssl_error("encoding the certificates failed"));
    return result;
}

}  // namespace zoz::host
