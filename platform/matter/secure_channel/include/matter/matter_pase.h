// PASE, the responder (device) side: passcode-authenticated session establishment over
// SPAKE2+ while the commissioning window is open. Sans-IO: the exchange layer feeds it the
// messages of a PASE exchange and sends what it answers; a finished handshake hands out the
// session's keys. One attempt at a time; the window closes after too many failed attempts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_crypto.h"
#include "matter/matter_secure_channel.h"
#include "matter/matter_spake2p.h"

inline constexpr std::size_t kMatterPaseRandomLength = 32;
inline constexpr std::size_t kMatterPaseSaltMinLength = 16;
inline constexpr std::size_t kMatterPaseSaltMaxLength = 32;
inline constexpr std::uint32_t kMatterPaseIterationsMin = 1000;
inline constexpr std::uint32_t kMatterPaseIterationsMax = 100000;
// Failed attempts after which the commissioning window closes.
inline constexpr std::uint32_t kMatterPaseMaxFailedAttempts = 20;
// What a second initiator is told to wait while an attempt runs; chosen as a few message
// round trips with retransmissions.
inline constexpr std::uint16_t kMatterPaseBusyWaitMs = 5000;

// The device's commissioning secrets as the commissionable-data provider gives them.
struct MatterPaseSetup {
    std::uint8_t verifier[kMatterSpake2pVerifierLength] = {};  // w0 || L
    std::uint8_t salt[kMatterPaseSaltMaxLength] = {};
    std::size_t salt_length = 0;
    std::uint32_t iterations = 0;
};

class MatterPaseResponder {
   public:
    MatterPaseResponder() = default;
    ~MatterPaseResponder();
    MatterPaseResponder(const MatterPaseResponder&) = delete;
    MatterPaseResponder& operator=(const MatterPaseResponder&) = delete;

    // Opens the window with these secrets and the parameters we announce; the count of
    // failed attempts starts again. Refuses a salt or iteration count out of range.
    MatterError open(const MatterPaseSetup& setup, const MatterSessionParameters& local_parameters);
    // Closes the window and drops an attempt in progress; the secrets are wiped.
    void close();

    bool is_open() const { return m_open; }
    bool in_progress() const { return m_step != Step::kIdle; }
    std::uint32_t failed_attempts() const { return m_failed_attempts; }
    // The initiator's reliable-messaging timing, for the handshake's own retransmissions
    // (valid while in_progress()).
    MatterMrpParameters peer_mrp() const { return matter_session_parameters_mrp(m_peer_parameters); }

    // One message of a PASE exchange. `out` says what to send and whether the handshake
    // ended. Requests while the window is closed, and a second initiator while an attempt
    // runs, are refused with a StatusReport.
    // `reserved_session_id` is the local id a PBKDFParamRequest's session will have (the
    // caller reserves it first, since the response announces it); the attempt keeps it when
    // in_progress() is true after the call, else the caller releases it. Later messages
    // ignore it.
    void on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                    std::uint16_t reserved_session_id, MatterSecureChannelOutput& out);
    // The exchange of the attempt in progress ended without an answer (timeout, closed):
    // the attempt failed.
    void abort();

   private:
    enum class Step { kIdle, kAwaitPake1, kAwaitPake3 };

    void on_pbkdf_param_request(std::span<const std::uint8_t> payload, std::uint16_t reserved_session_id,
                                MatterSecureChannelOutput& out);
    void on_pake1(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out);
    void on_pake3(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out);
    // Ends the attempt as failed: counts it, closes the window at the limit, answers
    // `status` (unless the peer itself reported the failure).
    void fail(MatterSecureChannelOutput& out, bool answer);
    void end_attempt();

    bool m_open = false;
    MatterPaseSetup m_setup;
    MatterSessionParameters m_local_parameters;
    std::uint32_t m_failed_attempts = 0;

    Step m_step = Step::kIdle;
    std::uint16_t m_local_session_id = 0;
    std::uint16_t m_peer_session_id = 0;
    MatterSessionParameters m_peer_parameters;
    std::uint8_t m_context[kMatterSha256Length] = {};
    MatterSpake2pVerifier m_spake;
};
