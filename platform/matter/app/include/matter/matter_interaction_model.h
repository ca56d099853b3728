// The interaction model's server side: Read (concrete and wildcard attribute and event paths,
// data-version and event-number filters, reports chunked over several ReportData messages),
// Write and Invoke (each also as a timed interaction after a TimedRequest), Subscribe (priming
// report, reports on change and on new events after the minimum interval, empty keep-alive
// reports within the maximum), StatusResponse.
// Every path is checked against access control. Runs on the Matter thread; sans-IO below an
// exchange: a channel is one exchange, which the caller maps onto the message layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_access_control.h"
#include "matter/matter_attribute_store.h"
#include "matter/matter_cluster_server.h"
#include "matter/matter_event_log.h"
#include "matter/matter_exchange.h"
#include "matter/matter_im_status.h"
#include "matter/matter_system.h"

// The largest IM payload we send: a datagram less the headers, the acknowledgement and
// the MIC, with some room to spare (chosen).
inline constexpr std::size_t kMatterImMaxPayloadSize = 1100;
// Chosen sizes: what a controller asks for in one request, and what we keep per subscription.
inline constexpr std::size_t kMatterImMaxPathsPerRequest = 9;
inline constexpr std::size_t kMatterImMaxEventPathsPerRequest = 4;
inline constexpr std::size_t kMatterImMaxVersionFilters = 9;
inline constexpr std::size_t kMatterImMaxInteractions = 4;
inline constexpr std::size_t kMatterImMaxSubscriptions = 6;
inline constexpr std::size_t kMatterImMaxDirtyPaths = 8;
inline constexpr std::size_t kMatterImMaxClusterServers = 16;
// How long we wait for a peer's StatusResponse between chunks, or for the write or invoke
// a TimedRequest announced beyond its own timeout (chosen).
inline constexpr std::uint32_t kMatterImResponseTimeoutMs = 10000;
// The longest maximum interval we agree to, in seconds (the publisher's limit: one hour).
inline constexpr std::uint16_t kMatterImMaxIntervalLimitS = 3600;

// One exchange of the interaction model.
class MatterImChannel {
   public:
    virtual MatterError send(std::uint8_t opcode, std::span<const std::uint8_t> payload) = 0;
    // The peer must answer within `timeout_ms`, else on_channel_failed follows.
    virtual void expect_response(std::uint32_t timeout_ms) = 0;
    // Ends the exchange; the engine does not use the channel afterwards.
    virtual void close() = 0;
    virtual const MatterImSubject& subject() const = 0;
    virtual MatterSessionRef session() const = 0;

   protected:
    ~MatterImChannel() = default;
};

class MatterImHost {
   public:
    // A new exchange on `session`, started by us (subscription reports); null when none.
    virtual MatterImChannel* open_channel(MatterSessionRef session) = 0;

   protected:
    ~MatterImHost() = default;
};

