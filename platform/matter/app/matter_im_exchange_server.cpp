/*
 * Connects the exchange manager's message layer to the interaction model engine through a fixed
 * pool of channels, with a channel for each exchange the engine is using. init registers this
 * object for each interaction model request opcode, so unsolicited requests reach on_unsolicited,
 * which binds the exchange to a free channel only if it runs on a secure session, taking the
 * access subject from that session. Messages on a bound exchange go to the engine by channel, and
 * failures or a stray protocol tell the engine before the channel is freed. The engine opens its
 * own exchanges through open_channel and answers through Channel; shutdown reverses init.
 */
#include "matter/matter_im_exchange_server.h"

#include <cstring>

namespace {

// The request opcodes this server answers; init registers a handler for each and shutdown
// unregisters the same set, so the two stay in step.
constexpr std::uint8_t kRequestOpcodes[] = {MatterImOpcodeReadRequest, MatterImOpcodeSubscribeRequest,
                                            MatterImOpcodeWriteRequest, MatterImOpcodeInvokeRequest,
                                            MatterImOpcodeTimedRequest};

}  // namespace

// Stops at the first registration that fails and returns its error.
MatterError MatterImExchangeServer::init(MatterExchangeManager& manager, MatterInteractionModel& engine) {
    m_manager = &manager;
    m_engine = &engine;
    // A null exchange pointer is what marks a channel as free for attach and keeps find from
    // matching it.
    for (Channel& c : m_channels) c.m_exchange = nullptr;
    for (std::uint8_t opcode : kRequestOpcodes) {
        const MatterError error =
            manager.register_unsolicited_handler(MatterProtocolIdInteractionModel, opcode, this);
        if (error != MatterErrorOk) return error;
    }
    return MatterErrorOk;
}

void MatterImExchangeServer::shutdown() {
    // A null manager means init never ran or shutdown already did, so a second shutdown does
    // nothing.
    if (m_manager == nullptr) return;
    for (std::uint8_t opcode : kRequestOpcodes)
        m_manager->unregister_unsolicited_handler(MatterProtocolIdInteractionModel, opcode);
    for (Channel& c : m_channels) {
        if (c.m_exchange == nullptr) continue;
        // The engine is told first so it can still find its interaction by this channel; close
        // then clears the channel and closes the exchange.
        m_engine->on_channel_failed(c);
        c.close();
    }
    m_manager = nullptr;
}

MatterImExchangeServer::Channel* MatterImExchangeServer::find(MatterExchange& exchange) {
    for (Channel& c : m_channels)
        if (c.m_exchange == &exchange) return &c;
    return nullptr;
}

// Returns null when the exchange's session is not a secure one or when every channel is taken;
// otherwise the first free channel gets the exchange and a freshly built subject.
MatterImExchangeServer::Channel* MatterImExchangeServer::attach(MatterExchange& exchange) {
    const MatterSecureSession* session = m_manager->secure_session(exchange.session());
    if (session == nullptr) return nullptr;
    for (Channel& c : m_channels) {
        if (c.m_exchange != nullptr) continue;
        c.m_exchange = &exchange;
        c.m_subject = {};
        // A PASE session carries no peer node, so only the auth mode is set and the fabric index
        // comes from m_pase_fabric_index rather than from the session.
        if (session->params.type == MatterSecureSessionTypePase) {
            c.m_subject.auth_mode = MatterAuthModePase;
            c.m_subject.fabric_index = m_pase_fabric_index;
        } else {
            c.m_subject.auth_mode = MatterAuthModeCase;
            c.m_subject.node_id = session->params.peer_node_id;
            c.m_subject.fabric_index = session->params.fabric_index;
            // All kMatterMaxCats entries are copied, unused ones included.
            for (std::size_t i = 0; i < kMatterMaxCats; i++)
                c.m_subject.cats[i] = session->params.peer_cats[i];
        }
        return &c;
    }
    return nullptr;
}

MatterExchangeDelegate* MatterImExchangeServer::on_unsolicited(MatterExchange& exchange,
                                                               const MatterPayloadHeader&) {
    // Only secure sessions carry the interaction model; the rest is acknowledged and dropped.
    return attach(exchange) != nullptr ? this : nullptr;
}

void MatterImExchangeServer::on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                                        std::span<const std::uint8_t> payload) {
    // A message on an exchange with no channel, or on another protocol, ends the exchange instead
    // of reaching the engine.
    Channel* channel = find(exchange);
    if (channel == nullptr || header.protocol_id != MatterProtocolIdInteractionModel) {
        if (channel != nullptr) {
            m_engine->on_channel_failed(*channel);
            // Cleared directly so the channel is free; the exchange is closed just once, below.
            channel->m_exchange = nullptr;
        }
        exchange.close();
        return;
    }
    m_engine->on_message(*channel, header.opcode, payload);
}

void MatterImExchangeServer::on_exchange_failed(MatterExchange& exchange, MatterError) {
    // The engine hears of the failure while the channel still points at the exchange, so its
    // lookup by channel succeeds.
    Channel* channel = find(exchange);
    if (channel == nullptr) return;
    m_engine->on_channel_failed(*channel);
    channel->m_exchange = nullptr;  // the exchange closes itself after this returns
}

// The engine's way to start its own exchange on a session; this object is the exchange's delegate,
// so replies arrive through on_message like those on peer-started exchanges.
MatterImChannel* MatterImExchangeServer::open_channel(MatterSessionRef session) {
    if (m_manager == nullptr) return nullptr;
    MatterExchange* exchange = m_manager->new_exchange(session, this);
    if (exchange == nullptr) return nullptr;
    Channel* channel = attach(*exchange);
    // No secure session or no free channel: the fresh exchange is closed and null returned.
    if (channel == nullptr) exchange->close();
    return channel;
}

bool MatterImExchangeServer::attestation_challenge(MatterSessionRef session, std::uint8_t challenge[16]) {
    // Fails when the server is shut down or the session is not a secure one.
    const MatterSecureSession* secure = m_manager != nullptr ? m_manager->secure_session(session) : nullptr;
    if (secure == nullptr) return false;
    std::memcpy(challenge, secure->params.keys.attestation_challenge,
                sizeof secure->params.keys.attestation_challenge);
    return true;
}

MatterError MatterImExchangeServer::Channel::send(std::uint8_t opcode,
                                                  std::span<const std::uint8_t> payload) {
    // Once the channel is closed, sending reports MatterErrorIncorrectState.
    if (m_exchange == nullptr) return MatterErrorIncorrectState;
    return m_exchange->send(MatterProtocolIdInteractionModel, opcode, payload);
}

void MatterImExchangeServer::Channel::expect_response(std::uint32_t timeout_ms) {
    if (m_exchange != nullptr) m_exchange->set_response_timeout(timeout_ms);
}

void MatterImExchangeServer::Channel::close() {
    // The pointer is cleared before exchange->close() runs, so the channel is already free by then
    // and a second close does nothing.
    if (m_exchange == nullptr) return;
    MatterExchange* exchange = m_exchange;
    m_exchange = nullptr;
    exchange->close();
}
