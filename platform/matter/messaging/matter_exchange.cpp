/*
 * Runs Matter exchanges over secure and unsecured sessions, and holds fixed tables of sessions,
 * exchanges, retransmissions and unsolicited handlers. Sending goes MatterExchange::send, then
 * send_on_exchange, then encode_and_send, which numbers, encodes, encrypts and hands the datagram
 * to the transport. A reliable message keeps its bytes in a retransmission slot until an
 * acknowledgement frees it. on_datagram decodes the header, resolves the session, checks the
 * peer's counter window, then delivers the message to an existing exchange or to a new one offered
 * to an unsolicited handler. One timer serves every deadline, and rearm_timer must follow each
 * change to them; init must run before anything else.
 */
#include "matter/matter_exchange.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "matter/matter_status_report.h"

namespace {

// Sentinel for "nothing to wait for": rearm_timer starts from it and cancels the timer if no
// deadline lowers it.
constexpr std::uint64_t kNoDeadline = UINT64_MAX;

}  // namespace

// ---- exchanges ------------------------------------------------------------------------

MatterError MatterExchange::send(std::uint16_t protocol_id, std::uint8_t opcode,
                                 std::span<const std::uint8_t> payload, MatterSendFlags flags) {
    // The exchange holds no sending logic of its own; its manager numbers, encodes and tracks the
    // message.
    return m_manager->send_on_exchange(*this, protocol_id, opcode, payload, flags);
}

void MatterExchange::set_response_timeout(std::uint32_t timeout_ms) {
    // Zero means no deadline, and rearm_timer and on_timer skip it. For example, at now = 1000 a
    // timeout of 5000 gives a deadline of 6000. Each message received on the exchange clears it
    // again.
    m_response_deadline_ms = timeout_ms == 0 ? 0 : m_manager->m_timers->now_ms() + timeout_ms;
    // The new deadline may come before the one the timer is armed for.
    m_manager->rearm_timer();
}

void MatterExchange::close() {
    // close_exchange first sends any acknowledgement still pending on the exchange.
    m_manager->close_exchange(*this);
}

// ---- set-up -----------------------------------------------------------------------------

MatterError MatterExchangeManager::init(MatterTransport& transport, MatterTimerService& timers,
                                        MatterRandomSource& random) {
    m_transport = &transport;
    m_timers = &timers;
    m_random = &random;
    // Every exchange slot starts out not in use.
    for (MatterExchange& exchange : m_exchanges) exchange = MatterExchange{};
    // Zeroing makes every slot Free, because MatterSecureSessionStateFree is the first enumerator
    // and so equals 0.
    std::memset(m_secure, 0, sizeof m_secure);
    std::memset(m_unsecured, 0, sizeof m_unsecured);
    std::memset(m_retransmissions, 0, sizeof m_retransmissions);
    std::memset(m_handlers, 0, sizeof m_handlers);
    for (MatterSessionListener*& listener : m_session_listeners) listener = nullptr;
    m_stats = {};
    // All unsecured sessions share this one send counter, which is allowed to wrap.
    MatterError error = matter_message_counter_init(m_unsecured_counter, random);
    if (error != MatterErrorOk) return error;
    std::uint8_t bytes[8];
    // The same eight bytes give the ephemeral node id, and their first four also seed the session
    // id and exchange id sequences.
    error = random.fill(bytes);
    if (error != MatterErrorOk) return error;
    std::memcpy(&m_ephemeral_node_id, bytes, sizeof m_ephemeral_node_id);
    // Little-endian assembly: bytes 0x34, 0x12 give 0x1234.
    m_next_session_id = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    m_next_exchange_id = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    return MatterErrorOk;
}

// Sessions are released first, so their exchanges fail with MatterErrorNotConnected and listeners
// hear of it. The exchanges still open after that, such as unsecured ones, are then closed. The
// timer is cancelled last because both steps may rearm it.
void MatterExchangeManager::shutdown() {
    for (MatterSecureSession& session : m_secure)
        if (session.state != MatterSecureSessionStateFree) release_secure_session(session.local_session_id);
    for (MatterExchange& exchange : m_exchanges)
        if (exchange.m_in_use) close_exchange(exchange);
    // The check on m_timers lets shutdown run even if init never ran.
    if (m_timers != nullptr) m_timers->cancel_timer(timer_callback, this);
    m_timer_armed = false;
}

