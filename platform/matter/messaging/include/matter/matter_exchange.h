// The message layer above the transport: sessions (unsecured and secure), exchanges, and
// reliable messaging (MRP) with its acknowledgements and retransmissions. Everything runs
// on the Matter thread: datagrams come in through on_datagram(), timers through the
// timer service, and delegates are called from those two paths only.
//
// A protocol that answers unsolicited messages (PASE, CASE, the interaction model)
// registers a handler for its opcode; the first message of a new exchange reaches it, and
// it names the delegate that takes the exchange from there. A delegate sends with
// MatterExchange::send and closes the exchange when its conversation ends; reliable
// messages still in flight keep being retransmitted after the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"
#include "matter/matter_message_counter.h"
#include "matter/matter_message_header.h"
#include "matter/matter_mrp.h"
#include "matter/matter_secure_session.h"
#include "matter/matter_system.h"
#include "matter/matter_transport.h"

// Pool sizes, chosen: five fabrics with a few sessions each and a commissioning in
// progress; a handful of concurrent exchanges per session; one reliable message in flight
// per exchange.
inline constexpr std::size_t kMatterMaxSecureSessions = 16;
inline constexpr std::size_t kMatterMaxUnsecuredSessions = 4;
inline constexpr std::size_t kMatterMaxExchanges = 16;
inline constexpr std::size_t kMatterMaxRetransmissions = 16;
inline constexpr std::size_t kMatterMaxUnsolicitedHandlers = 12;
inline constexpr std::size_t kMatterMaxSessionListeners = 4;

class MatterExchangeManager;
class MatterExchange;

enum MatterSessionKind : std::uint8_t {
    MatterSessionKindNone,
    MatterSessionKindUnsecured,
    MatterSessionKindSecure,
};

// Names a session of the manager's tables; valid until the session is released.
struct MatterSessionRef {
    MatterSessionKind kind;
    std::uint8_t index;

    bool operator==(const MatterSessionRef&) const = default;
};

struct MatterUnsecuredSession {
    bool in_use;
    MatterPeerAddress peer_address;
    std::uint64_t ephemeral_node_id;  // the initiator's random node id; 0 when it sent none
    MatterCounterWindow peer_window;
    MatterMrpParameters peer_mrp;
    std::uint64_t last_peer_activity_ms;
};

class MatterExchangeDelegate {
   public:
    // A message of this exchange (never a standalone acknowledgement or a duplicate).
    virtual void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                            std::span<const std::uint8_t> payload) = 0;
    // No response within the timeout, the last transmission of a reliable message went
    // unacknowledged, or the session ended. The exchange is closed when this returns.
    virtual void on_exchange_failed(MatterExchange& exchange, MatterError reason) = 0;

   protected:
    ~MatterExchangeDelegate() = default;
};

class MatterUnsolicitedHandler {
   public:
    // The first message of an exchange the peer started. Returns the delegate that takes
    // the exchange (it then receives this message through on_message), or null to refuse
    // it: the message is acknowledged and dropped.
    virtual MatterExchangeDelegate* on_unsolicited(MatterExchange& exchange,
                                                   const MatterPayloadHeader& header) = 0;

   protected:
    ~MatterUnsolicitedHandler() = default;
};

class MatterSessionListener {
   public:
    // A secure session ends (released, closed by the peer, or the manager shut down); the
    // reference is still valid during the call and never after.
    virtual void on_session_released(MatterSessionRef session) = 0;

   protected:
    ~MatterSessionListener() = default;
};

enum MatterSendFlags : std::uint8_t {
    MatterSendFlagsNone = 0,
    // Send without asking for an acknowledgement (only for messages whose loss the
    // protocol itself recovers from).
    MatterSendFlagsUnreliable = 0x01,
};

class MatterExchange {
   public:
    MatterError send(std::uint16_t protocol_id, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                     MatterSendFlags flags = MatterSendFlagsNone);
    // Fails the exchange (on_exchange_failed with MatterErrorTimeout) unless a message
    // arrives within `timeout_ms` of now; 0 cancels.
    void set_response_timeout(std::uint32_t timeout_ms);
    // Ends the exchange: an acknowledgement still owed is sent now, the delegate is not
    // called again, and the exchange must not be used after.
    void close();

    std::uint16_t id() const { return m_id; }
    bool is_initiator() const { return m_initiator; }
    MatterSessionRef session() const { return m_session; }
    MatterExchangeDelegate* delegate() const { return m_delegate; }
    void set_delegate(MatterExchangeDelegate* delegate) { m_delegate = delegate; }
    MatterExchangeManager& manager() const { return *m_manager; }

   private:
    friend class MatterExchangeManager;

    bool m_in_use = false;
    std::uint16_t m_id = 0;
    bool m_initiator = false;
    MatterSessionRef m_session = {};
    MatterExchangeDelegate* m_delegate = nullptr;
    MatterExchangeManager* m_manager = nullptr;
    bool m_ack_pending = false;
    std::uint32_t m_ack_counter = 0;
    std::uint64_t m_ack_deadline_ms = 0;
    std::uint64_t m_response_deadline_ms = 0;  // 0: none
};

// Counts for tests and diagnostics.
struct MatterExchangeStats {
    std::uint32_t received;
    std::uint32_t dropped_malformed;
    std::uint32_t dropped_duplicate;
    std::uint32_t dropped_unauthentic;
    std::uint32_t dropped_no_session;  // every unsecured session busy with a handshake
    std::uint32_t sent;
    std::uint32_t retransmitted;
    std::uint32_t standalone_acks_sent;
    std::uint32_t send_failures;
};

