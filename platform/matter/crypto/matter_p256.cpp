// P-256 on mbedTLS: one group per key pair, secrets wiped on the way out.
#include "matter/matter_p256.h"

#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>

#include <cstring>

#include "matter/matter_crypto.h"
#include "matter/matter_drbg.h"

namespace {

// The subject of our requests; the commissioner replaces it in the certificate it issues.
constexpr char kCsrSubject[] = "O=CSR";

// This loads the P-256 curve parameters. Callers must check ok before using group, since loading
// can fail. The destructor runs on every early return.
class Group {
   public:
    Group() {
        mbedtls_ecp_group_init(&group);
        ok = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~Group() { mbedtls_ecp_group_free(&group); }
    mbedtls_ecp_group group;
    bool ok;
};

// Point and Mpi pair the mbedTLS init and free calls, so every return path below releases them.
class Point {
   public:
    Point() { mbedtls_ecp_point_init(&point); }
    ~Point() { mbedtls_ecp_point_free(&point); }
    mbedtls_ecp_point point;
};

class Mpi {
   public:
    Mpi() { mbedtls_mpi_init(&mpi); }
    ~Mpi() { mbedtls_mpi_free(&mpi); }
    mbedtls_mpi mpi;
};

// Only the 65-byte uncompressed form is accepted. The 0x04 prefix is checked first, then the bytes
// are parsed, and mbedtls_ecp_check_pubkey confirms the point lies on the curve. ecdh relies on
// these checks for a peer's key.
bool read_point(const mbedtls_ecp_group& group, const std::uint8_t* in, mbedtls_ecp_point* point) {
    if (in[0] != 0x04) return false;
    return mbedtls_ecp_point_read_binary(&group, point, in, kMatterP256PublicKeyLength) == 0 &&
           mbedtls_ecp_check_pubkey(&group, point) == 0;
}

// A fresh group is loaded for each call. The signature is split into r from bytes 0 to 31 and s
// from bytes 32 to 63, both big-endian.
bool verify_digest(const std::uint8_t* public_key, const std::uint8_t* digest, std::size_t digest_length,
                   const std::uint8_t* signature) {
    Group g;
    Point q;
    Mpi r, s;
    if (!g.ok || !read_point(g.group, public_key, &q.point)) return false;
    if (mbedtls_mpi_read_binary(&r.mpi, signature, 32) != 0 ||
        mbedtls_mpi_read_binary(&s.mpi, signature + 32, 32) != 0)
        return false;
    return mbedtls_ecdsa_verify(&g.group, digest, digest_length, &q.point, &r.mpi, &s.mpi) == 0;
}

}  // namespace

// This adapts DRBG_get_bytes to the mbedTLS callback convention: 0 on success,
// MBEDTLS_ERR_ECP_RANDOM_FAILED otherwise. A zero-length request succeeds without calling the
// generator, which refuses a zero length as an invalid argument.
int matter_drbg_random(void*, unsigned char* out, std::size_t length) {
    if (length == 0) return 0;
    return chip::Crypto::DRBG_get_bytes(out, length) == MatterErrorOk ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

MatterP256Keypair::MatterP256Keypair() {
    mbedtls_ecp_keypair_init(&m_key);
}

MatterP256Keypair::~MatterP256Keypair() {
    mbedtls_ecp_keypair_free(&m_key);
}

// Q is written as 0x04 || X || Y, and m_valid is set only when exactly 65 bytes came out. generate
// and deserialize both end here, so m_valid and m_public_key change together.
bool MatterP256Keypair::export_public_key() {
    std::size_t length = 0;
    m_valid = mbedtls_ecp_point_write_binary(&m_key.grp, &m_key.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                             m_public_key, sizeof m_public_key) == 0 &&
              length == kMatterP256PublicKeyLength;
    return m_valid;
}

bool MatterP256Keypair::generate() {
    // The old key is freed and the context reinitialised first. A failed generation then leaves
    // m_valid false rather than keeping the previous key usable.
    mbedtls_ecp_keypair_free(&m_key);
    mbedtls_ecp_keypair_init(&m_key);
    m_valid = false;
    if (mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, &m_key, matter_drbg_random, nullptr) != 0) return false;
    return export_public_key();
}

bool MatterP256Keypair::serialize(std::uint8_t out[kMatterP256SerializedKeypairLength]) const {
    if (!m_valid) return false;
    std::memcpy(out, m_public_key, kMatterP256PublicKeyLength);
    // d is written big-endian and left-padded with zeros to 32 bytes after the public key. This
    // gives the layout deserialize reads back.
    return mbedtls_mpi_write_binary(&m_key.d, out + kMatterP256PublicKeyLength,
                                    kMatterP256PrivateKeyLength) == 0;
}

bool MatterP256Keypair::deserialize(const std::uint8_t in[kMatterP256SerializedKeypairLength]) {
    mbedtls_ecp_keypair_free(&m_key);
    mbedtls_ecp_keypair_init(&m_key);
    m_valid = false;
    // Only the private half (bytes 65 to 96) is read here. mbedtls_ecp_read_key refuses a scalar
    // outside the valid range.
    if (mbedtls_ecp_read_key(MBEDTLS_ECP_DP_SECP256R1, &m_key, in + kMatterP256PublicKeyLength,
                             kMatterP256PrivateKeyLength) != 0)
        return false;
    // Q is recomputed as d·G rather than taken from the stored public half. The DRBG is passed for
    // the multiplication's randomisation.
    if (mbedtls_ecp_mul(&m_key.grp, &m_key.Q, &m_key.d, &m_key.grp.G, matter_drbg_random, nullptr) != 0)
        return false;
    if (!export_public_key()) return false;
    // The stored public key must match the derived one. m_valid is cleared again here because
    // export_public_key has just set it.
    if (std::memcmp(m_public_key, in, kMatterP256PublicKeyLength) != 0) {
        m_valid = false;
        return false;
    }
    return true;
}

bool MatterP256Keypair::sign(const std::uint8_t* message, std::size_t length,
                             std::uint8_t signature[kMatterP256SignatureLength]) const {
    if (!m_valid) return false;
    std::uint8_t digest[kMatterSha256Length];
    matter_sha256(message, length, digest);
    // mbedTLS takes the group and key without const even though it does not change them.
    auto& key = const_cast<mbedtls_ecp_keypair&>(m_key);
    Mpi r, s;
    // r and s are each written as 32 big-endian, left-padded bytes to form r || s. The digest is
    // computed here, as matter_p256_verify computes it before checking.
    bool ok = mbedtls_ecdsa_sign(&key.grp, &r.mpi, &s.mpi, &key.d, digest, sizeof digest, matter_drbg_random,
                                 nullptr) == 0 &&
              mbedtls_mpi_write_binary(&r.mpi, signature, 32) == 0 &&
              mbedtls_mpi_write_binary(&s.mpi, signature + 32, 32) == 0;
    return ok;
}

bool MatterP256Keypair::ecdh(const std::uint8_t peer_public_key[kMatterP256PublicKeyLength],
                             std::uint8_t shared_secret[kMatterP256SharedSecretLength]) const {
    if (!m_valid) return false;
    auto& key = const_cast<mbedtls_ecp_keypair&>(m_key);
    Point peer;
    Mpi z;
    if (!read_point(key.grp, peer_public_key, &peer.point)) return false;
    // The shared secret is the X coordinate of d·peer. z is freed as soon as it has been copied
    // out.
    bool ok = mbedtls_ecdh_compute_shared(&key.grp, &z.mpi, &peer.point, &key.d, matter_drbg_random,
                                          nullptr) == 0 &&
              mbedtls_mpi_write_binary(&z.mpi, shared_secret, kMatterP256SharedSecretLength) == 0;
    mbedtls_mpi_free(&z.mpi);
    return ok;
}

std::size_t MatterP256Keypair::make_csr(std::uint8_t* out, std::size_t capacity) const {
    if (!m_valid) return 0;
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    mbedtls_x509write_csr csr;
    mbedtls_x509write_csr_init(&csr);
    std::size_t written = 0;
    // The key is copied into a pk context because the CSR writer takes a pk rather than an ecp
    // keypair. The chain stops at the first failure, and both contexts are freed on every path.
    if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0 &&
        mbedtls_ecp_group_copy(&mbedtls_pk_ec(pk)->grp, &m_key.grp) == 0 &&
        mbedtls_mpi_copy(&mbedtls_pk_ec(pk)->d, &m_key.d) == 0 &&
        mbedtls_ecp_copy(&mbedtls_pk_ec(pk)->Q, &m_key.Q) == 0 &&
        mbedtls_x509write_csr_set_subject_name(&csr, kCsrSubject) == 0) {
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
        mbedtls_x509write_csr_set_key(&csr, &pk);
        // mbedTLS writes the request at the end of the buffer.
        int ret = mbedtls_x509write_csr_der(&csr, out, capacity, matter_drbg_random, nullptr);
        if (ret > 0) {
            written = static_cast<std::size_t>(ret);
            // The return value is the length written at the end of out. memmove is used because
            // the two ranges can overlap. Example: capacity 256 and a 230-byte request move bytes
            // 26 to 255 down to 0 to 229. A zero or negative return leaves written at 0.
            std::memmove(out, out + capacity - written, written);
        }
    }
    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);
    return written;
}