// A failed random fill gives 0, which means no jitter: the backoff factor (1 + 0 × 0.25) is 1.
std::uint16_t MatterExchangeManager::random_u16() {
    std::uint8_t bytes[2] = {};
    if (m_random->fill(bytes) != MatterErrorOk) return 0;
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

MatterError MatterExchangeManager::register_unsolicited_handler(std::uint16_t protocol_id,
                                                                std::uint8_t opcode,
                                                                MatterUnsolicitedHandler* handler) {
    // The handler table is scanned in full first, so a taken (protocol, opcode) pair is refused
    // even when a free slot comes earlier in the table.
    if (handler == nullptr) return MatterErrorInvalidArgument;
    UnsolicitedHandler* free_slot = nullptr;
    for (UnsolicitedHandler& slot : m_handlers) {
        if (slot.handler != nullptr && slot.protocol_id == protocol_id && slot.opcode == opcode)
            return MatterErrorDuplicateKeyId;
        if (slot.handler == nullptr && free_slot == nullptr) free_slot = &slot;
    }
    // Every slot holds a handler, so the table is full.
    if (free_slot == nullptr) return MatterErrorNoMemory;
    *free_slot = {handler, protocol_id, opcode};
    return MatterErrorOk;
}

// Only the protocol and opcode are matched; the handler pointer is not compared.
void MatterExchangeManager::unregister_unsolicited_handler(std::uint16_t protocol_id, std::uint8_t opcode) {
    for (UnsolicitedHandler& slot : m_handlers)
        if (slot.handler != nullptr && slot.protocol_id == protocol_id && slot.opcode == opcode) slot = {};
}

// Duplicates are not checked: the same listener added twice fills two slots, and
// remove_session_listener clears both.
MatterError MatterExchangeManager::add_session_listener(MatterSessionListener* listener) {
    if (listener == nullptr) return MatterErrorInvalidArgument;
    for (MatterSessionListener*& slot : m_session_listeners) {
        if (slot == nullptr) {
            slot = listener;
            return MatterErrorOk;
        }
    }
    return MatterErrorNoMemory;
}

void MatterExchangeManager::remove_session_listener(MatterSessionListener* listener) {
    for (MatterSessionListener*& slot : m_session_listeners)
        if (slot == listener) slot = nullptr;
}

MatterUnsolicitedHandler* MatterExchangeManager::find_handler(std::uint16_t protocol_id,
                                                              std::uint8_t opcode) const {
    for (const UnsolicitedHandler& slot : m_handlers)
        if (slot.handler != nullptr && slot.protocol_id == protocol_id && slot.opcode == opcode)
            return slot.handler;
    return nullptr;
}

// ---- sessions ---------------------------------------------------------------------------

MatterError MatterExchangeManager::reserve_secure_session(std::uint16_t& local_session_id) {
    // First free slot; with none free, no id is consumed.
    MatterSecureSession* slot = nullptr;
    for (MatterSecureSession& session : m_secure) {
        if (session.state == MatterSecureSessionStateFree) {
            slot = &session;
            break;
        }
    }
    if (slot == nullptr) return MatterErrorNoMemory;
    // Ids are handed out in turn from a random start, skipping 0 (unsecured) and those in use.
    for (;;) {
        // The uint16_t sequence wraps from 0xFFFF to 0, and 0 is skipped. The loop ends because
        // only ids held by other slots are skipped.
        const std::uint16_t id = m_next_session_id++;
        // find_secure_session sees only Active slots; the loop below catches ids that are reserved
        // but not yet active.
        if (id == kMatterUnsecuredSessionId || find_secure_session(id).kind != MatterSessionKindNone)
            continue;
        bool reserved = false;
        for (const MatterSecureSession& session : m_secure)
            reserved |= session.state == MatterSecureSessionStateReserved && session.local_session_id == id;
        if (reserved) continue;
        *slot = {};
        slot->state = MatterSecureSessionStateReserved;
        slot->local_session_id = id;
        local_session_id = id;
        return MatterErrorOk;
    }
}

// Only a Reserved slot with this id can be activated. An unknown or already active id gives
// MatterErrorKeyNotFound. If counter initialisation fails, the slot stays Reserved.
MatterError MatterExchangeManager::activate_secure_session(std::uint16_t local_session_id,
                                                           const MatterSecureSessionParams& params,
                                                           MatterSessionRef& session) {
    for (std::size_t i = 0; i < kMatterMaxSecureSessions; i++) {
        MatterSecureSession& slot = m_secure[i];
        if (slot.state != MatterSecureSessionStateReserved || slot.local_session_id != local_session_id)
            continue;
        // Each session draws its own random starting counter.
        const MatterError error = matter_message_counter_init(slot.send_counter, *m_random);
        if (error != MatterErrorOk) return error;
        slot.params = params;
        // An unsynced window lets the peer's first counter, whatever it is, start the window.
        slot.peer_window = {};
        // The peer counts as active from activation, so the first retransmissions use its active
        // interval.
        slot.last_peer_activity_ms = m_timers->now_ms();
        slot.state = MatterSecureSessionStateActive;
        session = {MatterSessionKindSecure, static_cast<std::uint8_t>(i)};
        return MatterErrorOk;
    }
    return MatterErrorKeyNotFound;
}

// Works on Reserved and Active slots alike; an unknown id does nothing. Retransmissions on the
// session are dropped without failing anyone. Open exchanges fail with MatterErrorNotConnected.
void MatterExchangeManager::release_secure_session(std::uint16_t local_session_id) {
    for (std::size_t i = 0; i < kMatterMaxSecureSessions; i++) {
        MatterSecureSession& slot = m_secure[i];
        if (slot.state == MatterSecureSessionStateFree || slot.local_session_id != local_session_id) continue;
        const MatterSessionRef ref = {MatterSessionKindSecure, static_cast<std::uint8_t>(i)};
        for (Retransmission& entry : m_retransmissions)
            if (entry.in_use && entry.session == ref) entry = {};
        for (MatterExchange& exchange : m_exchanges) {
            if (!exchange.m_in_use || exchange.m_session != ref) continue;
            // This keeps close_exchange, called from fail_exchange, from sending a standalone
            // acknowledgement on the session being torn down.
            exchange.m_ack_pending = false;  // nothing can be sent on the session any more
            fail_exchange(exchange, MatterErrorNotConnected);
        }
        // Only an established session was ever in use by anyone above us.
        if (slot.state == MatterSecureSessionStateActive) {
            for (MatterSessionListener* listener : m_session_listeners)
                if (listener != nullptr) listener->on_session_released(ref);
        }
        // Wipes the keys and every other field; the state becomes Free because Free is 0.
        mbedtls_platform_zeroize(&slot, sizeof slot);
        // Retransmissions and exchanges with deadlines may have just gone away.
        rearm_timer();
        return;
    }
}

MatterSessionRef MatterExchangeManager::find_secure_session(std::uint16_t local_session_id) const {
    for (std::size_t i = 0; i < kMatterMaxSecureSessions; i++)
        if (m_secure[i].state == MatterSecureSessionStateActive &&
            m_secure[i].local_session_id == local_session_id)
            return {MatterSessionKindSecure, static_cast<std::uint8_t>(i)};
    // The default reference has kind MatterSessionKindNone.
    return {};
}

MatterSecureSession* MatterExchangeManager::secure_session(MatterSessionRef session) {
    // A reference that is out of range, of the wrong kind or to a released slot resolves to null.
    if (session.kind != MatterSessionKindSecure || session.index >= kMatterMaxSecureSessions) return nullptr;
    MatterSecureSession& slot = m_secure[session.index];
    return slot.state == MatterSecureSessionStateActive ? &slot : nullptr;
}

MatterUnsecuredSession* MatterExchangeManager::unsecured_session(MatterSessionRef session) {
    if (session.kind != MatterSessionKindUnsecured || session.index >= kMatterMaxUnsecuredSessions)
        return nullptr;
    MatterUnsecuredSession& slot = m_unsecured[session.index];
    return slot.in_use ? &slot : nullptr;
}

const MatterPeerAddress* MatterExchangeManager::peer_address(MatterSessionRef session) const {
    // The cast only reuses the non-const lookups; nothing is modified through self.
    auto* self = const_cast<MatterExchangeManager*>(this);
    if (const MatterSecureSession* secure = self->secure_session(session))
        return &secure->params.peer_address;
    if (const MatterUnsecuredSession* unsecured = self->unsecured_session(session))
        return &unsecured->peer_address;
    return nullptr;
}

// A reference that is no longer live is ignored.
void MatterExchangeManager::set_peer_mrp(MatterSessionRef session, const MatterMrpParameters& parameters) {
    if (MatterSecureSession* secure = secure_session(session)) secure->params.peer_mrp = parameters;
    if (MatterUnsecuredSession* unsecured = unsecured_session(session)) unsecured->peer_mrp = parameters;
}

// A slot is busy while any exchange or any pending retransmission refers to it.
bool MatterExchangeManager::unsecured_in_use(MatterSessionRef session) const {
    for (const MatterExchange& exchange : m_exchanges)
        if (exchange.m_in_use && exchange.m_session == session) return true;
    for (const Retransmission& entry : m_retransmissions)
        if (entry.in_use && entry.session == session) return true;
    return false;
}

MatterSessionRef MatterExchangeManager::find_or_create_unsecured(const MatterPeerAddress& from,
                                                                 const MatterPacketHeader& header) {
    // Unsecured sessions are keyed by the sender's address plus its ephemeral source id, which is
    // 0 when the header carries none.
    const std::uint64_t ephemeral = header.has_source_node_id ? header.source_node_id : 0;
    const std::uint64_t now = m_timers->now_ms();
    for (std::size_t i = 0; i < kMatterMaxUnsecuredSessions; i++) {
        const MatterUnsecuredSession& slot = m_unsecured[i];
        if (slot.in_use && slot.peer_address == from && slot.ephemeral_node_id == ephemeral) {
            // Marks the slot as recently used so eviction takes other slots first.
            m_unsecured_last_use_ms[i] = now;
            return {MatterSessionKindUnsecured, static_cast<std::uint8_t>(i)};
        }
    }
    // A free slot, else the one idle the longest. A session with an exchange or a message in
    // flight is never taken: a stream of new senders must not break a handshake under way.
    std::size_t victim = kMatterMaxUnsecuredSessions;
    // Example: all slots in use with last-use times 100, 50 and 80, and slot 1 has an open
    // exchange; slot 1 is skipped and slot 2 (80) is taken over slot 0 (100).
    for (std::size_t i = 0; i < kMatterMaxUnsecuredSessions; i++) {
        const MatterSessionRef ref = {MatterSessionKindUnsecured, static_cast<std::uint8_t>(i)};
        if (!m_unsecured[i].in_use) {
            victim = i;
            break;
        }
        if (unsecured_in_use(ref)) continue;
        if (victim == kMatterMaxUnsecuredSessions ||
            m_unsecured_last_use_ms[i] < m_unsecured_last_use_ms[victim])
            victim = i;
    }
    // Every slot is busy; the caller drops the message.
    if (victim == kMatterMaxUnsecuredSessions) return {};
    MatterUnsecuredSession& slot = m_unsecured[victim];
    // Resetting the slot leaves the peer window unsynced, so the new sender's first counter is
    // accepted.
    slot = {};
    slot.in_use = true;
    slot.peer_address = from;
    slot.ephemeral_node_id = ephemeral;
    slot.peer_mrp = kMatterMrpDefaults;
    m_unsecured_last_use_ms[victim] = now;
    return {MatterSessionKindUnsecured, static_cast<std::uint8_t>(victim)};
}

// A reference that is not live falls back to the defaults with last activity 0.
std::uint32_t MatterExchangeManager::base_interval_ms(MatterSessionRef session) {
    MatterMrpParameters mrp = kMatterMrpDefaults;
    std::uint64_t last_activity = 0;
    if (const MatterSecureSession* secure = secure_session(session)) {
        mrp = secure->params.peer_mrp;
        last_activity = secure->last_peer_activity_ms;
    } else if (const MatterUnsecuredSession* unsecured = unsecured_session(session)) {
        mrp = unsecured->peer_mrp;
        last_activity = unsecured->last_peer_activity_ms;
    }
    // A peer that spoke within its active threshold is awake and gets the shorter interval.
    const bool active = m_timers->now_ms() - last_activity < mrp.active_threshold_ms;
    return active ? mrp.active_interval_ms : mrp.idle_interval_ms;
}

// ---- exchanges ------------------------------------------------------------------------

MatterExchange* MatterExchangeManager::find_exchange(MatterSessionRef session, std::uint16_t id,
                                                     bool initiator) {
    // The role is part of the key, so one id can exist once where we initiated and once where the
    // peer did.
    for (MatterExchange& exchange : m_exchanges)
        if (exchange.m_in_use && exchange.m_session == session && exchange.m_id == id &&
            exchange.m_initiator == initiator)
            return &exchange;
    return nullptr;
}

MatterExchange* MatterExchangeManager::alloc_exchange(MatterSessionRef session, std::uint16_t id,
                                                      bool initiator, MatterExchangeDelegate* delegate) {
    for (MatterExchange& exchange : m_exchanges) {
        if (exchange.m_in_use) continue;
        // Resets the slot so nothing from an earlier exchange carries over.
        exchange = MatterExchange{};
        exchange.m_in_use = true;
        exchange.m_id = id;
        exchange.m_initiator = initiator;
        exchange.m_session = session;
        exchange.m_delegate = delegate;
        exchange.m_manager = this;
        return &exchange;
    }
    return nullptr;
}

MatterExchange* MatterExchangeManager::new_exchange(MatterSessionRef session,
                                                    MatterExchangeDelegate* delegate) {
    // Needs a live session of either kind and a delegate to report to.
    if (peer_address(session) == nullptr || delegate == nullptr) return nullptr;
    std::uint16_t id = m_next_exchange_id++;
    while (find_exchange(session, id, true) != nullptr) id = m_next_exchange_id++;
    return alloc_exchange(session, id, true, delegate);
}

void MatterExchangeManager::flush_ack(MatterExchange& exchange) {
    // The flag is cleared before sending, so a message sent from here carries no piggybacked
    // acknowledgement again.
    if (!exchange.m_ack_pending) return;
    exchange.m_ack_pending = false;
    send_standalone_ack(exchange.m_session, exchange.m_id, exchange.m_initiator, exchange.m_ack_counter);
}

void MatterExchangeManager::close_exchange(MatterExchange& exchange) {
    if (!exchange.m_in_use) return;
    flush_ack(exchange);
    // The retransmission outlives the exchange: it is still resent until acknowledged or used up,
    // then dropped with no exchange to fail.
    for (Retransmission& entry : m_retransmissions)
        if (entry.in_use && entry.exchange == &exchange) entry.exchange = nullptr;
    exchange = MatterExchange{};
    rearm_timer();
}

void MatterExchangeManager::fail_exchange(MatterExchange& exchange, MatterError reason) {
    // Copied first because the delegate may close the exchange, and the slot may then be reused
    // for another exchange.
    const std::uint16_t id = exchange.m_id;
    const MatterSessionRef session = exchange.m_session;
    if (exchange.m_delegate != nullptr) exchange.m_delegate->on_exchange_failed(exchange, reason);
    // The delegate may have closed it already (or the slot now serves another exchange).
    if (exchange.m_in_use && exchange.m_id == id && exchange.m_session == session) close_exchange(exchange);
}

// ---- sending ----------------------------------------------------------------------------

MatterError MatterExchangeManager::encode_and_send(const Outgoing& message,
                                                   std::span<const std::uint8_t> payload,
                                                   std::span<std::uint8_t> buffer, std::size_t& length,
                                                   std::uint32_t& counter) {
    MatterPacketHeader header = {};
    MatterSecureSession* secure = secure_session(message.session);
    MatterUnsecuredSession* unsecured = unsecured_session(message.session);
    MatterError error;
    if (secure != nullptr) {
        // A secure session's own counter must not wrap; the shared unsecured counter may.
        error = matter_message_counter_take(secure->send_counter, false, counter);
        header.session_id = secure->params.peer_session_id;
    } else if (unsecured != nullptr) {
        error = matter_message_counter_take(m_unsecured_counter, true, counter);
        header.session_id = kMatterUnsecuredSessionId;
        // As initiator we name our ephemeral id as source; as responder we address the peer's
        // ephemeral id when it sent one.
        if (message.initiator) {
            header.has_source_node_id = true;
            header.source_node_id = m_ephemeral_node_id;
        } else if (unsecured->ephemeral_node_id != 0) {
            header.destination = MatterDestinationNode;
            header.destination_node_id = unsecured->ephemeral_node_id;
        }
    } else {
        return MatterErrorNotConnected;
    }
    // A counter failure, such as a secure counter that is used up, returns before anything is
    // written, so length stays as the caller set it.
    if (error != MatterErrorOk) return error;
    header.message_counter = counter;

    std::size_t header_size = 0;
    error = matter_packet_header_encode(header, buffer, header_size);
    if (error != MatterErrorOk) return error;
    MatterPayloadHeader payload_header = {};
    payload_header.exchange_flags = static_cast<std::uint8_t>(
        (message.initiator ? kMatterExchangeFlagInitiator : 0) |
        (message.reliable ? kMatterExchangeFlagReliable : 0) | (message.ack ? kMatterExchangeFlagAck : 0));
    payload_header.opcode = message.opcode;
    payload_header.exchange_id = message.exchange_id;
    payload_header.protocol_id = message.protocol_id;
    payload_header.ack_counter = message.ack_counter;
    std::size_t payload_header_size = 0;
    // The payload header goes straight after the packet header.
    error = matter_payload_header_encode(payload_header, buffer.subspan(header_size), payload_header_size);
    if (error != MatterErrorOk) return error;

    // Room for the MIC is reserved only when the message will be encrypted.
    const std::size_t mic = secure != nullptr ? kMatterMicSize : 0;
    const std::size_t used = header_size + payload_header_size;
    // Example: a 1232-byte buffer with 20 header bytes and a 16-byte MIC leaves room for at most
    // 1196 payload bytes.
    if (payload.size() > buffer.size() - used - mic) return MatterErrorBufferTooSmall;
    if (!payload.empty()) std::memcpy(buffer.data() + used, payload.data(), payload.size());
    // Length is set here, before encryption and sending, and send_on_exchange reads a nonzero
    // length as "encoded".
    length = used + payload.size() + mic;
    if (secure != nullptr) {
        // Encrypts in place; the packet header is authenticated but stays readable.
        error = matter_secure_session_encrypt(*secure, header, buffer.first(length), header_size);
        if (error != MatterErrorOk) return error;
    }
    // Counts attempts, including ones the transport then refuses.
    m_stats.sent++;
    // The session resolved above, so peer_address is not null here.
    return m_transport->send(*peer_address(message.session), buffer.first(length));
}

void MatterExchangeManager::send_standalone_ack(MatterSessionRef session, std::uint16_t exchange_id,
                                                bool initiator, std::uint32_t counter) {
    // A standalone acknowledgement is a secure-channel message that is not itself reliable: its
    // ack flag carries the peer's counter and its payload is empty.
    const Outgoing ack = {session,
                          exchange_id,
                          initiator,
                          MatterProtocolIdSecureChannel,
                          MatterSecureChannelOpcodeStandaloneAck,
                          false,
                          true,
                          counter};
    std::size_t length = 0;
    std::uint32_t own_counter = 0;
    // A lost acknowledgement costs the peer a retransmission, which is acknowledged again.
    (void)encode_and_send(ack, {}, m_scratch, length, own_counter);
    // Counted even when encoding or the transport failed.
    m_stats.standalone_acks_sent++;
}

MatterError MatterExchangeManager::send_on_exchange(MatterExchange& exchange, std::uint16_t protocol_id,
                                                    std::uint8_t opcode,
                                                    std::span<const std::uint8_t> payload,
                                                    MatterSendFlags flags) {
    if (!exchange.m_in_use) return MatterErrorIncorrectState;
    // Messages are reliable unless the caller asks otherwise.
    const bool reliable = !(flags & MatterSendFlagsUnreliable);
    Retransmission* entry = nullptr;
    if (reliable) {
        // One unacknowledged message per exchange: the next one waits for the peer.
        for (Retransmission& slot : m_retransmissions) {
            if (slot.in_use && slot.exchange == &exchange) return MatterErrorIncorrectState;
            if (!slot.in_use && entry == nullptr) entry = &slot;
        }
        // Every retransmission slot is taken by other exchanges.
        if (entry == nullptr) return MatterErrorNoMemory;
    }
    // Any pending acknowledgement for the peer rides on this message.
    const Outgoing message = {
        exchange.m_session, exchange.m_id,          exchange.m_initiator,  protocol_id, opcode,
        reliable,           exchange.m_ack_pending, exchange.m_ack_counter};
    // A reliable message is encoded straight into its retransmission slot, so each resend reuses
    // exactly these bytes.
    std::span<std::uint8_t> buffer = reliable ? std::span<std::uint8_t>(entry->datagram) : m_scratch;
    std::size_t length = 0;
    std::uint32_t counter = 0;
    const MatterError error = encode_and_send(message, payload, buffer, length, counter);
    // Once encoded, a reliable message is in flight even if the transport refused it now:
    // retransmission tries again.
    if (length == 0) return error;
    // The piggybacked acknowledgement has now gone out.
    exchange.m_ack_pending = false;
    if (reliable) {
        entry->in_use = true;
        entry->session = exchange.m_session;
        entry->exchange = &exchange;
        entry->counter = counter;
        entry->send_count = 1;
        // First wait, with n = 0: base × 1.1 × jitter factor; a base of 300 ms with jitter 0 gives
        // 330 ms.
        entry->next_send_ms =
            m_timers->now_ms() + matter_mrp_backoff_ms(base_interval_ms(exchange.m_session), 0, random_u16());
        entry->length = static_cast<std::uint16_t>(length);
    }
    rearm_timer();
    // A reliable send reports success even when the transport refused it; an unreliable send
    // reports the transport's result.
    return reliable ? MatterErrorOk : error;
}

// ---- receiving --------------------------------------------------------------------------

void MatterExchangeManager::process_ack(MatterSessionRef session, std::uint32_t counter) {
    // Entries are matched by session and by our own message counter.
    for (Retransmission& entry : m_retransmissions)
        if (entry.in_use && entry.session == session && entry.counter == counter) entry = {};
}

void MatterExchangeManager::on_datagram(const MatterPeerAddress& from, std::span<std::uint8_t> datagram) {
    m_stats.received++;
    MatterPacketHeader header;
    std::size_t header_size = 0;
    // Oversized, malformed, group-session and group-addressed datagrams are all dropped the same
    // way.
    if (datagram.size() > kMatterMaxDatagramSize ||
        matter_packet_header_decode(datagram, header, header_size) != MatterErrorOk ||
        header.session_type() != MatterSessionTypeUnicast || header.destination == MatterDestinationGroup) {
        // Group messages are not supported by this node.
        m_stats.dropped_malformed++;
        return;
    }

    MatterSessionRef session;
    std::span<const std::uint8_t> payload;
    MatterCounterVerdict verdict;
    MatterPayloadHeader payload_header;
    std::size_t payload_header_size = 0;
    const std::uint64_t now = m_timers->now_ms();
    if (header.session_id == kMatterUnsecuredSessionId) {
        // A reply to an unsecured exchange addresses our ephemeral id; anything else
        // addressed to a node is not for us.
        if (header.destination == MatterDestinationNode &&
            header.destination_node_id != m_ephemeral_node_id) {
            m_stats.dropped_malformed++;
            return;
        }
        payload = datagram.subspan(header_size);
        // The payload header is decoded before a session slot is taken, so malformed messages
        // cannot evict an idle unsecured session.
        if (matter_payload_header_decode(payload, payload_header, payload_header_size) != MatterErrorOk) {
            m_stats.dropped_malformed++;
            return;
        }
        session = find_or_create_unsecured(from, header);
        if (session.kind == MatterSessionKindNone) {
            m_stats.dropped_no_session++;
            return;
        }
        MatterUnsecuredSession& unsecured = m_unsecured[session.index];
        // Unsecured messages cannot be authenticated, so a new counter is committed at once and
        // the window may restart or wrap.
        verdict = matter_counter_window_check(unsecured.peer_window, header.message_counter, true);
        if (verdict == MatterCounterVerdictNew) {
            matter_counter_window_commit(unsecured.peer_window, header.message_counter, true);
            unsecured.last_peer_activity_ms = now;
        }
    } else {
        // An unknown or inactive session id counts as unauthentic.
        session = find_secure_session(header.session_id);
        MatterSecureSession* secure = secure_session(session);
        if (secure == nullptr) {
            m_stats.dropped_unauthentic++;
            return;
        }
        // The window is only checked before decryption and committed after it, so a forged message
        // cannot move it. Duplicates are still decrypted because their exchange id is needed to
        // acknowledge them again.
        verdict = matter_counter_window_check(secure->peer_window, header.message_counter, false);
        if (matter_secure_session_decrypt(*secure, header, datagram, header_size) != MatterErrorOk) {
            m_stats.dropped_unauthentic++;
            return;
        }
        // The plaintext payload ends where the MIC starts.
        payload = datagram.subspan(header_size, datagram.size() - header_size - kMatterMicSize);
        if (matter_payload_header_decode(payload, payload_header, payload_header_size) != MatterErrorOk) {
            m_stats.dropped_malformed++;
            return;
        }
        if (verdict == MatterCounterVerdictNew) {
            matter_counter_window_commit(secure->peer_window, header.message_counter, false);
            secure->last_peer_activity_ms = now;
            // Only a new, authentic message may move the peer's address.
            secure->params.peer_address = from;  // peers may move; replies follow the authentic message
        }
    }
    // From here on, payload is the application payload after the payload header.
    payload = payload.subspan(payload_header_size);

    const bool peer_initiated = payload_header.is_initiator();
    if (verdict == MatterCounterVerdictDuplicate) {
        // Our acknowledgement was lost: acknowledge again, deliver nothing.
        m_stats.dropped_duplicate++;
        if (payload_header.needs_ack())
            send_standalone_ack(session, payload_header.exchange_id, !peer_initiated, header.message_counter);
        return;
    }
    // A piggybacked acknowledgement frees our retransmission even if nothing below delivers the
    // message.
    if (payload_header.has_ack()) process_ack(session, payload_header.ack_counter);
    const bool is_secure_channel = payload_header.protocol_id == MatterProtocolIdSecureChannel &&
                                   !(payload_header.exchange_flags & kMatterExchangeFlagVendor);
    // A standalone acknowledgement has nothing to deliver; the timer is rearmed because a
    // retransmission may have just been freed.
    if (is_secure_channel && payload_header.opcode == MatterSecureChannelOpcodeStandaloneAck) {
        rearm_timer();
        return;
    }

    // Our role on the exchange is the opposite of the peer's.
    MatterExchange* exchange = find_exchange(session, payload_header.exchange_id, !peer_initiated);
    if (exchange == nullptr && peer_initiated &&
        !(payload_header.exchange_flags & kMatterExchangeFlagVendor)) {
        if (MatterUnsolicitedHandler* handler =
                find_handler(payload_header.protocol_id, payload_header.opcode)) {
            // The exchange starts without a delegate; the handler supplies one, or returns null to
            // decline, and a declined exchange is reset on the spot.
            exchange = alloc_exchange(session, payload_header.exchange_id, false, nullptr);
            if (exchange != nullptr) {
                MatterExchangeDelegate* delegate = handler->on_unsolicited(*exchange, payload_header);
                if (delegate == nullptr) {
                    *exchange = MatterExchange{};
                    exchange = nullptr;
                } else {
                    exchange->m_delegate = delegate;
                }
            }
        }
    }
    // With no exchange to carry it, the acknowledgement goes out at once; secure-channel messages
    // such as StatusReport still get handled.
    if (exchange == nullptr) {
        if (payload_header.needs_ack())
            send_standalone_ack(session, payload_header.exchange_id, !peer_initiated, header.message_counter);
        if (is_secure_channel) handle_secure_channel(session, payload_header, payload);
        rearm_timer();
        return;
    }

    if (payload_header.needs_ack()) {
        // Only one acknowledgement rides on the next message: an older one goes out now.
        flush_ack(*exchange);
        exchange->m_ack_pending = true;
        exchange->m_ack_counter = header.message_counter;
        // If nothing is sent within 200 ms, on_timer sends the acknowledgement alone.
        exchange->m_ack_deadline_ms = now + kMatterMrpStandaloneAckTimeoutMs;
    }
    // Any message received clears the response timeout; the delegate may set a new one.
    exchange->m_response_deadline_ms = 0;
    exchange->m_delegate->on_message(*exchange, payload_header, payload);
    // The delegate may have sent, closed the exchange or set deadlines.
    rearm_timer();
}

void MatterExchangeManager::handle_secure_channel(MatterSessionRef session, const MatterPayloadHeader& header,
                                                  std::span<const std::uint8_t> payload) {
    // Only StatusReports on secure sessions are handled here; anything else is ignored.
    if (header.opcode != MatterSecureChannelOpcodeStatusReport || session.kind != MatterSessionKindSecure)
        return;
    MatterStatusReport report;
    if (matter_status_report_decode(payload, report) != MatterErrorOk) return;
    // The peer ends the session it is done with; ours ends with it.
    if (report.general_code == MatterGeneralStatusSuccess &&
        report.protocol_id == MatterProtocolIdSecureChannel &&
        report.protocol_code == MatterSecureChannelStatusCloseSession)
        release_secure_session(m_secure[session.index].local_session_id);
}

// ---- timers -----------------------------------------------------------------------------

void MatterExchangeManager::timer_callback(void* context) {
    // Static bridge from the timer service's context pointer back to the manager.
    static_cast<MatterExchangeManager*>(context)->on_timer();
}

void MatterExchangeManager::rearm_timer() {
    // Before init there is no timer service to arm.
    if (m_timers == nullptr) return;
    std::uint64_t deadline = kNoDeadline;
    // The timer is set for the earliest deadline among all retransmissions, pending
    // acknowledgements and response timeouts.
    for (const Retransmission& entry : m_retransmissions)
        if (entry.in_use && entry.next_send_ms < deadline) deadline = entry.next_send_ms;
    for (const MatterExchange& exchange : m_exchanges) {
        if (!exchange.m_in_use) continue;
        if (exchange.m_ack_pending && exchange.m_ack_deadline_ms < deadline)
            deadline = exchange.m_ack_deadline_ms;
        if (exchange.m_response_deadline_ms != 0 && exchange.m_response_deadline_ms < deadline)
            deadline = exchange.m_response_deadline_ms;
    }
    if (deadline == kNoDeadline) {
        if (m_timer_armed) m_timers->cancel_timer(timer_callback, this);
        m_timer_armed = false;
        return;
    }
    // Restarting is skipped when the timer is already armed for this same deadline.
    if (m_timer_armed && deadline == m_timer_deadline_ms) return;
    const std::uint64_t now = m_timers->now_ms();
    // A deadline already passed fires at once with a delay of 0.
    const std::uint32_t delay = deadline > now ? static_cast<std::uint32_t>(deadline - now) : 0;
    // If starting fails, the flag stays false, so the next rearm tries again.
    m_timer_armed = m_timers->start_timer(delay, timer_callback, this) == MatterErrorOk;
    m_timer_deadline_ms = deadline;
}

void MatterExchangeManager::on_timer() {
    // The timer has fired, so the rearm at the end must start a fresh one.
    m_timer_armed = false;
    const std::uint64_t now = m_timers->now_ms();
    for (Retransmission& entry : m_retransmissions) {
        if (!entry.in_use || entry.next_send_ms > now) continue;
        // send_count counts transmissions, the first included: once the fifth one's wait runs out,
        // the message is given up.
        if (entry.send_count >= kMatterMrpMaxTransmissions) {
            MatterExchange* exchange = entry.exchange;
            // The slot is cleared before the failure is reported, so the delegate may send a new
            // reliable message on the exchange.
            entry = {};
            m_stats.send_failures++;
            if (exchange != nullptr) fail_exchange(*exchange, MatterErrorTimeout);
            continue;
        }
        const MatterPeerAddress* peer = peer_address(entry.session);
        // The session is gone, so the entry is dropped without failing anything.
        if (peer == nullptr) {
            entry = {};
            continue;
        }
        // The same bytes again, counter included: the peer's duplicate check sees a repeat.
        (void)m_transport->send(*peer, std::span<const std::uint8_t>(entry.datagram, entry.length));
        m_stats.retransmitted++;
        // n is the number of transmissions so far. With a base of 300 and jitter 0, n = 1 gives
        // 330 ms and n = 2 gives 300 × 1.1 × 1.6 = 528 ms.
        entry.next_send_ms =
            now + matter_mrp_backoff_ms(base_interval_ms(entry.session), entry.send_count, random_u16());
        entry.send_count++;
    }
    for (MatterExchange& exchange : m_exchanges) {
        if (!exchange.m_in_use) continue;
        // The acknowledgement waited its full time without a message to ride on.
        if (exchange.m_ack_pending && exchange.m_ack_deadline_ms <= now) flush_ack(exchange);
        if (exchange.m_in_use && exchange.m_response_deadline_ms != 0 &&
            exchange.m_response_deadline_ms <= now) {
            // The deadline is cleared first, so the timeout fires once.
            exchange.m_response_deadline_ms = 0;
            fail_exchange(exchange, MatterErrorTimeout);
        }
    }
    // Schedules the next earliest deadline, or cancels the timer if there is none.
    rearm_timer();
}
