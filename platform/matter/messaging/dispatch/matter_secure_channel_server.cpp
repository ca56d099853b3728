/*
 * Routes the secure-channel handshakes of unsecured exchanges to the PASE or CASE responder.
 * on_unsolicited accepts exchanges opened by the two start opcodes. on_message then finds or
 * creates the attempt for each message, reserves a session id for a start, and steps the responder
 * into m_out. It sends the responder's answer, then activates the session, ends the attempt, or
 * keeps it waiting. m_attempts holds at most one exchange and reserved id per handshake, and
 * end_attempt gives the id back unless it became a live session. on_exchange_failed ends a silent
 * attempt the same way.
 */
#include "matter/matter_secure_channel_server.h"

#include <mbedtls/platform_util.h>

namespace {

// Indexed by Handshake: the opcode that may open an exchange of each kind, used both to register
// and to pick the handshake of a new exchange.
constexpr std::uint8_t kStartOpcodes[] = {MatterSecureChannelOpcodePbkdfParamRequest,
                                          MatterSecureChannelOpcodeCaseSigma1};

}  // namespace

MatterError MatterSecureChannelServer::init(MatterExchangeManager& manager, MatterPaseResponder& pase,
                                            MatterCaseResponder* case_responder,
                                            MatterSecureChannelListener* listener) {
    m_manager = &manager;
    m_pase = &pase;
    m_case = case_responder;
    m_listener = listener;
    // Forgets any attempt of an earlier run; the ids such attempts reserved are not released here.
    for (Attempt& attempt : m_attempts) attempt = {};
    // PASE is registered first; Sigma1 only when a CASE responder was given and the first
    // registration succeeded, and the first error is what init returns.
    MatterError error = manager.register_unsolicited_handler(MatterProtocolIdSecureChannel,
                                                             kStartOpcodes[HandshakePase], this);
    if (error == MatterErrorOk && m_case != nullptr)
        error = manager.register_unsolicited_handler(MatterProtocolIdSecureChannel,
                                                     kStartOpcodes[HandshakeCase], this);
    return error;
}

void MatterSecureChannelServer::shutdown() {
    if (m_manager == nullptr) return;
    for (std::uint8_t h = 0; h < HandshakeCount; h++) {
        m_manager->unregister_unsolicited_handler(MatterProtocolIdSecureChannel, kStartOpcodes[h]);
        // A running attempt is aborted in its responder, its reserved id released and its exchange
        // closed; the pointer is taken first because end_attempt clears the slot.
        if (MatterExchange* exchange = m_attempts[h].exchange) {
            abort(static_cast<Handshake>(h));
            end_attempt(static_cast<Handshake>(h), true);
            exchange->close();
        }
    }
    m_manager = nullptr;
}

MatterExchangeDelegate* MatterSecureChannelServer::on_unsolicited(MatterExchange&,
                                                                  const MatterPayloadHeader&) {
    // Every exchange opened with a registered opcode is taken; the checks on protocol, session
    // kind and turn happen in on_message.
    return this;
}

bool MatterSecureChannelServer::in_progress(Handshake handshake) const {
    // Only reached for CASE when m_case is set: on_message picks HandshakeCase only through a
    // recorded attempt or a Sigma1 with a CASE responder present.
    return handshake == HandshakePase ? m_pase->in_progress() : m_case->in_progress();
}

void MatterSecureChannelServer::step(Handshake handshake, std::uint8_t opcode,
                                     std::span<const std::uint8_t> payload,
                                     std::uint16_t reserved_session_id) {
    if (handshake == HandshakePase) {
        m_pase->on_message(opcode, payload, reserved_session_id, m_out);
    } else {
        m_case->on_message(opcode, payload, reserved_session_id, m_out);
    }
}

MatterMrpParameters MatterSecureChannelServer::peer_mrp(Handshake handshake) const {
    return handshake == HandshakePase ? m_pase->peer_mrp() : m_case->peer_mrp();
}

void MatterSecureChannelServer::abort(Handshake handshake) {
    if (handshake == HandshakePase) {
        m_pase->abort();
    } else {
        m_case->abort();
    }
}

void MatterSecureChannelServer::report_window(bool was_open) {
    // Fires only on the open-to-closed edge across one step, so each closing is reported once.
    if (was_open && !m_pase->is_open() && m_listener != nullptr) m_listener->on_pase_window_closed();
}

void MatterSecureChannelServer::end_attempt(Handshake handshake, bool release_session) {
    // release_session is false only when the id now belongs to an activated session.
    if (release_session) m_manager->release_secure_session(m_attempts[handshake].session_id);
    m_attempts[handshake] = {};
}

