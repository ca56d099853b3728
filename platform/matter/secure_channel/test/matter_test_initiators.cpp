/*
 * Builds the initiator's side of PASE and CASE for tests directly from SHA-256, HKDF, HMAC,
 * AES-CCM and mbedTLS curve arithmetic. MatterTestMembers flattens a TLV structure's members by
 * tag, so the helpers can pick fields out of responder messages. The SPAKE2+ prover derives w0 and
 * w1 when it is constructed. share() must run before finish(), which fills ca and ke, and
 * session_keys() reads ke. The CASE initiator needs its credential fields filled first. Then
 * make_sigma1 and make_sigma3 must run in that order, because the Sigma3 and session key salts
 * hash the Sigma1 and Sigma2 it keeps.
 */
#include "matter_test_initiators.h"

#include <gtest/gtest.h>

#include <cstring>

#include "matter/matter_case.h"
#include "matter/matter_certificate.h"
#include "matter/matter_crypto.h"
#include "matter/matter_drbg.h"
#include "matter/matter_spake2p.h"
#include "matter/matter_tlv.h"
#include "matter_test_hex.h"

namespace {

using Bytes = MatterTestBytes;

const Bytes kM = from_hex(
    "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
    "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20");
const Bytes kN = from_hex(
    "04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"
    "07d60aa6bfade45008a636337f5168c64d9bd36034808cd564490b1e656edbe7");

Bytes hmac(const Bytes& key, const Bytes& message) {
    Bytes out(32);
    matter_hmac_sha256(key.data(), key.size(), message.data(), message.size(), out.data());
    return out;
}

// matter_hkdf_sha256 takes the salt before the secret. The info length comes from strlen, so the
// terminator is excluded. A failed derivation is recorded as a test failure, but the buffer is
// still returned.
Bytes hkdf(const Bytes& secret, const Bytes& salt, const char* info, std::size_t length) {
    Bytes out(length);
    EXPECT_TRUE(matter_hkdf_sha256(salt.data(), salt.size(), secret.data(), secret.size(),
                                   reinterpret_cast<const std::uint8_t*>(info), std::strlen(info), out.data(),
                                   length));
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    matter_sha256(data.data(), data.size(), out.data());
    return out;
}

// Joins the parts in the order given; the callers use it to build HKDF salts and hash inputs.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Each member is tried both as a byte string and as a number and is kept in whichever map accepts
// it. Structures are only recorded by tag and are not entered. Members are keyed by tag number
// whatever the tag form, so a later member with the same number overwrites an earlier one.
MatterTestMembers::MatterTestMembers(const Bytes& payload) {
    MatterTlvReader r({payload.data(), payload.size()});
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        const std::uint32_t tag = r.tag().number;
        std::span<const std::uint8_t> b;
        std::uint64_t n;
        if (r.get(b) == MatterErrorOk) bytes[tag] = Bytes(b.begin(), b.end());
        if (r.get(n) == MatterErrorOk) numbers[tag] = n;
        if (r.type() == MatterTlvTypeStructure) structures.push_back(tag);
    }
}

// ---- SPAKE2+ prover ----------------------------------------------------------------------

MatterTestSpake2pProver::MatterTestSpake2pProver(std::uint32_t passcode, std::span<const std::uint8_t> salt,
                                                 std::uint32_t iterations) {
    // Loads P-256, then derives the 32-byte w0 and w1 from the passcode, salt and iteration count;
    // share() and finish() both depend on them.
    mbedtls_ecp_group_init(&m_group);
    mbedtls_ecp_group_load(&m_group, MBEDTLS_ECP_DP_SECP256R1);
    m_w0.resize(32);
    m_w1.resize(32);
    EXPECT_TRUE(matter_spake2p_compute_w0_w1(passcode, salt.data(), salt.size(), iterations, m_w0.data(),
                                             m_w1.data()));
}

MatterTestSpake2pProver::~MatterTestSpake2pProver() {
    for (auto& p : m_points) mbedtls_ecp_point_free(&p);
    mbedtls_ecp_group_free(&m_group);
}

Bytes MatterTestSpake2pProver::share() {
    Bytes x(32);
    chip::Crypto::DRBG_get_bytes(x.data(), x.size());
    return share(x);
}

