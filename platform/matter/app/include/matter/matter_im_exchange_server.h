// The interaction model on the message layer: takes the exchanges a peer starts with an IM
// request on a secure session, gives the engine a channel per exchange with the subject its
// session authenticated, and opens exchanges for subscription reports. IM requests on an
// unsecured session are dropped: nothing of the data model is reachable without PASE or CASE.
#pragma once

#include <cstdint>

#include "matter/matter_exchange.h"
#include "matter/matter_interaction_model.h"
#include "matter/matter_operational_credentials_server.h"

class MatterImExchangeServer final : public MatterUnsolicitedHandler,
                                     public MatterExchangeDelegate,
                                     public MatterImHost,
                                     public MatterAttestationChallengeSource {
   public:
    MatterError init(MatterExchangeManager& manager, MatterInteractionModel& engine);
    void shutdown();

    // The fabric a commissioner on PASE acts for once AddNOC added it (0: none yet).
    void set_pase_fabric_index(std::uint8_t fabric_index) { m_pase_fabric_index = fabric_index; }

    MatterExchangeDelegate* on_unsolicited(MatterExchange& exchange,
                                           const MatterPayloadHeader& header) override;
    void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                    std::span<const std::uint8_t> payload) override;
    void on_exchange_failed(MatterExchange& exchange, MatterError reason) override;
    MatterImChannel* open_channel(MatterSessionRef session) override;
    bool attestation_challenge(MatterSessionRef session, std::uint8_t challenge[16]) override;

   private:
    class Channel final : public MatterImChannel {
       public:
        MatterError send(std::uint8_t opcode, std::span<const std::uint8_t> payload) override;
        void expect_response(std::uint32_t timeout_ms) override;
        void close() override;
        const MatterImSubject& subject() const override { return m_subject; }
        MatterSessionRef session() const override { return m_exchange->session(); }

       private:
        friend class MatterImExchangeServer;
        MatterExchange* m_exchange = nullptr;
        MatterImSubject m_subject;
    };

    Channel* attach(MatterExchange& exchange);
    Channel* find(MatterExchange& exchange);

    MatterExchangeManager* m_manager = nullptr;
    MatterInteractionModel* m_engine = nullptr;
    std::uint8_t m_pase_fabric_index = 0;
    Channel m_channels[kMatterMaxExchanges];
};
