// SPAKE2+ over P-256 with SHA-256, HKDF and HMAC, the verifier's (device's) side, with the
// key schedule Matter uses (that of the SPAKE2+ draft-01: Ka || Ke = Hash(TT), confirmation
// keys from Ka), and the verifier (w0, L) made from a passcode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/crypto/p256.h"

namespace matter::crypto {

inline constexpr std::size_t kSpake2pScalarLength = 32;
inline constexpr std::size_t kSpake2pPointLength = kP256PublicKeyLength;
inline constexpr std::size_t kSpake2pConfirmationLength = 32;
inline constexpr std::size_t kSpake2pSharedKeyLength = 16;
// The stored verifier: w0 (32 bytes) followed by L (65 bytes).
inline constexpr std::size_t kSpake2pVerifierLength = kSpake2pScalarLength + kSpake2pPointLength;
// PBKDF2 output split into w0s and w1s, 40 bytes each, reduced modulo the group order.
inline constexpr std::size_t kSpake2pWsLength = 40;

// w0 and w1 from a passcode (its four bytes little-endian as the password).
bool spake2p_compute_w0_w1(std::uint32_t passcode, const std::uint8_t* salt, std::size_t salt_length,
                           std::uint32_t iterations, std::uint8_t w0[kSpake2pScalarLength],
                           std::uint8_t w1[kSpake2pScalarLength]);
// The verifier w0 || L with L = w1·G.
bool spake2p_compute_verifier(std::uint32_t passcode, const std::uint8_t* salt, std::size_t salt_length,
                              std::uint32_t iterations, std::uint8_t verifier[kSpake2pVerifierLength]);

// One run of the protocol. Not copyable: it holds secrets, wiped when it ends.
class Spake2pVerifier {
   public:
    Spake2pVerifier() = default;
    ~Spake2pVerifier();
    Spake2pVerifier(const Spake2pVerifier&) = delete;
    Spake2pVerifier& operator=(const Spake2pVerifier&) = delete;

    // Context and identities enter the transcript as given (Matter: the context hash,
    // both identities empty). The identities are kept by reference until `respond`.
    bool begin(const std::uint8_t* context, std::size_t context_length, const std::uint8_t* prover_identity,
               std::size_t prover_identity_length, const std::uint8_t* verifier_identity,
               std::size_t verifier_identity_length, const std::uint8_t verifier[kSpake2pVerifierLength]);

    // From the prover's share X: our share Y (with a fresh y) and our confirmation cB.
    bool respond(const std::uint8_t x_share[kSpake2pPointLength], std::uint8_t y_share[kSpake2pPointLength],
                 std::uint8_t confirmation[kSpake2pConfirmationLength]);
    // The same with a given y, for known-answer tests.
    bool respond_with_scalar(const std::uint8_t y[kSpake2pScalarLength],
                             const std::uint8_t x_share[kSpake2pPointLength],
                             std::uint8_t y_share[kSpake2pPointLength],
                             std::uint8_t confirmation[kSpake2pConfirmationLength]);

    // Checks the prover's confirmation cA. Only after it succeeds is the shared key valid.
    bool confirm(const std::uint8_t confirmation[kSpake2pConfirmationLength]);

    // Ke, once confirmed; null before.
    const std::uint8_t* shared_key() const { return state_ == State::kConfirmed ? ke_ : nullptr; }

    void clear();

   private:
    enum class State { kIdle, kStarted, kResponded, kConfirmed };

    State state_ = State::kIdle;
    const std::uint8_t* context_ = nullptr;
    std::size_t context_length_ = 0;
    const std::uint8_t* prover_identity_ = nullptr;
    std::size_t prover_identity_length_ = 0;
    const std::uint8_t* verifier_identity_ = nullptr;
    std::size_t verifier_identity_length_ = 0;
    std::uint8_t w0_[kSpake2pScalarLength] = {};
    std::uint8_t l_[kSpake2pPointLength] = {};
    std::uint8_t ke_[kSpake2pSharedKeyLength] = {};
    std::uint8_t expected_confirmation_[kSpake2pConfirmationLength] = {};
};

}  // namespace matter::crypto