void MatterSecureChannelServer::on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                                           std::span<const std::uint8_t> payload) {
    // Handshakes run on unsecured sessions only.
    if (header.protocol_id != MatterProtocolIdSecureChannel ||
        exchange.session().kind != MatterSessionKindUnsecured) {
        exchange.close();
        return;
    }
    Handshake handshake = HandshakeCount;
    bool starts = false;
    // An exchange that already owns an attempt continues that handshake, whatever opcode its
    // message carries.
    for (std::uint8_t h = 0; h < HandshakeCount; h++) {
        if (m_attempts[h].exchange == &exchange) handshake = static_cast<Handshake>(h);
    }
    // A new exchange must carry a start opcode; a Sigma1 without a CASE responder leaves handshake
    // at HandshakeCount and is closed below.
    if (handshake == HandshakeCount) {
        starts = true;
        if (header.opcode == kStartOpcodes[HandshakePase]) handshake = HandshakePase;
        if (header.opcode == kStartOpcodes[HandshakeCase] && m_case != nullptr) handshake = HandshakeCase;
    }
    if (handshake == HandshakeCount || (starts && header.opcode != kStartOpcodes[handshake])) {
        exchange.close();  // a message out of turn on an exchange that holds no attempt
        return;
    }

    m_out.clear();
    // Taken before the step so report_window can tell whether this message closed the window.
    const bool window_was_open = m_pase->is_open();
    std::uint16_t reserved = 0;
    // Only a start reserves an id; later steps of an attempt pass 0 as reserved.
    if (starts && m_manager->reserve_secure_session(reserved) != MatterErrorOk) {
        // No room for another session: the initiator may come back later.
        matter_secure_channel_output_busy(m_out, kMatterPaseBusyWaitMs);
    } else {
        const bool had_attempt = in_progress(handshake);
        step(handshake, header.opcode, payload, reserved);
        if (starts) {
            // The new exchange takes the slot only if this step moved the responder from idle to
            // running; if another attempt was already running, or the responder refused, the
            // reserved id goes back at once.
            if (!had_attempt && in_progress(handshake)) {
                m_attempts[handshake] = {&exchange, reserved};
                // Our answers are retransmitted at the pace the initiator asked for.
                m_manager->set_peer_mrp(exchange.session(), peer_mrp(handshake));
            } else {
                m_manager->release_secure_session(reserved);
            }
        }
    }

    // False for a busy or refused start, whose exchange is then closed right after its answer is
    // sent.
    const bool ours = m_attempts[handshake].exchange == &exchange;
    // A send error is ignored: the outcome handled below does not depend on it.
    if (m_out.has_message) (void)exchange.send(MatterProtocolIdSecureChannel, m_out.opcode, m_out.message());
    if (m_out.established && ours) {
        // The copy gets the peer address of the exchange's session and is wiped as soon as
        // activation has used it.
        MatterSecureSessionParams params = m_out.session;
        params.peer_address = *m_manager->peer_address(exchange.session());
        MatterSessionRef session = {};
        const MatterError error = m_manager->activate_secure_session(m_out.local_session_id, params, session);
        mbedtls_platform_zeroize(&params, sizeof params);
        // On success the reserved id now names the live session, so only a failed activation
        // releases it.
        end_attempt(handshake, error != MatterErrorOk);
        exchange.close();
        // m_out.session.type is still readable here; m_out is wiped only at the end.
        if (error == MatterErrorOk && m_listener != nullptr)
            m_listener->on_secure_session_established(session, m_out.session.type);
    } else if (m_out.failed || !ours) {
        // A failed step or a start that got no slot ends here; only an owned attempt has an id to
        // release.
        if (ours) end_attempt(handshake, true);
        exchange.close();
    } else {
        // The attempt goes on; an initiator silent past this timeout ends it through
        // on_exchange_failed.
        exchange.set_response_timeout(kMatterSecureChannelStepTimeoutMs);
    }
    // Wiped on every path, so key material from the step does not stay in the member between
    // messages.
    mbedtls_platform_zeroize(&m_out, sizeof m_out);
    report_window(window_was_open);
}

void MatterSecureChannelServer::on_exchange_failed(MatterExchange& exchange, MatterError) {
    for (std::uint8_t h = 0; h < HandshakeCount; h++) {
        if (m_attempts[h].exchange != &exchange) continue;
        // The initiator went silent (or never heard us): the attempt fails and frees its window.
        const bool window_was_open = m_pase->is_open();
        // The exchange is left to the manager; aborting may count a failed PASE attempt and close
        // the window, hence the window check around it.
        abort(static_cast<Handshake>(h));
        report_window(window_was_open);
        end_attempt(static_cast<Handshake>(h), true);
    }
}