class MatterInteractionModel final : public MatterAttributeChangeListener,
                                     public MatterEventListener,
                                     public MatterSessionListener {
   public:
    MatterError init(MatterAttributeStore& store, MatterAccessControl& access, MatterTimerService& timers,
                     MatterImHost& host);
    void shutdown();
    // The log event paths read from; without one, event paths report no events.
    void set_event_log(MatterEventLog* log);

    MatterError register_server(std::uint16_t endpoint, std::uint32_t cluster, MatterClusterServer* server);
    MatterClusterServer* server(std::uint16_t endpoint, std::uint32_t cluster) const;

    // A message on a channel: the first of a new interaction, or the next of one in progress.
    void on_message(MatterImChannel& channel, std::uint8_t opcode, std::span<const std::uint8_t> payload);
    // The channel ended without the answer we waited for (timeout, session gone).
    void on_channel_failed(MatterImChannel& channel);
    // Subscriptions of a session that ended are dropped (the exchange manager tells it, once
    // added as a session listener).
    void on_session_released(MatterSessionRef session) override;

    void on_attribute_changed(const MatterAttributePath& path) override;
    void on_event(const MatterEventRecord& record) override;

    // Tests make reports chunk at a smaller size.
    void set_max_payload_size(std::size_t size) {
        m_max_payload = size < kMatterImMaxPayloadSize ? size : kMatterImMaxPayloadSize;
    }
    std::size_t subscription_count() const;

    struct PathRequest {
        bool has_endpoint, has_cluster, has_attribute;
        std::uint16_t endpoint;
        std::uint32_t cluster;
        std::uint32_t attribute;
    };
    struct EventPathRequest {
        bool has_endpoint, has_cluster, has_event;
        std::uint16_t endpoint;
        std::uint32_t cluster;
        std::uint32_t event;
    };
    struct VersionFilter {
        std::uint16_t endpoint;
        std::uint32_t cluster;
        std::uint32_t version;
    };
    // A read's paths and how far its report got.
    struct ReadState {
        PathRequest paths[kMatterImMaxPathsPerRequest];
        std::uint8_t path_count;
        VersionFilter filters[kMatterImMaxVersionFilters];
        std::uint8_t filter_count;
        bool fabric_filtered;
        EventPathRequest event_paths[kMatterImMaxEventPathsPerRequest];
        std::uint8_t event_path_count;
        // cursor
        std::uint8_t path, endpoint, cluster, attribute;
        bool emitted;                // the current concrete path was reported
        std::uint64_t event_cursor;  // the next event number to report (EventMin at first)
        bool event_status_done;      // concrete event paths that name nothing were answered
    };

   private:
    enum class Kind : std::uint8_t { None, Timed, Read, Priming, Report };
    struct Subscription {
        bool in_use;
        std::uint32_t id;
        MatterSessionRef session;
        MatterImSubject subject;
        ReadState read;
        std::uint16_t min_interval_s, max_interval_s;
        std::uint64_t last_report_ms;
        bool primed;
        bool reporting;  // a report is in flight
        bool dirty, all_dirty;
        MatterAttributePath dirty_paths[kMatterImMaxDirtyPaths];
        std::uint8_t dirty_count;
        MatterInteractionModel* engine;
    };
    struct Interaction {
        Kind kind;
        MatterImChannel* channel;
        std::uint64_t timed_deadline_ms;
        ReadState read;
        int subscription;  // Priming and Report
        bool final_sent;
        // Report: what changed when it started (changes after that go into the next one).
        bool all_dirty;
        MatterAttributePath dirty_paths[kMatterImMaxDirtyPaths];
        std::uint8_t dirty_count;
    };
    struct Server {
        std::uint16_t endpoint;
        std::uint32_t cluster;
        MatterClusterServer* server;
    };
    struct Candidate;
    struct Report;

    Interaction* find(MatterImChannel& channel);
    Interaction* alloc(MatterImChannel& channel, Kind kind);
    void finish(Interaction& interaction, bool close);
    void send_status(MatterImChannel& channel, MatterImStatus status);
    void fail(Interaction* interaction, MatterImChannel& channel, MatterImStatus status);

    void handle_read(MatterImChannel& channel, std::span<const std::uint8_t> payload);
    void handle_subscribe(MatterImChannel& channel, std::span<const std::uint8_t> payload);
    void handle_write(MatterImChannel& channel, Interaction* timed, std::span<const std::uint8_t> payload);
    void handle_invoke(MatterImChannel& channel, Interaction* timed, std::span<const std::uint8_t> payload);
    void handle_timed(MatterImChannel& channel, std::span<const std::uint8_t> payload);
    void handle_status(Interaction& interaction, std::span<const std::uint8_t> payload);
    // Checks the timed state of a write or invoke; false when it answered the peer itself.
    bool check_timed(MatterImChannel& channel, Interaction* timed, bool timed_flag);

    MatterError parse_read(MatterTlvReader& reader, ReadState& read, bool subscribe, std::uint16_t* min_floor,
                           std::uint16_t* max_ceiling, bool* keep_subscriptions);
    bool next_candidate(ReadState& read, Candidate& out) const;
    // Builds and sends one ReportData; true when it was the last of the report.
    bool send_report(Interaction& interaction, bool suppress_final);
    MatterImStatus read_attribute(const MatterImSubject& subject, const Candidate& c, bool fabric_filtered,
                                  MatterTlvWriter& writer, MatterTlvTag tag);
    void encode_global(const Candidate& c, MatterTlvWriter& writer, MatterTlvTag tag) const;
    MatterImStatus write_attribute(const MatterImSubject& subject, const MatterAttributePath& path,
                                   bool has_version, std::uint32_t version, bool timed, bool append,
                                   MatterTlvReader& data);
    bool filtered_out(const ReadState& read, const Candidate& c) const;
    // Appends the EventReports a report still owes; true when some must wait for the next chunk.
    bool put_event_reports(ReadState& read, const MatterImSubject& subject, MatterTlvWriter& w,
                           std::size_t reports_so_far);
    bool event_visible(const ReadState& read, const MatterImSubject& subject,
                       const MatterEventRecord& r) const;

    void start_subscription_report(Subscription& subscription);
    void drop_subscription(Subscription& subscription);
    void arm_subscription(Subscription& subscription);
    static void subscription_timer(void* context);
    void on_subscription_timer(Subscription& subscription);
    bool in_dirty_set(const Interaction& interaction, const Candidate& c) const;

    MatterAttributeStore* m_store = nullptr;
    MatterAccessControl* m_access = nullptr;
    MatterTimerService* m_timers = nullptr;
    MatterImHost* m_host = nullptr;
    MatterEventLog* m_events = nullptr;
    std::size_t m_max_payload = kMatterImMaxPayloadSize;
    std::uint32_t m_next_subscription_id = 1;
    Server m_servers[kMatterImMaxClusterServers] = {};
    Interaction m_interactions[kMatterImMaxInteractions] = {};
    Subscription m_subscriptions[kMatterImMaxSubscriptions] = {};
    std::uint8_t m_buffer[kMatterImMaxPayloadSize] = {};
};
