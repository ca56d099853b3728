// SPAKE2+ over P-256 with SHA-256, HKDF and HMAC, the verifier's (device's) side, with the
// key schedule Matter uses (that of the SPAKE2+ draft-01: Ka || Ke = Hash(TT), confirmation
// keys from Ka), and the verifier (w0, L) made from a passcode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_p256.h"

inline constexpr std::size_t kMatterSpake2pScalarLength = 32;
inline constexpr std::size_t kMatterSpake2pPointLength = kMatterP256PublicKeyLength;
inline constexpr std::size_t kMatterSpake2pConfirmationLength = 32;
inline constexpr std::size_t kMatterSpake2pSharedKeyLength = 16;
// The stored verifier: w0 (32 bytes) followed by L (65 bytes).
inline constexpr std::size_t kMatterSpake2pVerifierLength =
    kMatterSpake2pScalarLength + kMatterSpake2pPointLength;
// PBKDF2 output split into w0s and w1s, 40 bytes each, reduced modulo the group order.
inline constexpr std::size_t kMatterSpake2pWsLength = 40;

// w0 and w1 from a passcode (its four bytes little-endian as the password).
bool matter_spake2p_compute_w0_w1(std::uint32_t passcode, const std::uint8_t* salt, std::size_t salt_length,
                                  std::uint32_t iterations, std::uint8_t w0[kMatterSpake2pScalarLength],
                                  std::uint8_t w1[kMatterSpake2pScalarLength]);
// The verifier w0 || L with L = w1·G.
bool matter_spake2p_compute_verifier(std::uint32_t passcode, const std::uint8_t* salt,
                                     std::size_t salt_length, std::uint32_t iterations,
                                     std::uint8_t verifier[kMatterSpake2pVerifierLength]);

// One run of the protocol. Not copyable: it holds secrets, wiped when it ends.
class MatterSpake2pVerifier {
   public:
    MatterSpake2pVerifier() = default;
    ~MatterSpake2pVerifier();
    MatterSpake2pVerifier(const MatterSpake2pVerifier&) = delete;
    MatterSpake2pVerifier& operator=(const MatterSpake2pVerifier&) = delete;

    // Context and identities enter the transcript as given (Matter: the context hash,
    // both identities empty). The identities are kept by reference until `respond`.
    bool begin(const std::uint8_t* context, std::size_t context_length, const std::uint8_t* prover_identity,
               std::size_t prover_identity_length, const std::uint8_t* verifier_identity,
               std::size_t verifier_identity_length,
               const std::uint8_t verifier[kMatterSpake2pVerifierLength]);

    // From the prover's share X: our share Y (with a fresh y) and our confirmation cB.
    bool respond(const std::uint8_t x_share[kMatterSpake2pPointLength],
                 std::uint8_t y_share[kMatterSpake2pPointLength],
                 std::uint8_t confirmation[kMatterSpake2pConfirmationLength]);
    // The same with a given y, for known-answer tests.
    bool respond_with_scalar(const std::uint8_t y[kMatterSpake2pScalarLength],
                             const std::uint8_t x_share[kMatterSpake2pPointLength],
                             std::uint8_t y_share[kMatterSpake2pPointLength],
                             std::uint8_t confirmation[kMatterSpake2pConfirmationLength]);

    // Checks the prover's confirmation cA. Only after it succeeds is the shared key valid.
    bool confirm(const std::uint8_t confirmation[kMatterSpake2pConfirmationLength]);

    // Ke, once confirmed; null before.
    const std::uint8_t* shared_key() const { return m_state == State::kConfirmed ? m_ke : nullptr; }

    void clear();

   private:
    enum class State { kIdle, kStarted, kResponded, kConfirmed };

    State m_state = State::kIdle;
    const std::uint8_t* m_context = nullptr;
    std::size_t m_context_length = 0;
    const std::uint8_t* m_prover_identity = nullptr;
    std::size_t m_prover_identity_length = 0;
    const std::uint8_t* m_verifier_identity = nullptr;
    std::size_t m_verifier_identity_length = 0;
    std::uint8_t m_w0[kMatterSpake2pScalarLength] = {};
    std::uint8_t l_[kMatterSpake2pPointLength] = {};
    std::uint8_t m_ke[kMatterSpake2pSharedKeyLength] = {};
    std::uint8_t m_expected_confirmation[kMatterSpake2pConfirmationLength] = {};
};
