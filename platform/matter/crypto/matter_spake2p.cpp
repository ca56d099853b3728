// SPAKE2+ verifier on mbedTLS's P-256 arithmetic. Secret scalars go through mbedtls_ecp_mul
// (blinded, constant time); mbedtls_ecp_muladd only ever adds points, with scalars of 1.
#include "matter/matter_spake2p.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include <cstring>
#include <initializer_list>

#include "matter/matter_crypto.h"
#include "matter/matter_drbg.h"

namespace {

// The protocol's fixed points for P-256.
constexpr std::uint8_t kPointM[kMatterSpake2pPointLength] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
// N masks the verifier's share Y, and M is taken back out of the prover's share X.
constexpr std::uint8_t kPointN[kMatterSpake2pPointLength] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

// HKDF info for the confirmation keys; sizeof minus 1 leaves out its terminating zero.
constexpr char kConfirmationKeysInfo[] = "ConfirmationKeys";

// The group with the points and numbers one run needs, freed together.
struct Arithmetic {
    // Every member is initialised before anything can fail, so the destructor may free them all.
    // ok records whether the group, the constant 1, M and N all loaded, and every caller tests it
    // first.
    Arithmetic() {
        mbedtls_ecp_group_init(&group);
        for (auto* p : {&m, &n, &l, &x, &y_share, &t, &z, &v, &tmp}) mbedtls_ecp_point_init(p);
        for (auto* i : {&w0, &y, &one}) mbedtls_mpi_init(i);
        ok = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
             mbedtls_mpi_lset(&one, 1) == 0 && read(kPointM, &m) && read(kPointN, &n);
    }
    ~Arithmetic() {
        mbedtls_ecp_group_free(&group);
        for (auto* p : {&m, &n, &l, &x, &y_share, &t, &z, &v, &tmp}) mbedtls_ecp_point_free(p);
        for (auto* i : {&w0, &y, &one}) mbedtls_mpi_free(i);
    }
    // Accepts only the 0x04 form of exactly kMatterSpake2pPointLength bytes. check_pubkey then
    // rejects points off the curve and the point at infinity, and an all-zero share already fails
    // on the tag.
    bool read(const std::uint8_t* in, mbedtls_ecp_point* p) {
        return in[0] == 0x04 &&
               mbedtls_ecp_point_read_binary(&group, p, in, kMatterSpake2pPointLength) == 0 &&
               mbedtls_ecp_check_pubkey(&group, p) == 0;
    }
    // Fails unless the encoding fills the whole kMatterSpake2pPointLength-byte buffer.
    bool write(const mbedtls_ecp_point& p, std::uint8_t* out) {
        std::size_t length = 0;
        return mbedtls_ecp_point_write_binary(&group, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out,
                                              kMatterSpake2pPointLength) == 0 &&
               length == kMatterSpake2pPointLength;
    }
    // r = a + b; fails on the point at infinity.
    bool add(mbedtls_ecp_point* r, const mbedtls_ecp_point& a, const mbedtls_ecp_point& b) {
        // One case this catches: when X equals w0·M, X plus −w0·M is the point at infinity, so the
        // run ends here.
        return mbedtls_ecp_muladd(&group, r, &one, &a, &one, &b) == 0 && mbedtls_ecp_is_zero(r) == 0;
    }
    // −(x, y) is (x, p − y), so only Y changes. This turns w0·M into −w0·M before it is added to
    // X.
    bool negate(mbedtls_ecp_point* p) { return mbedtls_mpi_sub_mpi(&p->Y, &group.P, &p->Y) == 0; }
    // matter_drbg_random supplies the randomness mbedtls uses for blinding. A result at infinity
    // counts as failure.
    bool mul(mbedtls_ecp_point* r, const mbedtls_mpi& k, const mbedtls_ecp_point& p) {
        return mbedtls_ecp_mul(&group, r, &k, &p, matter_drbg_random, nullptr) == 0 &&
               mbedtls_ecp_is_zero(r) == 0;
    }
    // A scalar in [1, n-1].
    bool read_scalar(const std::uint8_t* in, mbedtls_mpi* k) {
        // Reads kMatterSpake2pScalarLength bytes big-endian, then rejects 0 and anything from n
        // up; respond relies on this to redraw y.
        return mbedtls_mpi_read_binary(k, in, kMatterSpake2pScalarLength) == 0 &&
               mbedtls_mpi_cmp_int(k, 1) >= 0 && mbedtls_mpi_cmp_mpi(k, &group.N) < 0;
    }

