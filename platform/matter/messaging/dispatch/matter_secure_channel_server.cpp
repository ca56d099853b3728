#include "matter/matter_secure_channel_server.h"

#include <mbedtls/platform_util.h>

MatterError MatterSecureChannelServer::init(MatterExchangeManager& manager, MatterPaseResponder& pase,
                                            MatterSecureChannelListener* listener) {
    m_manager = &manager;
    m_pase = &pase;
    m_listener = listener;
    m_pase_exchange = nullptr;
    return manager.register_unsolicited_handler(MatterProtocolIdSecureChannel,
                                                MatterSecureChannelOpcodePbkdfParamRequest, this);
}

void MatterSecureChannelServer::shutdown() {
    if (m_manager == nullptr) return;
    m_manager->unregister_unsolicited_handler(MatterProtocolIdSecureChannel,
                                              MatterSecureChannelOpcodePbkdfParamRequest);
    if (m_pase_exchange != nullptr) {
        MatterExchange* exchange = m_pase_exchange;
        m_pase->abort();
        end_attempt(true);
        exchange->close();
    }
    m_manager = nullptr;
}

MatterExchangeDelegate* MatterSecureChannelServer::on_unsolicited(MatterExchange&,
                                                                  const MatterPayloadHeader&) {
    return this;
}

void MatterSecureChannelServer::end_attempt(bool release_session) {
    if (release_session) m_manager->release_secure_session(m_pase_session_id);
    m_pase_exchange = nullptr;
    m_pase_session_id = 0;
}

void MatterSecureChannelServer::on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                                           std::span<const std::uint8_t> payload) {
    // PASE runs on unsecured sessions only.
    if (header.protocol_id != MatterProtocolIdSecureChannel ||
        exchange.session().kind != MatterSessionKindUnsecured) {
        exchange.close();
        return;
    }
    const bool starts = header.opcode == MatterSecureChannelOpcodePbkdfParamRequest;
    if (!starts && &exchange != m_pase_exchange) {
        exchange.close();  // a message out of turn on an exchange that holds no attempt
        return;
    }
    m_out.clear();
    std::uint16_t reserved = 0;
    if (starts && m_manager->reserve_secure_session(reserved) != MatterErrorOk) {
        // No room for another session: the initiator may come back later.
        matter_secure_channel_output_busy(m_out, kMatterPaseBusyWaitMs);
        reserved = 0;
    } else {
        const bool had_attempt = m_pase->in_progress();
        m_pase->on_message(header.opcode, payload, reserved, m_out);
        if (starts) {
            if (!had_attempt && m_pase->in_progress()) {
                m_pase_exchange = &exchange;
                m_pase_session_id = reserved;
            } else {
                m_manager->release_secure_session(reserved);
            }
        }
    }

    if (m_out.has_message) (void)exchange.send(MatterProtocolIdSecureChannel, m_out.opcode, m_out.message());
    if (m_out.established) {
        MatterSecureSessionParams params = m_out.session;
        params.peer_address = *m_manager->peer_address(exchange.session());
        MatterSessionRef session = {};
        const MatterError error = m_manager->activate_secure_session(m_out.local_session_id, params, session);
        mbedtls_platform_zeroize(&params, sizeof params);
        end_attempt(error != MatterErrorOk);
        exchange.close();
        if (error == MatterErrorOk && m_listener != nullptr)
            m_listener->on_secure_session_established(session, m_out.session.type);
    } else if (m_out.failed || &exchange != m_pase_exchange) {
        if (&exchange == m_pase_exchange) end_attempt(true);
        exchange.close();
    } else {
        exchange.set_response_timeout(kMatterSecureChannelStepTimeoutMs);
    }
    mbedtls_platform_zeroize(&m_out, sizeof m_out);
}

void MatterSecureChannelServer::on_exchange_failed(MatterExchange& exchange, MatterError) {
    if (&exchange != m_pase_exchange) return;
    // The initiator went silent (or never heard us): the attempt fails and frees the window.
    m_pase->abort();
    end_attempt(true);
}