class MatterExchangeManager {
   public:
    MatterError init(MatterTransport& transport, MatterTimerService& timers, MatterRandomSource& random);
    void shutdown();

    // A datagram from the transport, decrypted in place.
    void on_datagram(const MatterPeerAddress& from, std::span<std::uint8_t> datagram);

    MatterError register_unsolicited_handler(std::uint16_t protocol_id, std::uint8_t opcode,
                                             MatterUnsolicitedHandler* handler);
    void unregister_unsolicited_handler(std::uint16_t protocol_id, std::uint8_t opcode);

    MatterError add_session_listener(MatterSessionListener* listener);
    void remove_session_listener(MatterSessionListener* listener);

    // Starts an exchange on a session, as its initiator.
    MatterExchange* new_exchange(MatterSessionRef session, MatterExchangeDelegate* delegate);

    // Secure sessions, as PASE and CASE build them.
    MatterError reserve_secure_session(std::uint16_t& local_session_id);
    MatterError activate_secure_session(std::uint16_t local_session_id,
                                        const MatterSecureSessionParams& params, MatterSessionRef& session);
    // Ends a session: its exchanges fail with MatterErrorNotConnected, its retransmissions stop.
    void release_secure_session(std::uint16_t local_session_id);
    MatterSecureSession* secure_session(MatterSessionRef session);
    MatterUnsecuredSession* unsecured_session(MatterSessionRef session);
    MatterSessionRef find_secure_session(std::uint16_t local_session_id) const;
    // The peer's address as last seen on a session.
    const MatterPeerAddress* peer_address(MatterSessionRef session) const;
    // Sets the peer's reliable-messaging timing (from its session parameters).
    void set_peer_mrp(MatterSessionRef session, const MatterMrpParameters& parameters);

    const MatterExchangeStats& stats() const { return m_stats; }

   private:
    friend class MatterExchange;

    struct Retransmission {
        bool in_use;
        MatterSessionRef session;
        MatterExchange* exchange;  // null once the exchange closed
        std::uint32_t counter;
        std::uint8_t send_count;
        std::uint64_t next_send_ms;
        std::uint16_t length;
        std::uint8_t datagram[kMatterMaxDatagramSize];
    };

    struct UnsolicitedHandler {
        MatterUnsolicitedHandler* handler;
        std::uint16_t protocol_id;
        std::uint8_t opcode;
    };

    struct Outgoing {
        MatterSessionRef session;
        std::uint16_t exchange_id;
        bool initiator;
        std::uint16_t protocol_id;
        std::uint8_t opcode;
        bool reliable;
        bool ack;
        std::uint32_t ack_counter;
    };

    MatterError send_on_exchange(MatterExchange& exchange, std::uint16_t protocol_id, std::uint8_t opcode,
                                 std::span<const std::uint8_t> payload, MatterSendFlags flags);
    MatterError encode_and_send(const Outgoing& message, std::span<const std::uint8_t> payload,
                                std::span<std::uint8_t> buffer, std::size_t& length, std::uint32_t& counter);
    void send_standalone_ack(MatterSessionRef session, std::uint16_t exchange_id, bool initiator,
                             std::uint32_t counter);
    void flush_ack(MatterExchange& exchange);
    void close_exchange(MatterExchange& exchange);
    void fail_exchange(MatterExchange& exchange, MatterError reason);
    void process_ack(MatterSessionRef session, std::uint32_t counter);
    bool unsecured_in_use(MatterSessionRef session) const;
    MatterSessionRef find_or_create_unsecured(const MatterPeerAddress& from,
                                              const MatterPacketHeader& header);
    MatterExchange* find_exchange(MatterSessionRef session, std::uint16_t id, bool initiator);
    MatterExchange* alloc_exchange(MatterSessionRef session, std::uint16_t id, bool initiator,
                                   MatterExchangeDelegate* delegate);
    MatterUnsolicitedHandler* find_handler(std::uint16_t protocol_id, std::uint8_t opcode) const;
    std::uint32_t base_interval_ms(MatterSessionRef session);
    void handle_secure_channel(MatterSessionRef session, const MatterPayloadHeader& header,
                               std::span<const std::uint8_t> payload);
    void rearm_timer();
    void on_timer();
    static void timer_callback(void* context);
    std::uint16_t random_u16();

    MatterTransport* m_transport = nullptr;
    MatterTimerService* m_timers = nullptr;
    MatterRandomSource* m_random = nullptr;
    MatterMessageCounter m_unsecured_counter = {};
    std::uint64_t m_ephemeral_node_id = 0;  // ours, for unsecured exchanges we start
    std::uint16_t m_next_session_id = 1;
    std::uint16_t m_next_exchange_id = 0;
    bool m_timer_armed = false;
    std::uint64_t m_timer_deadline_ms = 0;
    MatterSecureSession m_secure[kMatterMaxSecureSessions] = {};
    MatterUnsecuredSession m_unsecured[kMatterMaxUnsecuredSessions] = {};
    std::uint64_t m_unsecured_last_use_ms[kMatterMaxUnsecuredSessions] = {};
    MatterExchange m_exchanges[kMatterMaxExchanges];
    Retransmission m_retransmissions[kMatterMaxRetransmissions] = {};
    UnsolicitedHandler m_handlers[kMatterMaxUnsolicitedHandlers] = {};
    MatterSessionListener* m_session_listeners[kMatterMaxSessionListeners] = {};
    std::uint8_t m_scratch[kMatterMaxDatagramSize] = {};
    MatterExchangeStats m_stats = {};
};