Bytes MatterTestSpake2pProver::share(const Bytes& x) {
    m_x = x;
    m_x[0] &= 0x7f;  // below the order
    // X = x·G + w0 times the point decoded from kM. It is kept in m_x_share because finish uses it
    // in the transcript and in the cB check.
    m_x_share = add(mul(m_x, g()), mul(m_w0, point(kM)));
    return m_x_share;
}

bool MatterTestSpake2pProver::finish(const Bytes& context, const Bytes& y_share, const Bytes& cb) {
    // Subtracts w0 times the point from kN from Y; Z and V are that difference multiplied by x and
    // by w1.
    const Bytes y_minus = add(y_share, negate(mul(m_w0, point(kN))));
    const Bytes z = mul(m_x, y_minus);
    const Bytes v = mul(m_w1, y_minus);
    const Bytes empty;
    MatterSha256Stream tt;
    for (const Bytes* part :
         std::initializer_list<const Bytes*>{&context, &empty, &empty, &kM, &kN, &m_x_share, &y_share, &z, &v,
                                             &m_w0}) {
        // Each part gets an 8-byte length prefix with only its low byte set, which is exact for
        // parts shorter than 256 bytes; every part here is 65 bytes or less. The two empty parts
        // add a zero prefix and no data.
        std::uint8_t length[8] = {static_cast<std::uint8_t>(part->size())};
        tt.update(length, 8);
        tt.update(part->data(), part->size());
    }
    Bytes ka_ke(32);
    tt.digest(ka_ke.data());
    // The first 16 bytes of the transcript hash are Ka and the last 16 are Ke. HKDF over Ka gives
    // 32 bytes: the first half is the key for cA and the second half the key for the expected cB.
    const Bytes kc = hkdf(Bytes(ka_ke.begin(), ka_ke.begin() + 16), {}, "ConfirmationKeys", 32);
    // ca and ke are set before the cB comparison, so they hold values even when finish returns
    // false.
    ca = hmac(Bytes(kc.begin(), kc.begin() + 16), y_share);
    ke = Bytes(ka_ke.begin() + 16, ka_ke.end());
    // The expected cB is an HMAC over X, this prover's own share, using the second confirmation
    // key.
    return hmac(Bytes(kc.begin() + 16, kc.end()), m_x_share) == cb;
}

Bytes MatterTestSpake2pProver::session_keys() const {
    return hkdf(ke, {}, "SessionKeys", 48);
}

Bytes MatterTestSpake2pProver::g() {
    return out_of(m_group.G);
}

// Points live in a ring of four slots. Each call frees and reuses the oldest slot, so a returned
// pointer stays valid only until four more calls; add() holds just two at once.
mbedtls_ecp_point* MatterTestSpake2pProver::point(const Bytes& in) {
    auto* p = &m_points[m_next++ % 4];
    mbedtls_ecp_point_free(p);
    mbedtls_ecp_point_init(p);
    EXPECT_EQ(mbedtls_ecp_point_read_binary(&m_group, p, in.data(), in.size()), 0);
    return p;
}

// Writes the uncompressed form: 0x04, then X and Y, 65 bytes in total for P-256.
Bytes MatterTestSpake2pProver::out_of(const mbedtls_ecp_point& p) {
    Bytes out(65);
    std::size_t length;
    EXPECT_EQ(
        mbedtls_ecp_point_write_binary(&m_group, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(), 65), 0);
    return out;
}

Bytes MatterTestSpake2pProver::mul(const Bytes& k, const Bytes& p) {
    return mul(k, point(p));
}

// The scalar is read as big-endian bytes, and mbedtls_ecp_mul is given no random generator.
Bytes MatterTestSpake2pProver::mul(const Bytes& k, mbedtls_ecp_point* p) {
    mbedtls_mpi m;
    mbedtls_mpi_init(&m);
    mbedtls_mpi_read_binary(&m, k.data(), k.size());
    mbedtls_ecp_point r;
    mbedtls_ecp_point_init(&r);
    EXPECT_EQ(mbedtls_ecp_mul(&m_group, &r, &m, p, nullptr, nullptr), 0);
    Bytes out = out_of(r);
    mbedtls_ecp_point_free(&r);
    mbedtls_mpi_free(&m);
    return out;
}

