// CASE, the responder side: certificate-authenticated session establishment with a node of
// one of our fabrics (Sigma1 → Sigma2, Sigma3 → StatusReport). Sans-IO like PASE. Session
// resumption is not kept: a Sigma1 asking to resume gets a full Sigma2, which the protocol
// allows and initiators handle. One handshake at a time; a second initiator is told Busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_crypto.h"
#include "matter/matter_fabric_table.h"
#include "matter/matter_secure_channel.h"

// What a second initiator is told to wait; chosen like PASE's.
inline constexpr std::uint16_t kMatterCaseBusyWaitMs = 5000;
inline constexpr std::size_t kMatterCaseResumptionIdLength = 16;

class MatterCaseResponder {
   public:
    MatterCaseResponder(const MatterFabricTable& fabrics, const MatterSessionParameters& local_parameters)
        : m_fabrics(fabrics), m_local_parameters(local_parameters) {}
    ~MatterCaseResponder();
    MatterCaseResponder(const MatterCaseResponder&) = delete;
    MatterCaseResponder& operator=(const MatterCaseResponder&) = delete;

    // The time peer certificates are checked against, in seconds since 2000-01-01 (0 while
    // the node does not know the time, which skips that check).
    void set_current_time(std::uint32_t now) { m_now = now; }

    bool in_progress() const { return m_step != Step::kIdle; }
    // The initiator's reliable-messaging timing, for the handshake's own retransmissions
    // (valid while in_progress()).
    MatterMrpParameters peer_mrp() const { return matter_session_parameters_mrp(m_peer_parameters); }

    // As MatterPaseResponder::on_message, with Sigma1 taking `reserved_session_id`.
    void on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                    std::uint16_t reserved_session_id, MatterSecureChannelOutput& out);
    // The exchange ended before the handshake did.
    void abort() { end(); }

   private:
    enum class Step { kIdle, kAwaitSigma3 };

    void on_sigma1(std::span<const std::uint8_t> payload, std::uint16_t reserved_session_id,
                   MatterSecureChannelOutput& out);
    void on_sigma3(std::span<const std::uint8_t> payload, MatterSecureChannelOutput& out);
    void fail(MatterSecureChannelOutput& out, MatterSecureChannelStatus status);
    void end();

    const MatterFabricTable& m_fabrics;
    MatterSessionParameters m_local_parameters;
    std::uint32_t m_now = 0;

    Step m_step = Step::kIdle;
    std::uint8_t m_fabric_index = 0;
    std::uint16_t m_local_session_id = 0;
    std::uint16_t m_peer_session_id = 0;
    MatterSessionParameters m_peer_parameters;
    std::uint8_t m_shared_secret[kMatterP256SharedSecretLength] = {};  // secret
    std::uint8_t m_ipk[kMatterIpkLength] = {};                         // secret
    std::uint8_t m_initiator_ephemeral[kMatterP256PublicKeyLength] = {};
    std::uint8_t m_responder_ephemeral[kMatterP256PublicKeyLength] = {};
    MatterSha256Stream m_transcript;  // Sigma1 || Sigma2 || Sigma3
    // Room for a TBS or TBE structure: two certificates, a signature, keys and TLV heads.
    std::uint8_t m_scratch[2 * kMatterCertificateMaxTlvLength + 2 * kMatterP256PublicKeyLength + 32] = {};
};