    mbedtls_ecp_group group;
    // l is the registered point L, x the prover's share, y_share ours, and z and v the shared
    // points. t and tmp hold intermediates, and one stays 1 for add.
    mbedtls_ecp_point m, n, l, x, y_share, t, z, v, tmp;
    mbedtls_mpi w0, y, one;
    bool ok = false;
};

// TT's pieces: each preceded by its length as 8 bytes little-endian.
void transcript_add(MatterSha256Stream& tt, const std::uint8_t* data, std::size_t length) {
    // For example, length 6 gives the prefix 06 00 00 00 00 00 00 00. A zero-length piece adds
    // only the prefix, so a null pointer with length 0 is never read.
    std::uint8_t prefix[8];
    for (int i = 0; i < 8; i++)
        prefix[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    tt.update(prefix, sizeof prefix);
    if (length > 0) tt.update(data, length);
}

// w mod n for a 40-byte big-endian w.
bool reduce(const mbedtls_mpi& order, const std::uint8_t* ws, std::uint8_t out[kMatterSpake2pScalarLength]) {
    // The bytes beyond the scalar's width keep the reduced value close to uniform. write_binary
    // left-pads results shorter than the output with zeros.
    mbedtls_mpi w, r;
    mbedtls_mpi_init(&w);
    mbedtls_mpi_init(&r);
    bool ok = mbedtls_mpi_read_binary(&w, ws, kMatterSpake2pWsLength) == 0 &&
              mbedtls_mpi_mod_mpi(&r, &w, &order) == 0 &&
              mbedtls_mpi_write_binary(&r, out, kMatterSpake2pScalarLength) == 0;
    mbedtls_mpi_free(&w);
    mbedtls_mpi_free(&r);
    return ok;
}

}  // namespace

bool matter_spake2p_compute_w0_w1(std::uint32_t passcode, const std::uint8_t* salt, std::size_t salt_length,
                                  std::uint32_t iterations, std::uint8_t w0[kMatterSpake2pScalarLength],
                                  std::uint8_t w1[kMatterSpake2pScalarLength]) {
    std::uint8_t password[4];
    // The passcode goes in as 4 bytes little-endian: 20202021 is 0x01344225, giving 25 42 34 01.
    for (int i = 0; i < 4; i++) password[i] = static_cast<std::uint8_t>(passcode >> (8 * i));
    std::uint8_t ws[2 * kMatterSpake2pWsLength];
    mbedtls_ecp_group group;
    mbedtls_ecp_group_init(&group);
    // PBKDF2 fills w0s and then w1s, each kMatterSpake2pWsLength bytes, and the group is loaded
    // only to get n. The chain stops at the first failure, and both buffers are wiped either way.
    bool ok = matter_pbkdf2_sha256(password, sizeof password, salt, salt_length, iterations, ws, sizeof ws) &&
              mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 && reduce(group.N, ws, w0) &&
              reduce(group.N, ws + kMatterSpake2pWsLength, w1);
    mbedtls_ecp_group_free(&group);
    matter_wipe(ws, sizeof ws);
    matter_wipe(password, sizeof password);
    return ok;
}

bool matter_spake2p_compute_verifier(std::uint32_t passcode, const std::uint8_t* salt,
                                     std::size_t salt_length, std::uint32_t iterations,
                                     std::uint8_t verifier[kMatterSpake2pVerifierLength]) {
    std::uint8_t w1[kMatterSpake2pScalarLength];
    // The verifier is w0 followed by L = w1·G, so w0 is written straight into its first
    // kMatterSpake2pScalarLength bytes.
    bool ok = matter_spake2p_compute_w0_w1(passcode, salt, salt_length, iterations, verifier, w1);
    if (ok) {
        Arithmetic a;
        mbedtls_mpi k;
        mbedtls_mpi_init(&k);
        ok = a.ok && mbedtls_mpi_read_binary(&k, w1, sizeof w1) == 0 &&
             mbedtls_ecp_mul(&a.group, &a.l, &k, &a.group.G, matter_drbg_random, nullptr) == 0 &&
             a.write(a.l, verifier + kMatterSpake2pScalarLength);
        mbedtls_mpi_free(&k);
    }
    matter_wipe(w1, sizeof w1);
    return ok;
}

MatterSpake2pVerifier::~MatterSpake2pVerifier() {
    clear();
}

// Wipes the secrets, drops the borrowed pointers and returns to kIdle. begin, a failed
// respond_with_scalar, a failed confirm and the destructor all come through here.
void MatterSpake2pVerifier::clear() {
    matter_wipe(m_w0, sizeof m_w0);
    matter_wipe(m_ke, sizeof m_ke);
    matter_wipe(m_expected_confirmation, sizeof m_expected_confirmation);
    m_context = m_prover_identity = m_verifier_identity = nullptr;
    m_context_length = m_prover_identity_length = m_verifier_identity_length = 0;
    m_state = State::kIdle;
}

bool MatterSpake2pVerifier::begin(const std::uint8_t* context, std::size_t context_length,
                                  const std::uint8_t* prover_identity, std::size_t prover_identity_length,
                                  const std::uint8_t* verifier_identity, std::size_t verifier_identity_length,
                                  const std::uint8_t verifier[kMatterSpake2pVerifierLength]) {
    // Restarts from kIdle, so begin may be called again at any point. It returns true because w0
    // and L are checked only when respond_with_scalar reads them.
    clear();
    // Context and identities are kept as pointers, not copies, so their buffers must stay valid
    // through the respond call.
    m_context = context;
    m_context_length = context_length;
    m_prover_identity = prover_identity;
    m_prover_identity_length = prover_identity_length;
    m_verifier_identity = verifier_identity;
    m_verifier_identity_length = verifier_identity_length;
    std::memcpy(m_w0, verifier, sizeof m_w0);
    std::memcpy(l_, verifier + kMatterSpake2pScalarLength, sizeof l_);
    m_state = State::kStarted;
    return true;
}

bool MatterSpake2pVerifier::respond(const std::uint8_t x_share[kMatterSpake2pPointLength],
                                    std::uint8_t y_share[kMatterSpake2pPointLength],
                                    std::uint8_t confirmation[kMatterSpake2pConfirmationLength]) {
    // This Arithmetic only supplies ok and n for the range check; respond_with_scalar builds its
    // own and reads y again.
    Arithmetic a;
    std::uint8_t y[kMatterSpake2pScalarLength];
    bool ok = false;
    // Drawn as 32 bytes and retried out of range, so y is uniform in [1, n-1].
    for (int attempt = 0; attempt < 16 && !ok; attempt++) {
        // A DRBG error also uses up an attempt. After 16 misses, respond returns false without
        // calling respond_with_scalar, so the state is left unchanged.
        ok = a.ok && chip::Crypto::DRBG_get_bytes(y, sizeof y) == MatterErrorOk && a.read_scalar(y, &a.y);
    }
    ok = ok && respond_with_scalar(y, x_share, y_share, confirmation);
    matter_wipe(y, sizeof y);
    return ok;
}

bool MatterSpake2pVerifier::respond_with_scalar(const std::uint8_t y[kMatterSpake2pScalarLength],
                                                const std::uint8_t x_share[kMatterSpake2pPointLength],
                                                std::uint8_t y_share[kMatterSpake2pPointLength],
                                                std::uint8_t confirmation[kMatterSpake2pConfirmationLength]) {
    // Runs at most once after begin, since the state then moves to kResponded or back to kIdle.
    if (m_state != State::kStarted) return false;
    Arithmetic a;
    // z and v hold the encodings of Z and V for the transcript and are wiped on every path.
    std::uint8_t z[kMatterSpake2pPointLength];
    std::uint8_t v[kMatterSpake2pPointLength];
    // Y = y·G + w0·N;  Z = y·(X − w0·M);  V = y·L (the cofactor of P-256 is 1).
    bool ok = a.ok && a.read_scalar(y, &a.y) && a.read_scalar(m_w0, &a.w0) && a.read(x_share, &a.x) &&
              a.read(l_, &a.l) && a.mul(&a.t, a.y, a.group.G) && a.mul(&a.tmp, a.w0, a.n) &&
              a.add(&a.y_share, a.t, a.tmp) && a.write(a.y_share, y_share) && a.mul(&a.tmp, a.w0, a.m) &&
              a.negate(&a.tmp) && a.add(&a.t, a.x, a.tmp) && a.mul(&a.z, a.y, a.t) && a.mul(&a.v, a.y, a.l) &&
              a.write(a.z, z) && a.write(a.v, v);
    // The pieces go in a fixed order (context, identities, M, N, X, Y, Z, V, w0), and the prover
    // must hash the same order to reach the same keys.
    if (ok) {
        MatterSha256Stream tt;
        transcript_add(tt, m_context, m_context_length);
        transcript_add(tt, m_prover_identity, m_prover_identity_length);
        transcript_add(tt, m_verifier_identity, m_verifier_identity_length);
        transcript_add(tt, kPointM, sizeof kPointM);
        transcript_add(tt, kPointN, sizeof kPointN);
        transcript_add(tt, x_share, kMatterSpake2pPointLength);
        transcript_add(tt, y_share, kMatterSpake2pPointLength);
        transcript_add(tt, z, sizeof z);
        transcript_add(tt, v, sizeof v);
        transcript_add(tt, m_w0, sizeof m_w0);
        std::uint8_t ka_ke[kMatterSha256Length];
        // The 32-byte digest splits into Ka, its first 16 bytes, and Ke, its last 16.
        tt.digest(ka_ke);
        std::uint8_t kca_kcb[32];
        // HKDF without salt stretches Ka into KcA (first 16 bytes) and KcB (last 16). cB =
        // HMAC(KcB, X) goes back to the prover, while cA = HMAC(KcA, Y) is stored for confirm.
        ok = matter_hkdf_sha256(nullptr, 0, ka_ke, 16,
                                reinterpret_cast<const std::uint8_t*>(kConfirmationKeysInfo),
                                sizeof kConfirmationKeysInfo - 1, kca_kcb, sizeof kca_kcb) &&
             matter_hmac_sha256(kca_kcb + 16, 16, x_share, kMatterSpake2pPointLength, confirmation) &&
             matter_hmac_sha256(kca_kcb, 16, y_share, kMatterSpake2pPointLength, m_expected_confirmation);
        // Ke is copied even if a key step failed; on that path clear below wipes it.
        std::memcpy(m_ke, ka_ke + 16, sizeof m_ke);
        matter_wipe(ka_ke, sizeof ka_ke);
        matter_wipe(kca_kcb, sizeof kca_kcb);
    }
    matter_wipe(z, sizeof z);
    matter_wipe(v, sizeof v);
    // Zeroes the secret scalars before the Arithmetic destructor frees them.
    mbedtls_mpi_lset(&a.y, 0);
    mbedtls_mpi_lset(&a.w0, 0);
    // The context and identities are no longer needed; the caller may reuse their buffers.
    m_context = m_prover_identity = m_verifier_identity = nullptr;
    if (!ok) {
        // A failure ends the run: secrets are wiped, the state returns to kIdle, and begin is
        // needed again.
        clear();
        return false;
    }
    m_state = State::kResponded;
    return true;
}

bool MatterSpake2pVerifier::confirm(const std::uint8_t confirmation[kMatterSpake2pConfirmationLength]) {
    // Only kResponded reaches the comparison, so each run is checked at most once.
    if (m_state != State::kResponded) return false;
    if (!matter_equal_secret(confirmation, m_expected_confirmation, kMatterSpake2pConfirmationLength)) {
        // A mismatch clears the run, so a retry fails the state check and m_ke is gone.
        clear();
        return false;
    }
    // kConfirmed keeps m_ke. The tests expect shared_key to be null after respond and non-null
    // from this state.
    m_state = State::kConfirmed;
    return true;
}
