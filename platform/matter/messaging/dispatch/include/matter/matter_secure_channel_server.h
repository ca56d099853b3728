// The secure channel on the message layer: takes the exchanges a peer starts with a
// PBKDFParamRequest (PASE) or a Sigma1 (CASE), drives the matching sans-IO responder with
// their messages, sends what it answers, and turns a finished handshake into a secure
// session (or frees the session id the attempt held).
#pragma once

#include <cstdint>

#include "matter/matter_case.h"
#include "matter/matter_exchange.h"
#include "matter/matter_pase.h"
#include "matter/matter_secure_channel.h"

// How long an attempt waits for the initiator's next message, chosen: generous for a
// commissioner computing SPAKE2+ on a phone, short enough that a vanished one does not
// keep the window busy for long.
inline constexpr std::uint32_t kMatterSecureChannelStepTimeoutMs = 30000;

class MatterSecureChannelListener {
   public:
    // A new secure session is ready for use.
    virtual void on_secure_session_established(MatterSessionRef session, MatterSecureSessionType type) = 0;
    // PASE closed the commissioning window after too many failed attempts: whoever opened it
    // stops announcing it.
    virtual void on_pase_window_closed() {}

   protected:
    ~MatterSecureChannelListener() = default;
};

class MatterSecureChannelServer final : public MatterUnsolicitedHandler, public MatterExchangeDelegate {
   public:
    // `case_responder` and `listener` may be null (no operational sessions yet, nobody to tell).
    MatterError init(MatterExchangeManager& manager, MatterPaseResponder& pase,
                     MatterCaseResponder* case_responder, MatterSecureChannelListener* listener);
    void shutdown();

    MatterExchangeDelegate* on_unsolicited(MatterExchange& exchange,
                                           const MatterPayloadHeader& header) override;
    void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                    std::span<const std::uint8_t> payload) override;
    void on_exchange_failed(MatterExchange& exchange, MatterError reason) override;

   private:
    enum Handshake : std::uint8_t { HandshakePase, HandshakeCase, HandshakeCount };
    struct Attempt {
        MatterExchange* exchange;  // the exchange of the attempt in progress
        std::uint16_t session_id;  // the id that attempt holds
    };

    bool in_progress(Handshake handshake) const;
    MatterMrpParameters peer_mrp(Handshake handshake) const;
    void step(Handshake handshake, std::uint8_t opcode, std::span<const std::uint8_t> payload,
              std::uint16_t reserved_session_id);
    void abort(Handshake handshake);
    void end_attempt(Handshake handshake, bool release_session);
    // Tells the listener when the step just taken closed PASE's window.
    void report_window(bool was_open);

    MatterExchangeManager* m_manager = nullptr;
    MatterPaseResponder* m_pase = nullptr;
    MatterCaseResponder* m_case = nullptr;
    MatterSecureChannelListener* m_listener = nullptr;
    Attempt m_attempts[HandshakeCount] = {};
    MatterSecureChannelOutput m_out;  // one step's answer; wiped after use (keys)
};
