// A test PKI made with OpenSSL, independently of the code under test: P-256 keys, CA and signing
// certificates, a CSR as the chip sends one, PEM files for the host's tools, DER read back, and a
// chain checked up to its root.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zoz::host::test_pki {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key p256();

// A certificate for `key` with these (OID or short name, text) subject attributes, signed by `issuer`
// with `issuer_key` (itself when they are null): a CA (keyCertSign, cRLSign) or, without `ca`, a
// certificate that only signs (digitalSignature).
Cert certificate(const std::vector<std::pair<std::string, std::string>>& subject, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key, bool ca);

// DER read back; null when it is no certificate.
Cert cert_of(const std::vector<std::uint8_t>& der);

// A PKCS#10 request for `key`, signed with it, in DER.
std::vector<std::uint8_t> csr_of(EVP_PKEY* key);

// Writes `cert` and then `key` (each when not null) to `path` as PEM.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key);

// Verifies `leaf` up to the trusted `root` through the untrusted `intermediate`: empty when the chain
// holds, else why not.
std::string chain_error(X509* leaf, X509* intermediate, X509* root);

}  // namespace zoz::host::test_pki