// On P-256 the negative of (x, y) is (x, p − y); the slot is changed in place and then encoded.
Bytes MatterTestSpake2pProver::negate(const Bytes& p) {
    mbedtls_ecp_point* q = point(p);
    mbedtls_mpi_sub_mpi(&q->Y, &m_group.P, &q->Y);
    return out_of(*q);
}

// Adds two points with mbedtls_ecp_muladd, using one for both scalars, so it computes 1·A + 1·B.
Bytes MatterTestSpake2pProver::add(const Bytes& a, const Bytes& b) {
    mbedtls_mpi one;
    mbedtls_mpi_init(&one);
    mbedtls_mpi_lset(&one, 1);
    mbedtls_ecp_point r;
    mbedtls_ecp_point_init(&r);
    mbedtls_ecp_point* pa = point(a);
    mbedtls_ecp_point* pb = point(b);
    EXPECT_EQ(mbedtls_ecp_muladd(&m_group, &r, &one, pa, &one, pb), 0);
    Bytes out = out_of(r);
    mbedtls_ecp_point_free(&r);
    mbedtls_mpi_free(&one);
    return out;
}

Bytes matter_test_pase_context(const Bytes& request, const Bytes& response) {
    Bytes context(32);
    MatterSha256Stream hash;
    // 26 is the length of the label without its terminator.
    hash.update(reinterpret_cast<const std::uint8_t*>("CHIP PAKE V1 Commissioning"), 26);
    hash.update(request.data(), request.size());
    hash.update(response.data(), response.size());
    hash.digest(context.data());
    return context;
}

// ---- CASE initiator ------------------------------------------------------------------------

Bytes MatterTestCaseInitiator::make_sigma1(std::uint64_t fabric_id, std::uint64_t node_id, bool with_resumption) {
    // Each call draws a fresh ephemeral key and a fresh random. The destination identifier is
    // computed from that random with ipk, the root public key, the fabric and the node.
    EXPECT_TRUE(ephemeral.generate());
    chip::Crypto::DRBG_get_bytes(random.data(), random.size());
    Bytes destination(32);
    EXPECT_TRUE(matter_case_destination_id(ipk.data(), random.data(), root_public_key.data(), fabric_id, node_id,
                                           destination.data()));
    Bytes out(300);
    MatterTlvWriter w({out.data(), out.size()});
    w.start_structure(matter_tlv_anonymous());
    w.put_bytes(matter_tlv_context(1), random);
    w.put_unsigned(matter_tlv_context(2), session_id);
    w.put_bytes(matter_tlv_context(3), destination);
    w.put_bytes(matter_tlv_context(4), {ephemeral.public_key(), 65});
    if (with_resumption) {
        // With resumption, two constant 16-byte filler values go under tags 6 and 7.
        w.put_bytes(matter_tlv_context(6), Bytes(16, 1));
        w.put_bytes(matter_tlv_context(7), Bytes(16, 2));
    }
    w.end_container();
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    out.resize(w.length());
    // Stored in sigma1 because make_sigma3 hashes it into the Sigma2, Sigma3 and session key
    // salts.
    return sigma1 = out;
}

