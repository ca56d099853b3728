// The secure channel on the message layer: takes the exchanges a commissioner starts with a
// PBKDFParamRequest, drives the PASE responder with their messages, sends what it answers,
// and turns a finished handshake into a secure session (or frees the session id it held).
#pragma once

#include <cstdint>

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

   protected:
    ~MatterSecureChannelListener() = default;
};

class MatterSecureChannelServer final : public MatterUnsolicitedHandler, public MatterExchangeDelegate {
   public:
    // `listener` may be null.
    MatterError init(MatterExchangeManager& manager, MatterPaseResponder& pase,
                     MatterSecureChannelListener* listener);
    void shutdown();

    MatterExchangeDelegate* on_unsolicited(MatterExchange& exchange,
                                           const MatterPayloadHeader& header) override;
    void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                    std::span<const std::uint8_t> payload) override;
    void on_exchange_failed(MatterExchange& exchange, MatterError reason) override;

   private:
    void end_attempt(bool release_session);

    MatterExchangeManager* m_manager = nullptr;
    MatterPaseResponder* m_pase = nullptr;
    MatterSecureChannelListener* m_listener = nullptr;
    MatterExchange* m_pase_exchange = nullptr;  // the exchange of the attempt in progress
    std::uint16_t m_pase_session_id = 0;        // the id that attempt holds
    MatterSecureChannelOutput m_out;            // one step's answer; wiped after use (keys)
};