// These are the same checks ecdh applies to a peer key: 0x04 prefix, parse, on the curve.
bool matter_p256_public_key_valid(const std::uint8_t public_key[kMatterP256PublicKeyLength]) {
    Group g;
    Point q;
    return g.ok && read_point(g.group, public_key, &q.point);
}

bool matter_p256_verify(const std::uint8_t public_key[kMatterP256PublicKeyLength],
                        const std::uint8_t* message, std::size_t length,
                        const std::uint8_t signature[kMatterP256SignatureLength]) {
    std::uint8_t digest[kMatterSha256Length];
    matter_sha256(message, length, digest);
    return verify_digest(public_key, digest, sizeof digest, signature);
}

bool matter_p256_verify_digest(const std::uint8_t public_key[kMatterP256PublicKeyLength],
                               const std::uint8_t* digest, std::size_t digest_length,
                               const std::uint8_t signature[kMatterP256SignatureLength]) {
    return verify_digest(public_key, digest, digest_length, signature);
}

bool matter_ecdsa_der_to_raw(const std::uint8_t* der, std::size_t der_length,
                             std::uint8_t raw[kMatterP256SignatureLength]) {
    // The const_cast only fits the mbedtls_asn1_get_tag signature; the parser advances p and reads
    // through it.
    unsigned char* p = const_cast<unsigned char*>(der);
    const unsigned char* end = der + der_length;
    std::size_t length = 0;
    // The input must be one SEQUENCE spanning exactly der_length bytes, holding exactly two
    // INTEGERs that fill it. Trailing bytes after the sequence or after s are refused.
    if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
        p + length != end)
        return false;
    Mpi r, s;
    if (mbedtls_asn1_get_mpi(&p, end, &r.mpi) != 0 || mbedtls_asn1_get_mpi(&p, end, &s.mpi) != 0 || p != end)
        return false;
    // mbedtls_mpi_size counts the value without the sign byte, so a 33-byte DER INTEGER with a
    // leading 0x00 still fits. Shorter values are left-padded; for example, a 31-byte r is written
    // as 0x00 followed by its 31 bytes.
    if (mbedtls_mpi_size(&r.mpi) > 32 || mbedtls_mpi_size(&s.mpi) > 32) return false;
    return mbedtls_mpi_write_binary(&r.mpi, raw, 32) == 0 &&
           mbedtls_mpi_write_binary(&s.mpi, raw + 32, 32) == 0;
}