Bytes MatterTestCaseInitiator::make_sigma3(const Bytes& received, bool swap_keys, bool tamper) {
    sigma2 = received;
    MatterTestMembers m(sigma2);
    // operator[] on the member maps gives an empty vector for an absent tag, so a missing member
    // shows up as an empty value rather than an error.
    const Bytes& responder_ephemeral = m.bytes[3];
    shared.assign(32, 0);
    EXPECT_TRUE(ephemeral.ecdh(responder_ephemeral.data(), shared.data()));
    // The S2K salt is ipk ‖ responder random (tag 1) ‖ responder ephemeral key ‖ SHA-256 of the
    // Sigma1 this side sent.
    const Bytes s2k = hkdf(shared, cat({ipk, m.bytes[1], responder_ephemeral, sha256(sigma1)}), "Sigma2", 16);
    Bytes& encrypted = m.bytes[4];
    // The last 16 bytes are the CCM tag, so anything shorter has nothing to split.
    if (encrypted.size() < 16) {
        ADD_FAILURE() << "Sigma2 carries no encrypted part";
        return {};
    }
    Bytes tbe(encrypted.size() - 16);
    // The 13-byte label is the nonce. The plaintext goes into tbe, and the tag is read from the
    // bytes right after the ciphertext.
    sigma2_ok = matter_aes_ccm_decrypt(s2k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma2N"), 13,
                                       nullptr, 0, encrypted.data(), tbe.size(), tbe.data(),
                                       encrypted.data() + tbe.size(), 16);
    MatterTestMembers tbe2(tbe);
    responder_noc = tbe2.bytes[1];
    MatterCertificate responder;
    EXPECT_EQ(matter_certificate_decode(responder_noc, responder), MatterErrorOk);
    const Bytes own = Bytes(ephemeral.public_key(), ephemeral.public_key() + 65);
    // Sigma2's signature covers the responder's NOC and ICAC, with the responder's ephemeral key
    // as sender and this side's key as receiver. sigma2_ok ends true only if both decryption and
    // this verification pass.
    const Bytes tbs2 = signed_data(tbe2.bytes[1], tbe2.bytes[2], responder_ephemeral, own);
    sigma2_ok =
        sigma2_ok && matter_p256_verify(responder.public_key, tbs2.data(), tbs2.size(), tbe2.bytes[3].data());

    // Sigma3 normally signs this side's key as sender; swap_keys reverses the two keys so that the
    // responder's check should fail.
    const Bytes tbs3 = swap_keys ? signed_data(noc, icac, responder_ephemeral, own)
                                 : signed_data(noc, icac, own, responder_ephemeral);
    Bytes signature(64);
    EXPECT_TRUE(key.sign(tbs3.data(), tbs3.size(), signature.data()));
    Bytes tbe3(900);
    MatterTlvWriter w({tbe3.data(), tbe3.size()});
    w.start_structure(matter_tlv_anonymous());
    w.put_bytes(matter_tlv_context(1), noc);
    if (!icac.empty()) w.put_bytes(matter_tlv_context(2), icac);
    w.put_bytes(matter_tlv_context(3), signature);
    w.end_container();
    tbe3.resize(w.length());
    // The S3K salt is ipk ‖ SHA-256(Sigma1 ‖ Sigma2).
    const Bytes s3k = hkdf(shared, cat({ipk, sha256(cat({sigma1, sigma2}))}), "Sigma3", 16);
    Bytes encrypted3(tbe3.size() + 16);
    EXPECT_TRUE(matter_aes_ccm_encrypt(s3k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma3N"), 13,
                                       nullptr, 0, tbe3.data(), tbe3.size(), encrypted3.data(),
                                       encrypted3.data() + tbe3.size(), 16));
    // Flips one bit of the ciphertext so that CCM authentication fails at the responder.
    if (tamper) encrypted3[5] ^= 1;
    // The extra 8 bytes leave room for the TLV framing around the ciphertext; the buffer is
    // trimmed to the written length below.
    Bytes sigma3(encrypted3.size() + 8);
    MatterTlvWriter s({sigma3.data(), sigma3.size()});
    s.start_structure(matter_tlv_anonymous());
    s.put_bytes(matter_tlv_context(1), encrypted3);
    s.end_container();
    sigma3.resize(s.length());

    // The session keys use the salt ipk ‖ SHA-256(Sigma1 ‖ Sigma2 ‖ Sigma3) and split 16/16/16
    // into i2r, r2i and the challenge. They are derived even when swap_keys or tamper was set.
    const Bytes keys = hkdf(shared, cat({ipk, sha256(cat({sigma1, sigma2, sigma3}))}), "SessionKeys", 48);
    i2r.assign(keys.begin(), keys.begin() + 16);
    r2i.assign(keys.begin() + 16, keys.begin() + 32);
    challenge.assign(keys.begin() + 32, keys.end());
    return sigma3;
}

// Encodes the signed structure: NOC, then the ICAC only when it is not empty, then the sender and
// receiver keys, trimmed to the encoded length.
Bytes MatterTestCaseInitiator::signed_data(const Bytes& noc, const Bytes& icac, const Bytes& sender,
                                           const Bytes& receiver) {
    Bytes out(1000);
    MatterTlvWriter w({out.data(), out.size()});
    w.start_structure(matter_tlv_anonymous());
    w.put_bytes(matter_tlv_context(1), noc);
    if (!icac.empty()) w.put_bytes(matter_tlv_context(2), icac);
    w.put_bytes(matter_tlv_context(3), sender);
    w.put_bytes(matter_tlv_context(4), receiver);
    w.end_container();
    out.resize(w.length());
    return out;
}
