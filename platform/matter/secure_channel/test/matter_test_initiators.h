// The initiator's side of PASE and CASE, written for tests from the primitives and mbedTLS's
// curve arithmetic, independently of the responders' own SPAKE2+ and CASE code.
#pragma once

#include <mbedtls/ecp.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "matter/matter_p256.h"

using MatterTestBytes = std::vector<std::uint8_t>;

// The members of a TLV structure by context tag, as raw byte strings or numbers.
struct MatterTestMembers {
    explicit MatterTestMembers(const MatterTestBytes& payload);
    std::map<std::uint32_t, MatterTestBytes> bytes;
    std::map<std::uint32_t, std::uint64_t> numbers;
    std::vector<std::uint32_t> structures;
};

// The prover's side of SPAKE2+ with the Matter key schedule.
class MatterTestSpake2pProver {
   public:
    MatterTestSpake2pProver(std::uint32_t passcode, std::span<const std::uint8_t> salt, std::uint32_t iterations);
    ~MatterTestSpake2pProver();
    MatterTestSpake2pProver(const MatterTestSpake2pProver&) = delete;
    MatterTestSpake2pProver& operator=(const MatterTestSpake2pProver&) = delete;

    // X, from a fresh random x.
    MatterTestBytes share();
    // X from a given 32-byte x (a seeded test run picks its own).
    MatterTestBytes share(const MatterTestBytes& x);
    // From Pake2's Y: false when cB does not check out; else cA and the session key Ke.
    bool finish(const MatterTestBytes& context, const MatterTestBytes& y_share, const MatterTestBytes& cb);
    // I2R ‖ R2I ‖ AttestationChallenge from Ke.
    MatterTestBytes session_keys() const;

    MatterTestBytes ca, ke;

   private:
    MatterTestBytes g();
    mbedtls_ecp_point* point(const MatterTestBytes& in);
    MatterTestBytes out_of(const mbedtls_ecp_point& p);
    MatterTestBytes mul(const MatterTestBytes& k, const MatterTestBytes& p);
    MatterTestBytes mul(const MatterTestBytes& k, mbedtls_ecp_point* p);
    MatterTestBytes negate(const MatterTestBytes& p);
    MatterTestBytes add(const MatterTestBytes& a, const MatterTestBytes& b);

    mbedtls_ecp_group m_group;
    mbedtls_ecp_point m_points[4] = {};
    int m_next = 0;
    MatterTestBytes m_w0, m_w1, m_x, m_x_share;
};

// SHA-256("CHIP PAKE V1 Commissioning" ‖ PBKDFParamRequest ‖ PBKDFParamResponse).
MatterTestBytes matter_test_pase_context(const MatterTestBytes& request, const MatterTestBytes& response);

// A controller's side of CASE: fill in its credentials, then make Sigma1, check Sigma2 and
// make Sigma3; the session keys follow from the three.
struct MatterTestCaseInitiator {
    MatterTestBytes noc, icac, root_public_key, ipk;
    MatterP256Keypair key, ephemeral;
    std::uint16_t session_id = 0x4321;
    MatterTestBytes random = MatterTestBytes(32), sigma1, sigma2, shared, i2r, r2i, challenge;
    MatterTestBytes responder_noc;
    bool sigma2_ok = false;

    MatterTestBytes make_sigma1(std::uint64_t fabric_id, std::uint64_t node_id, bool with_resumption = false);
    // Checks Sigma2 as a controller would, then makes Sigma3. `swap_keys` signs the two
    // ephemeral keys in the wrong order; `tamper` alters the ciphertext.
    MatterTestBytes make_sigma3(const MatterTestBytes& received, bool swap_keys = false, bool tamper = false);

    static MatterTestBytes signed_data(const MatterTestBytes& noc, const MatterTestBytes& icac,
                                       const MatterTestBytes& sender, const MatterTestBytes& receiver);
};