std::size_t matter_ecdsa_raw_to_der(const std::uint8_t raw[kMatterP256SignatureLength], std::uint8_t* der,
                                    std::size_t capacity) {
    // DER is built backwards from the end of buffer: s first, then r, then the length and tag. p
    // ends at the first byte. The 72-byte size holds two INTEGERs of at most 35 bytes each plus a
    // 2-byte header.
    unsigned char buffer[kMatterP256DerSignatureMaxLength];
    unsigned char* p = buffer + sizeof buffer;
    Mpi r, s;
    if (mbedtls_mpi_read_binary(&r.mpi, raw, 32) != 0 || mbedtls_mpi_read_binary(&s.mpi, raw + 32, 32) != 0)
        return 0;
    int length = 0;
    int ret = mbedtls_asn1_write_mpi(&p, buffer, &s.mpi);
    if (ret < 0) return 0;
    length += ret;
    ret = mbedtls_asn1_write_mpi(&p, buffer, &r.mpi);
    if (ret < 0) return 0;
    length += ret;
    ret = mbedtls_asn1_write_len(&p, buffer, static_cast<std::size_t>(length));
    if (ret < 0) return 0;
    length += ret;
    ret = mbedtls_asn1_write_tag(&p, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret < 0) return 0;
    length += ret;
    // A result larger than capacity returns 0 and writes nothing to der.
    if (static_cast<std::size_t>(length) > capacity) return 0;
    std::memcpy(der, p, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(length);
}
