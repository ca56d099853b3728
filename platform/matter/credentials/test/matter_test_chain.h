// Operational certificate chains made with OpenSSL, independently of the code under test:
// a root, an intermediate and a node certificate in DER, with the keys that signed them.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

struct TestCertificateSpec {
    std::vector<std::pair<std::string, std::string>> subject;  // OID text, UTF8 value
    std::string not_before = "230101000000Z";
    std::string not_after = "99991231235959Z";
    std::string basic_constraints;   // e.g. "critical,CA:TRUE"
    std::string key_usage;           // e.g. "critical,keyCertSign,cRLSign"
    std::string extended_key_usage;  // empty: none
    long serial = 1;
};

struct TestCertificate {
    EVP_PKEY* key = nullptr;
    std::vector<std::pair<std::string, std::string>> subject;
    std::vector<std::uint8_t> der;
    std::vector<std::uint8_t> public_key;   // 65 bytes, uncompressed
    std::vector<std::uint8_t> private_key;  // 32 bytes
};

// OIDs of Matter's DN attributes.
inline const std::string kOidNodeId = "1.3.6.1.4.1.37244.1.1";
inline const std::string kOidIcacId = "1.3.6.1.4.1.37244.1.3";
inline const std::string kOidRcacId = "1.3.6.1.4.1.37244.1.4";
inline const std::string kOidFabricId = "1.3.6.1.4.1.37244.1.5";
inline const std::string kOidNocCat = "1.3.6.1.4.1.37244.1.6";

// Makes a certificate for a new key (or `key` when given), signed by `issuer` (itself when null).
TestCertificate test_certificate_make(const TestCertificateSpec& spec, const TestCertificate* issuer,
                                      EVP_PKEY* key = nullptr);
void test_certificate_free(TestCertificate& certificate);

// The usual three: root (rcac-id), intermediate (icac-id), node (node-id, fabric-id, a CAT);
// without `node_under_intermediate` the root issues the node certificate itself.
struct TestChain {
    TestCertificate root, intermediate, node;
    ~TestChain();
};
void test_chain_make(TestChain& chain, std::uint64_t fabric_id = 0x2906C908D115D362,
                     std::uint64_t node_id = 0x0000000012344321, bool node_under_intermediate = true);
std::string test_hex16(std::uint64_t value);

// The certificate in Matter's TLV form (empty when it has none), and its key pair as the
// stack serializes one (public key, then private).
std::vector<std::uint8_t> test_certificate_tlv(const std::vector<std::uint8_t>& der);
std::vector<std::uint8_t> test_certificate_keypair(const TestCertificate& certificate);
