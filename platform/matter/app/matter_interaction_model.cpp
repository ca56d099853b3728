/*
 * Runs the interaction model for one node: requests arrive by channel from the host, are parsed
 * from TLV and answered with status, report, write or invoke responses built in the shared
 * m_buffer. State lives in fixed pools: an Interaction per channel with a request in progress, the
 * subscriptions and the registered cluster servers. Reports are chunked: send_report fills one
 * message from a resumable cursor and handle_status sends the next chunk when the peer's
 * StatusResponse arrives. Attribute changes from the store and records from the event log mark
 * matching subscriptions dirty and arm their timers, whose reports go out on channels opened
 * through the host. init must run before anything else, and shutdown ends every subscription and
 * interaction.
 */
#include "matter/matter_interaction_model.h"

#include <cstring>

namespace {

// Room kept free in a report for closing it: the reports array, MoreChunkedMessages,
// SuppressResponse, the revision and the message structure.
constexpr std::size_t kReportTrailer = 16;

// Short form for a context-specific tag with the given number.
MatterTlvTag ctx(std::uint8_t n) {
    return matter_tlv_context(n);
}

// Writes the interaction model revision into the open structure; like the helpers below it drops
// per-call results, and callers check w.error() or finalize() afterwards for the outcome.
void put_revision(MatterTlvWriter& w) {
    (void)w.put_unsigned(ctx(kMatterImRevisionTag), kMatterImRevision);
}

// AttributePathIB as a list with endpoint at tag 2, cluster at 3 and attribute at 4; the node and
// list index tags are not written.
void put_attribute_path(MatterTlvWriter& w, MatterTlvTag tag, const MatterAttributePath& path) {
    (void)w.start_list(tag);
    (void)w.put_unsigned(ctx(2), path.endpoint);
    (void)w.put_unsigned(ctx(3), path.cluster);
    (void)w.put_unsigned(ctx(4), path.attribute);
    (void)w.end_container();
}

// StatusIB: the status at tag 0 and, only when has_cluster_status is set, the cluster-specific
// status at tag 1.
void put_status_ib(MatterTlvWriter& w, MatterTlvTag tag, std::uint8_t status, bool has_cluster_status,
                   std::uint8_t cluster_status) {
    (void)w.start_structure(tag);
    (void)w.put_unsigned(ctx(0), status);
    if (has_cluster_status) (void)w.put_unsigned(ctx(1), cluster_status);
    (void)w.end_container();
}

// AttributeStatusIB inside an anonymous report or response element.
void put_attribute_status(MatterTlvWriter& w, MatterTlvTag status_tag, const MatterAttributePath& path,
                          std::uint8_t status) {
    (void)w.start_structure(status_tag);
    // Path at tag 0 and status at tag 1 inside the AttributeStatusIB.
    put_attribute_path(w, ctx(0), path);
    put_status_ib(w, ctx(1), status, false, 0);
    (void)w.end_container();
}

// EventPathIB: a list of the event's endpoint, cluster and id.
void put_event_path(MatterTlvWriter& w, MatterTlvTag tag, std::uint16_t endpoint, std::uint32_t cluster,
                    std::uint32_t event) {
    (void)w.start_list(tag);
    (void)w.put_unsigned(ctx(1), endpoint);
    (void)w.put_unsigned(ctx(2), cluster);
    (void)w.put_unsigned(ctx(3), event);
    (void)w.end_container();
}

// CommandPathIB: a list of the command's endpoint, cluster and id.
void put_command_path(MatterTlvWriter& w, MatterTlvTag tag, std::uint16_t endpoint, std::uint32_t cluster,
                      std::uint32_t command) {
    (void)w.start_list(tag);
    (void)w.put_unsigned(ctx(0), endpoint);
    (void)w.put_unsigned(ctx(1), cluster);
    (void)w.put_unsigned(ctx(2), command);
    (void)w.end_container();
}

// An EventPathIB of a request; absent fields are wildcards (the node and urgency are not kept:
// every event is reported at the first chance).
MatterError parse_event_path(MatterTlvReader& r, MatterInteractionModel::EventPathRequest& path) {
    // Reset first, so each has_ flag starts false and any field the request leaves out stays a
    // wildcard.
    path = {};
    if (r.type() != MatterTlvTypeList) return MatterErrorWrongTlvType;
    MatterError error = r.enter_container();
    // next() returns MatterErrorEndOfTlv at the end of the list; any read error stops the loop
    // with that error, and tags other than 1 to 3 are skipped.
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        if (r.tag() == ctx(1)) {
            path.has_endpoint = true;
            error = r.get(path.endpoint);
        } else if (r.tag() == ctx(2)) {
            path.has_cluster = true;
            error = r.get(path.cluster);
        } else if (r.tag() == ctx(3)) {
            path.has_event = true;
            error = r.get(path.event);
        }
    }
    // Only a clean end of the list counts as success, and the reader is left after the list.
    return error == MatterErrorEndOfTlv ? r.exit_container() : error;
}

// Reads the fields of a list-form path IB; absent fields are wildcards.
MatterError parse_attribute_path(MatterTlvReader& r, MatterInteractionModel::PathRequest& path,
                                 bool& has_node, bool& list_index_null, bool& has_list_index) {
    path = {};
    // Out flags are reset too, so a path without tags 1 or 5 reports neither.
    has_node = list_index_null = has_list_index = false;
    if (r.type() != MatterTlvTypeList) return MatterErrorWrongTlvType;
    MatterError error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        // Tags of any form other than context are skipped without being read.
        if (r.tag().form != MatterTlvTagFormContext) continue;
        switch (r.tag().number) {
            case 1:
                // Only the presence of a node id is recorded; its value is not read.
                has_node = true;
                break;
            case 2:
                path.has_endpoint = true;
                error = r.get(path.endpoint);
                break;
            case 3:
                path.has_cluster = true;
                error = r.get(path.cluster);
                break;
            case 4:
                path.has_attribute = true;
                error = r.get(path.attribute);
                break;
            case 5:
                has_list_index = true;
                // Only whether the index is null is kept; handle_write treats a null index as an
                // append and rejects any other index.
                list_index_null = r.is_null();
                break;
            default:
                break;
        }
    }
    if (error == MatterErrorEndOfTlv) error = r.exit_container();
    return error;
}

}  // namespace

// One attribute path produced by next_candidate, with its metadata; for a concrete path the
// cluster or attribute pointer may be null, and error then says which level is missing.
struct MatterInteractionModel::Candidate {
    MatterAttributePath path;
    const MatterClusterMetadata* cluster;
    const MatterAttributeMetadata* attribute;
    MatterImStatus error;  // a concrete path that names nothing
    // True when the request named endpoint, cluster and attribute; failures on such paths are
    // reported, while failures met while expanding wildcards are left out.
    bool concrete;
};

// Clears all three pools and registers as a store listener; that registration's result is init's
// result.
MatterError MatterInteractionModel::init(MatterAttributeStore& store, MatterAccessControl& access,
                                         MatterTimerService& timers, MatterImHost& host) {
    m_store = &store;
    m_access = &access;
    m_timers = &timers;
    m_host = &host;
    // Kind::None is what marks an interaction slot as free for alloc and find.
    for (Interaction& i : m_interactions) i = {};
    for (Subscription& s : m_subscriptions) s = {};
    for (Server& s : m_servers) s = {};
    return store.add_listener(this);
}

// The old log's listener is removed before the new one is set, so only the current log calls
// on_event.
void MatterInteractionModel::set_event_log(MatterEventLog* log) {
    if (m_events != nullptr) m_events->set_listener(nullptr);
    m_events = log;
    if (log != nullptr) log->set_listener(this);
}

void MatterInteractionModel::shutdown() {
    // A null store means init never ran or shutdown already did.
    if (m_store == nullptr) return;
    set_event_log(nullptr);
    // Subscriptions go first so their timers are cancelled and interactions lose their links to
    // them; finish(i, true) then frees each interaction and closes its channel.
    for (Subscription& s : m_subscriptions)
        if (s.in_use) drop_subscription(s);
    for (Interaction& i : m_interactions)
        if (i.kind != Kind::None) finish(i, true);
    m_store->remove_listener(this);
    m_store = nullptr;
}

// Takes the first slot that is empty or already holds this endpoint and cluster; fails with
// MatterErrorNoMemory when neither is found.
MatterError MatterInteractionModel::register_server(std::uint16_t endpoint, std::uint32_t cluster,
                                                    MatterClusterServer* server) {
    // A negative instance means the endpoint has no such cluster in the static data model.
    if (matter_data_model_instance(endpoint, cluster) < 0) return MatterErrorInvalidArgument;
    for (Server& s : m_servers) {
        if (s.server == nullptr || (s.endpoint == endpoint && s.cluster == cluster)) {
            s = {endpoint, cluster, server};
            return MatterErrorOk;
        }
    }
    return MatterErrorNoMemory;
}

MatterClusterServer* MatterInteractionModel::server(std::uint16_t endpoint, std::uint32_t cluster) const {
    for (const Server& s : m_servers)
        if (s.server != nullptr && s.endpoint == endpoint && s.cluster == cluster) return s.server;
    return nullptr;
}

std::size_t MatterInteractionModel::subscription_count() const {
    std::size_t n = 0;
    for (const Subscription& s : m_subscriptions) n += s.in_use ? 1 : 0;
    return n;
}

// At most one live interaction is looked up per channel; a free slot never matches.
MatterInteractionModel::Interaction* MatterInteractionModel::find(MatterImChannel& channel) {
    for (Interaction& i : m_interactions)
        if (i.kind != Kind::None && i.channel == &channel) return &i;
    return nullptr;
}

MatterInteractionModel::Interaction* MatterInteractionModel::alloc(MatterImChannel& channel, Kind kind) {
    for (Interaction& i : m_interactions) {
        if (i.kind == Kind::None) {
            i = {};
            i.kind = kind;
            i.channel = &channel;
            // -1 means the interaction serves no subscription.
            i.subscription = -1;
            return &i;
        }
    }
    return nullptr;
}

// The channel pointer is read before the slot is reset, since the reset wipes it; callers that
// close the channel themselves, or whose channel has already failed, pass close as false.
void MatterInteractionModel::finish(Interaction& interaction, bool close) {
    MatterImChannel* channel = interaction.channel;
    interaction = {};
    if (close && channel != nullptr) channel->close();
}

// StatusResponseMessage holding only the status at tag 0 and the revision; if it does not finalize
// nothing is sent, and a send error is ignored.
void MatterInteractionModel::send_status(MatterImChannel& channel, MatterImStatus status) {
    MatterTlvWriter w({m_buffer, sizeof m_buffer});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(ctx(0), status);
    put_revision(w);
    (void)w.end_container();
    if (w.finalize() == MatterErrorOk) (void)channel.send(MatterImOpcodeStatusResponse, w.written());
}

// Answers with a status, ends any subscription the interaction serves, frees the interaction
// without closing and then closes the channel once; interaction may be null when none was
// allocated yet.
void MatterInteractionModel::fail(Interaction* interaction, MatterImChannel& channel, MatterImStatus status) {
    send_status(channel, status);
    if (interaction != nullptr) {
        if (interaction->subscription >= 0) drop_subscription(m_subscriptions[interaction->subscription]);
        finish(*interaction, false);
    }
    channel.close();
}

void MatterInteractionModel::on_message(MatterImChannel& channel, std::uint8_t opcode,
                                        std::span<const std::uint8_t> payload) {
    Interaction* interaction = find(channel);
    // An open interaction other than Timed only takes a StatusResponse, the peer's go-ahead for
    // the next chunk or step; anything else aborts it. A Timed interaction falls through so the
    // following write or invoke can use it.
    if (interaction != nullptr && interaction->kind != Kind::Timed) {
        if (opcode == MatterImOpcodeStatusResponse) {
            handle_status(*interaction, payload);
        } else {
            fail(interaction, channel, MatterImStatusInvalidAction);
        }
        return;
    }
    switch (opcode) {
        case MatterImOpcodeReadRequest:
            // A read after a TimedRequest is a mismatch; fail also frees the timed slot.
            if (interaction != nullptr) return fail(interaction, channel, MatterImStatusInvalidAction);
            return handle_read(channel, payload);
        case MatterImOpcodeSubscribeRequest:
            if (interaction != nullptr) return fail(interaction, channel, MatterImStatusInvalidAction);
            return handle_subscribe(channel, payload);
        case MatterImOpcodeWriteRequest:
            // Write and invoke receive the pending timed interaction, or null, for check_timed.
            return handle_write(channel, interaction, payload);
        case MatterImOpcodeInvokeRequest:
            return handle_invoke(channel, interaction, payload);
        case MatterImOpcodeTimedRequest:
            if (interaction != nullptr) return fail(interaction, channel, MatterImStatusInvalidAction);
            return handle_timed(channel, payload);
        case MatterImOpcodeStatusResponse:
            // A status for nothing we asked: nothing to answer.
            if (interaction != nullptr) finish(*interaction, false);
            channel.close();
            return;
        default:
            // Any other opcode is answered with InvalidAction and ends whatever interaction the
            // channel had.
            return fail(interaction, channel, MatterImStatusInvalidAction);
    }
}

// Called by the host when the exchange has failed: any subscription the interaction serves ends
// too, and the channel is not closed again.
void MatterInteractionModel::on_channel_failed(MatterImChannel& channel) {
    Interaction* interaction = find(channel);
    if (interaction == nullptr) return;
    if (interaction->subscription >= 0) drop_subscription(m_subscriptions[interaction->subscription]);
    finish(*interaction, false);
}

// Ends every subscription on the released session; interactions already running on its channels
// are left to their own channel failures.
void MatterInteractionModel::on_session_released(MatterSessionRef session) {
    for (Subscription& s : m_subscriptions)
        if (s.in_use && s.session == session) drop_subscription(s);
}

// ---- Timed interactions

void MatterInteractionModel::handle_timed(MatterImChannel& channel, std::span<const std::uint8_t> payload) {
    // TimedRequest is a structure whose tag 0 holds the timeout in milliseconds; it is required,
    // and other tags are ignored.
    MatterTlvReader r(payload);
    std::uint16_t timeout_ms = 0;
    bool has_timeout = false;
    MatterError error = r.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        if (r.tag() == ctx(0)) {
            error = r.get(timeout_ms);
            has_timeout = true;
        }
    }
    // EndOfTlv marks the end of the structure; anything else is a read error.
    if (error != MatterErrorEndOfTlv || !has_timeout)
        return fail(nullptr, channel, MatterImStatusInvalidAction);
    Interaction* timed = alloc(channel, Kind::Timed);
    // No free interaction slot is answered with Busy.
    if (timed == nullptr) return fail(nullptr, channel, MatterImStatusBusy);
    // The deadline the following write or invoke must meet, e.g. now 5000 ms and timeout 300 ms
    // give 5300 ms.
    timed->timed_deadline_ms = m_timers->now_ms() + timeout_ms;
    send_status(channel, MatterImStatusSuccess);
    // The exchange waits for the timeout plus the usual response margin for the action to arrive.
    channel.expect_response(timeout_ms + kMatterImResponseTimeoutMs);
}

// Neither a timed interaction nor the timed flag: go on. Only one of the two:
// TimedRequestMismatch. Both: the timed slot is freed, and arriving after the deadline gives
// Timeout. Returns false once it has already answered and closed the channel.
bool MatterInteractionModel::check_timed(MatterImChannel& channel, Interaction* timed, bool timed_flag) {
    if (timed == nullptr && !timed_flag) return true;
    if (timed == nullptr || !timed_flag) {
        fail(timed, channel, MatterImStatusTimedRequestMismatch);
        return false;
    }
    // Strictly greater, so a request arriving exactly at the deadline is still in time.
    const bool late = m_timers->now_ms() > timed->timed_deadline_ms;
    // Freed in both outcomes before fail runs, since fail(nullptr, ...) leaves the timed slot
    // alone.
    finish(*timed, false);
    if (late) {
        fail(nullptr, channel, MatterImStatusTimeout);
        return false;
    }
    return true;
}

// ---- Read and subscribe

MatterError MatterInteractionModel::parse_read(MatterTlvReader& r, ReadState& read, bool subscribe,
                                               std::uint16_t* min_floor, std::uint16_t* max_ceiling,
                                               bool* keep_subscriptions) {
    // Parses a ReadRequest or a SubscribeRequest, whose shared fields sit at tags shifted by
    // subscribe: paths 0 or 3, event paths 1 or 4, event filters 2 or 5, fabric filtering 3 or 7,
    // version filters 4 or 8; subscribe also has keep at 0, min interval at 1 and max interval at
    // 2. Fabric filtering defaults to true.
    read = {};
    read.fabric_filtered = true;
    const std::uint8_t tag_paths = subscribe ? 3 : 0, tag_events = subscribe ? 4 : 1,
                       tag_event_filters = subscribe ? 5 : 2, tag_fabric = subscribe ? 7 : 3,
                       tag_filters = subscribe ? 8 : 4;
    // A read needs no intervals, so both start as present; a subscribe must supply both.
    bool has_min = !subscribe, has_max = !subscribe;
    MatterError error = r.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        if (r.tag().form != MatterTlvTagFormContext) continue;
        const std::uint32_t tag = r.tag().number;
        if (tag == tag_paths) {
            error = r.enter_container();
            while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                // More paths than fit returns MatterErrorNoMemory at once, which the handlers
                // answer with PathsExhausted.
                if (read.path_count == kMatterImMaxPathsPerRequest) return MatterErrorNoMemory;
                bool has_node, list_null, has_list;
                // The count is raised before parsing, so a failing path still counts; its error
                // ends the parse anyway.
                error = parse_attribute_path(r, read.paths[read.path_count++], has_node, list_null, has_list);
                // Reads name whole attributes; a list index in a read path is malformed.
                if (error == MatterErrorOk && has_list) error = MatterErrorInvalidArgument;
            }
            if (error == MatterErrorEndOfTlv) error = r.exit_container();
        } else if (tag == tag_events) {
            error = r.enter_container();
            while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                if (read.event_path_count == kMatterImMaxEventPathsPerRequest) return MatterErrorNoMemory;
                // Same rule as attribute paths: an event path that does not fit ends the parse
                // with MatterErrorNoMemory.
                error = parse_event_path(r, read.event_paths[read.event_path_count++]);
            }
            if (error == MatterErrorEndOfTlv) error = r.exit_container();
        } else if (tag == tag_event_filters) {
            // EventFilterIB {0 node, 1 EventMin}: events below the highest minimum are not wanted.
            error = r.enter_container();
            while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                error = r.enter_container();
                while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                    std::uint64_t minimum = 0;
                    // The cursor ends at the highest EventMin given: filters of 10 and 25 leave it
                    // at 25, so events numbered below 25 are not reported.
                    if (r.tag() == ctx(1) && (error = r.get(minimum)) == MatterErrorOk &&
                        minimum > read.event_cursor)
                        read.event_cursor = minimum;
                }
                if (error == MatterErrorEndOfTlv) error = r.exit_container();
            }
            if (error == MatterErrorEndOfTlv) error = r.exit_container();
        } else if (tag == tag_fabric) {
            // A ReadRequest or SubscribeRequest may turn fabric filtering off here.
            error = r.get(read.fabric_filtered);
        } else if (tag == tag_filters) {
            error = r.enter_container();
            while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                // DataVersionFilterIB: a cluster path at tag 0 with endpoint 1 and cluster 2, and
                // the version at tag 1; all three must be present.
                VersionFilter filter = {};
                bool has_endpoint = false, has_cluster = false, has_version = false;
                error = r.enter_container();
                while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                    if (r.tag() == ctx(0)) {
                        error = r.enter_container();
                        while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                            if (r.tag() == ctx(1)) {
                                has_endpoint = true;
                                error = r.get(filter.endpoint);
                            } else if (r.tag() == ctx(2)) {
                                has_cluster = true;
                                error = r.get(filter.cluster);
                            }
                        }
                        if (error == MatterErrorEndOfTlv) error = r.exit_container();
                    } else if (r.tag() == ctx(1)) {
                        has_version = true;
                        error = r.get(filter.version);
                    }
                }
                if (error == MatterErrorEndOfTlv) error = r.exit_container();
                if (error == MatterErrorOk && !(has_endpoint && has_cluster && has_version))
                    error = MatterErrorInvalidArgument;
                // Filters beyond what we keep only cost the peer bytes: report those clusters.
                if (error == MatterErrorOk && read.filter_count < kMatterImMaxVersionFilters)
                    read.filters[read.filter_count++] = filter;
            }
            if (error == MatterErrorEndOfTlv) error = r.exit_container();
        } else if (subscribe && tag == 0 && keep_subscriptions != nullptr) {
            error = r.get(*keep_subscriptions);
        } else if (subscribe && tag == 1 && min_floor != nullptr) {
            error = r.get(*min_floor);
            has_min = true;
        } else if (subscribe && tag == 2 && max_ceiling != nullptr) {
            error = r.get(*max_ceiling);
            has_max = true;
        }
    }
    // Leaves the outer request structure before checking what follows it.
    if (error == MatterErrorEndOfTlv) error = r.exit_container();
    // Nothing may follow the message, and a request must ask for something.
    if (error == MatterErrorOk)
        error = r.next() == MatterErrorEndOfTlv ? MatterErrorOk : MatterErrorInvalidTlvElement;
    // A subscribe missing either interval is malformed.
    if (error == MatterErrorOk && (!has_min || !has_max)) error = MatterErrorInvalidArgument;
    if (error == MatterErrorOk && read.path_count == 0 && read.event_path_count == 0)
        error = MatterErrorInvalidArgument;
    return error;
}

// A resumable iterator over the read's paths: read.path, the endpoint, cluster and attribute
// indexes and emitted survive between calls, so each call returns the next candidate. A concrete
// path yields itself once, whether it exists or not; a wildcard path walks kMatterEndpoints in
// order, yielding each attribute whose ids match the fields given.
bool MatterInteractionModel::next_candidate(ReadState& read, Candidate& out) const {
    while (read.path < read.path_count) {
        const PathRequest& p = read.paths[read.path];
        if (p.has_endpoint && p.has_cluster && p.has_attribute) {
            if (!read.emitted) {
                read.emitted = true;
                out = {};
                out.path = {p.endpoint, p.cluster, p.attribute};
                out.concrete = true;
                const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(p.endpoint);
                out.cluster = ep != nullptr ? ep->find_cluster(p.cluster) : nullptr;
                out.attribute = out.cluster != nullptr ? out.cluster->find_attribute(p.attribute) : nullptr;
                // The status names the first level missing: no endpoint gives UnsupportedEndpoint
                // even when cluster and attribute are also absent.
                out.error = ep == nullptr              ? MatterImStatusUnsupportedEndpoint
                            : out.cluster == nullptr   ? MatterImStatusUnsupportedCluster
                            : out.attribute == nullptr ? MatterImStatusUnsupportedAttribute
                                                       : MatterImStatusSuccess;
                return true;
            }
        } else {
            for (; read.endpoint < kMatterEndpointCount;
                 read.endpoint++, read.cluster = 0, read.attribute = 0) {
                const MatterEndpointMetadata& ep = kMatterEndpoints[read.endpoint];
                if (p.has_endpoint && ep.id != p.endpoint) continue;
                // Moving to the next cluster restarts the attribute index.
                for (; read.cluster < ep.cluster_count; read.cluster++, read.attribute = 0) {
                    const MatterClusterMetadata* cl = ep.clusters[read.cluster];
                    if (p.has_cluster && cl->id != p.cluster) continue;
                    for (; read.attribute < cl->attribute_count; read.attribute++) {
                        const MatterAttributeMetadata& at = cl->attributes[read.attribute];
                        if (p.has_attribute && at.id != p.attribute) continue;
                        out = {{ep.id, cl->id, at.id}, cl, &at, MatterImStatusSuccess, false};
                        // Stepped past before returning, so the next call resumes after this
                        // attribute rather than yielding it again.
                        read.attribute++;
                        return true;
                    }
                }
            }
        }
        // This path is exhausted: the cursor resets for the next one.
        read.path++;
        read.endpoint = read.cluster = read.attribute = 0;
        read.emitted = false;
    }
    return false;
}

// The first filter naming the candidate's endpoint and cluster decides: with a filter version of
// 7, a stored data version of 7 skips the attribute and 8 reports it.
bool MatterInteractionModel::filtered_out(const ReadState& read, const Candidate& c) const {
    for (std::uint8_t i = 0; i < read.filter_count; i++) {
        const VersionFilter& f = read.filters[i];
        if (f.endpoint == c.path.endpoint && f.cluster == c.path.cluster)
            return m_store->data_version(f.endpoint, f.cluster) == f.version;
    }
    return false;
}

// Global attributes come from the cluster metadata: the two command lists and the attribute list
// as arrays of ids, the feature map as a number, and every other global id as the cluster
// revision.
void MatterInteractionModel::encode_global(const Candidate& c, MatterTlvWriter& w, MatterTlvTag tag) const {
    const MatterClusterMetadata& cl = *c.cluster;
    auto put_ids = [&](std::uint8_t count, auto id_of) {
        (void)w.start_array(tag);
        for (std::uint8_t i = 0; i < count; i++) (void)w.put_unsigned(matter_tlv_anonymous(), id_of(i));
        (void)w.end_container();
    };
    switch (c.path.attribute) {
        case kMatterAttributeGeneratedCommandList:
            put_ids(cl.generated_command_count, [&](std::uint8_t i) { return cl.generated_commands[i]; });
            break;
        case kMatterAttributeAcceptedCommandList:
            put_ids(cl.command_count, [&](std::uint8_t i) { return cl.commands[i].id; });
            break;
        case kMatterAttributeAttributeList:
            put_ids(cl.attribute_count, [&](std::uint8_t i) { return cl.attributes[i].id; });
            break;
        case kMatterAttributeFeatureMap:
            (void)w.put_unsigned(tag, cl.feature_map);
            break;
        default:
            (void)w.put_unsigned(tag, cl.revision);
            break;
    }
}

// Three sources: globals from metadata, non-external attributes from the store, and external ones
// from the cluster server registered for the path; an external attribute with no server cannot be
// read.
MatterImStatus MatterInteractionModel::read_attribute(const MatterImSubject& subject, const Candidate& c,
                                                      bool fabric_filtered, MatterTlvWriter& w,
                                                      MatterTlvTag tag) {
    const MatterAttributeMetadata& a = *c.attribute;
    if (a.has(MatterAttributeFlagGlobal)) {
        encode_global(c, w, tag);
        return MatterImStatusSuccess;
    }
    if (!a.has(MatterAttributeFlagExternal)) {
        (void)m_store->encode(a, w, tag);
        return MatterImStatusSuccess;
    }
    MatterClusterServer* s = server(c.path.endpoint, c.path.cluster);
    if (s == nullptr) return MatterImStatusUnsupportedRead;
    return s->read({subject, c.path, fabric_filtered}, w, tag);
}

bool MatterInteractionModel::in_dirty_set(const Interaction& s, const Candidate& c) const {
    // all_dirty is set when the dirty path list overflowed, and then every attribute counts as
    // changed.
    if (s.all_dirty) return true;
    for (std::uint8_t i = 0; i < s.dirty_count; i++) {
        const MatterAttributePath& d = s.dirty_paths[i];
        if (d.endpoint == c.path.endpoint && d.cluster == c.path.cluster && d.attribute == c.path.attribute)
            return true;
    }
    return false;
}

// Fills one ReportData chunk from interaction.read and sends it. Returns false when more chunks
// follow, true when this was the last one or when sending failed and the interaction was ended;
// callers tell those apart by the interaction's kind becoming None. suppress_final sets
// SuppressResponse on the last chunk.
bool MatterInteractionModel::send_report(Interaction& interaction, bool suppress_final) {
    Subscription* subscription =
        interaction.subscription >= 0 ? &m_subscriptions[interaction.subscription] : nullptr;
    // A subscription report checks access for the subject saved with the subscription rather than
    // the new channel's.
    const MatterImSubject& subject =
        subscription != nullptr ? subscription->subject : interaction.channel->subject();
    // A Report interaction is a subscription update and only carries attributes in its dirty set.
    const bool changes_only = interaction.kind == Kind::Report;
    ReadState& read = interaction.read;

    // Report chunks are limited to m_max_payload, not the whole buffer.
    MatterTlvWriter w({m_buffer, m_max_payload});
    (void)w.reserve(kReportTrailer);
    (void)w.start_structure(matter_tlv_anonymous());
    if (subscription != nullptr) (void)w.put_unsigned(ctx(0), subscription->id);
    (void)w.start_array(ctx(1));
    std::size_t reports = 0;
    bool more = false;
    Candidate c;
    for (;;) {
        // Kept so the cursor can step back when this candidate does not fit and must lead the next
        // chunk.
        const ReadState before = read;
        if (!next_candidate(read, c)) break;
        if (changes_only && !in_dirty_set(interaction, c)) continue;
        // Version filters only hide attributes that exist, so a concrete path's error is still
        // reported.
        if (c.error == MatterImStatusSuccess && filtered_out(read, c)) continue;
        const MatterTlvWriter checkpoint = w;
        MatterImStatus status = c.error;
        // Access is checked before anything is written for the attribute.
        if (status == MatterImStatusSuccess &&
            !m_access->check(subject, c.path.endpoint, c.path.cluster, c.attribute->read_privilege))
            status = MatterImStatusUnsupportedAccess;
        if (status == MatterImStatusSuccess) {
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.start_structure(ctx(1));
            (void)w.put_unsigned(ctx(0), m_store->data_version(c.path.endpoint, c.path.cluster));
            put_attribute_path(w, ctx(1), c.path);
            status = read_attribute(subject, c, read.fabric_filtered, w, ctx(2));
            (void)w.end_container();
            (void)w.end_container();
            // A failed read leaves no partial AttributeDataIB behind.
            if (status != MatterImStatusSuccess) w = checkpoint;
        }
        // Wildcard expansion leaves out what the subject may not see or cannot be read.
        if (status != MatterImStatusSuccess && !c.concrete) continue;
        if (status != MatterImStatusSuccess) {
            (void)w.start_structure(matter_tlv_anonymous());
            put_attribute_status(w, ctx(0), c.path, status);
            (void)w.end_container();
        }
        // Out of room: the element is undone. When it is the first in the chunk, no chunk could
        // ever hold it, so a ResourceExhausted status takes its place instead of retrying forever.
        if (w.error() != MatterErrorOk) {
            w = checkpoint;
            if (reports == 0) {
                // One attribute larger than a whole message: report it as a failure.
                put_attribute_status(w, matter_tlv_anonymous(), c.path, MatterImStatusResourceExhausted);
                reports++;
                continue;
            }
            // Otherwise the cursor steps back so this candidate opens the next chunk.
            read = before;
            more = true;
            break;
        }
        reports++;
    }
    (void)w.unreserve(kReportTrailer);
    (void)w.end_container();
    // Events are added only once every attribute has fit, and within the same reserve so the
    // message can still be closed.
    if (!more && read.event_path_count != 0 && m_events != nullptr) {
        (void)w.reserve(kReportTrailer);
        more = put_event_reports(read, subject, w, reports);
        (void)w.unreserve(kReportTrailer);
    }
    // MoreChunkedMessages at tag 3 and SuppressResponse at tag 4 are mutually exclusive here.
    if (more) (void)w.put_boolean(ctx(3), true);
    if (!more && suppress_final) (void)w.put_boolean(ctx(4), true);
    put_revision(w);
    (void)w.end_container();
    // A message that cannot be finalized or sent ends the interaction, its channel and any
    // subscription it serves.
    if (w.finalize() != MatterErrorOk ||
        interaction.channel->send(MatterImOpcodeReportData, w.written()) != MatterErrorOk) {
        // Nothing was sent: the interaction ends here.
        if (subscription != nullptr) drop_subscription(*subscription);
        finish(interaction, true);
        return true;
    }
    return !more;
}

bool MatterInteractionModel::event_visible(const ReadState& read, const MatterImSubject& subject,
                                           const MatterEventRecord& r) const {
    // A fabric-sensitive event is for its own fabric's eyes only.
    if (r.fabric_index != 0 && r.fabric_index != subject.fabric_index) return false;
    bool wanted = false;
    // Wanted when any event path matches, absent fields matching anything.
    for (std::uint8_t i = 0; i < read.event_path_count && !wanted; i++) {
        const EventPathRequest& p = read.event_paths[i];
        wanted = (!p.has_endpoint || p.endpoint == r.endpoint) &&
                 (!p.has_cluster || p.cluster == r.cluster) && (!p.has_event || p.event == r.event);
    }
    if (!wanted) return false;
    const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(r.endpoint);
    const MatterClusterMetadata* cl = ep != nullptr ? ep->find_cluster(r.cluster) : nullptr;
    const MatterEventMetadata* ev = cl != nullptr ? cl->find_event(r.event) : nullptr;
    // An event the metadata does not describe is never visible.
    return ev != nullptr && m_access->check(subject, r.endpoint, r.cluster, ev->read_privilege);
}

// Adds the EventReports array at tag 2: first, once per interaction, statuses for bad concrete
// event paths, then log records from read.event_cursor on. Returns true when events remain for a
// later chunk; an array that ends up empty is removed.
bool MatterInteractionModel::put_event_reports(ReadState& read, const MatterImSubject& subject,
                                               MatterTlvWriter& w, std::size_t reports_so_far) {
    // The writer as it was before the array, so an empty or overflowing array can be dropped
    // whole.
    const MatterTlvWriter without = w;
    (void)w.start_array(ctx(2));
    std::size_t reports = 0;
    if (!read.event_status_done) {
        // A concrete path naming no event of this node, or one the subject may not read,
        // is answered with its status (once per interaction); wildcards leave such out.
        for (std::uint8_t i = 0; i < read.event_path_count; i++) {
            const EventPathRequest& p = read.event_paths[i];
            if (!p.has_endpoint || !p.has_cluster || !p.has_event) continue;
            const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(p.endpoint);
            const MatterClusterMetadata* cl = ep != nullptr ? ep->find_cluster(p.cluster) : nullptr;
            const MatterEventMetadata* ev = cl != nullptr ? cl->find_event(p.event) : nullptr;
            const MatterImStatus status =
                ep == nullptr   ? MatterImStatusUnsupportedEndpoint
                : cl == nullptr ? MatterImStatusUnsupportedCluster
                : ev == nullptr ? MatterImStatusUnsupportedEvent
                : !m_access->check(subject, p.endpoint, p.cluster, ev->read_privilege)
                    ? MatterImStatusUnsupportedAccess
                    : MatterImStatusSuccess;
            if (status == MatterImStatusSuccess) continue;
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.start_structure(ctx(0));
            put_event_path(w, ctx(0), p.endpoint, p.cluster, p.event);
            put_status_ib(w, ctx(1), status, false, 0);
            (void)w.end_container();
            (void)w.end_container();
            reports++;
        }
        // The statuses did not fit. With attribute reports already in the chunk they wait for the
        // next one, as event_status_done stays false; with nothing else in the chunk they are left
        // out and the array restarts for events.
        if (w.error() != MatterErrorOk) {
            w = without;
            // The statuses go first in the next chunk, unless even an empty one cannot hold them.
            if (reports_so_far != 0) return true;
            reports = 0;
            (void)w.start_array(ctx(2));
        }
        read.event_status_done = true;
    }
    bool more = false;
    // The log hands back records from the cursor on; moving the cursor past each record dealt with
    // is what advances the loop.
    for (const MatterEventRecord* r = m_events->next(read.event_cursor); r != nullptr;
         r = m_events->next(read.event_cursor)) {
        if (!event_visible(read, subject, *r)) {
            // A record this reader cannot see is passed over for good.
            read.event_cursor = r->number + 1;
            continue;
        }
        const MatterTlvWriter checkpoint = w;
        (void)w.start_structure(matter_tlv_anonymous());
        (void)w.start_structure(ctx(1));
        put_event_path(w, ctx(0), r->endpoint, r->cluster, r->event);
        (void)w.put_unsigned(ctx(1), r->number);
        (void)w.put_unsigned(ctx(2), static_cast<std::uint8_t>(r->priority));
        (void)w.put_unsigned(ctx(4), r->system_ms);
        (void)w.put_encoded(ctx(7), r->fields());
        (void)w.end_container();
        (void)w.end_container();
        if (w.error() != MatterErrorOk) {
            w = checkpoint;
            // The chunk already holds something: stop here without moving the cursor, so this
            // record opens the next chunk.
            if (reports_so_far + reports != 0) {
                more = true;
                break;
            }
            // Larger than a whole message on its own: it cannot be reported.
            read.event_cursor = r->number + 1;
            continue;
        }
        read.event_cursor = r->number + 1;
        reports++;
    }
    // reports counts statuses and records alike; with neither, the array is removed.
    if (reports == 0) {
        w = without;
    } else {
        (void)w.end_container();
    }
    return more;
}

// Marks each subscription that would see this record dirty, and arms the timer only when it is
// primed and no report is under way; otherwise the dirty flag is picked up when the current step
// ends.
void MatterInteractionModel::on_event(const MatterEventRecord& record) {
    for (Subscription& s : m_subscriptions) {
        if (!s.in_use || !event_visible(s.read, s.subject, record)) continue;
        s.dirty = true;
        if (s.primed && !s.reporting) arm_subscription(s);
    }
}

// Allocates first, so a full pool is answered with ResourceExhausted; too many paths gives
// PathsExhausted and any other parse error InvalidAction.
void MatterInteractionModel::handle_read(MatterImChannel& channel, std::span<const std::uint8_t> payload) {
    Interaction* interaction = alloc(channel, Kind::Read);
    if (interaction == nullptr) return fail(nullptr, channel, MatterImStatusResourceExhausted);
    MatterTlvReader r(payload);
    const MatterError error = parse_read(r, interaction->read, false, nullptr, nullptr, nullptr);
    if (error != MatterErrorOk)
        return fail(
            interaction, channel,
            error == MatterErrorNoMemory ? MatterImStatusPathsExhausted : MatterImStatusInvalidAction);
    // A single chunk ends the read at once, unless send_report already ended it; otherwise
    // handle_status sends each further chunk when the peer asks.
    if (send_report(*interaction, true)) {
        if (interaction->kind != Kind::None) finish(*interaction, true);
    } else {
        channel.expect_response(kMatterImResponseTimeoutMs);
    }
}

void MatterInteractionModel::handle_subscribe(MatterImChannel& channel,
                                              std::span<const std::uint8_t> payload) {
    const MatterImSubject& subject = channel.subject();
    // Only an authenticated CASE or PASE subject may subscribe.
    if (subject.auth_mode != MatterAuthModeCase && subject.auth_mode != MatterAuthModePase)
        return fail(nullptr, channel, MatterImStatusUnsupportedAccess);
    Interaction* interaction = alloc(channel, Kind::Priming);
    if (interaction == nullptr) return fail(nullptr, channel, MatterImStatusResourceExhausted);
    std::uint16_t min_floor = 0, max_ceiling = 0;
    bool keep = false;
    MatterTlvReader r(payload);
    const MatterError error = parse_read(r, interaction->read, true, &min_floor, &max_ceiling, &keep);
    if (error == MatterErrorNoMemory) return fail(interaction, channel, MatterImStatusPathsExhausted);
    // A floor above the ceiling is malformed.
    if (error != MatterErrorOk || min_floor > max_ceiling)
        return fail(interaction, channel, MatterImStatusInvalidAction);
    if (!keep) {
        // A new subscription replaces the peer's earlier ones on its fabric.
        for (Subscription& s : m_subscriptions) {
            // Matches on auth mode, node id and fabric index; a subscription still priming loses
            // its link to its interaction through drop_subscription.
            if (s.in_use && s.subject.auth_mode == subject.auth_mode &&
                s.subject.node_id == subject.node_id && s.subject.fabric_index == subject.fabric_index)
                drop_subscription(s);
        }
    }
    int slot = -1;
    // Takes the lowest free subscription slot.
    for (std::size_t i = 0; i < kMatterImMaxSubscriptions && slot < 0; i++)
        if (!m_subscriptions[i].in_use) slot = static_cast<int>(i);
    if (slot < 0) return fail(interaction, channel, MatterImStatusResourceExhausted);
    Subscription& s = m_subscriptions[slot];
    s = {};
    s.in_use = true;
    s.engine = this;
    // Ids come from a counter that only increases over the engine's life.
    s.id = m_next_subscription_id++;
    // Kept so later reports can open channels on the same session and on_session_released can find
    // the subscription.
    s.session = channel.session();
    s.subject = subject;
    s.read = interaction->read;
    s.min_interval_s = min_floor;
    // We agree to the ceiling the subscriber asked for, within the publisher's limit.
    s.max_interval_s = max_ceiling < kMatterImMaxIntervalLimitS ? max_ceiling : kMatterImMaxIntervalLimitS;
    // When the publisher's limit lies below the subscriber's floor, the floor wins.
    if (s.max_interval_s < s.min_interval_s) s.max_interval_s = s.min_interval_s;
    // Linking the interaction gives the priming report the subscription id and subject.
    interaction->subscription = slot;
    // More chunks follow: each status response from the peer sends the next through handle_status.
    if (!send_report(*interaction, false)) {
        channel.expect_response(kMatterImResponseTimeoutMs);
        return;
    }
    // A failed send already ended the interaction and the subscription.
    if (interaction->kind == Kind::None) return;
    // The next success status after the final priming chunk triggers the SubscribeResponse.
    interaction->final_sent = true;
    channel.expect_response(kMatterImResponseTimeoutMs);
}

// Handles the peer's StatusResponse on an interaction in progress: a failure, or anything
// unreadable, ends the interaction and any subscription it serves; a success sends the next chunk
// or completes the exchange.
void MatterInteractionModel::handle_status(Interaction& interaction, std::span<const std::uint8_t> payload) {
    MatterImChannel& channel = *interaction.channel;
    MatterTlvReader r(payload);
    // Starts as Failure, so a response without a status counts as a refusal.
    std::uint8_t status = MatterImStatusFailure;
    MatterError error = r.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk)
        if (r.tag() == ctx(0)) error = r.get(status);
    if (error != MatterErrorEndOfTlv || status != MatterImStatusSuccess) {
        // The peer gave up (or spoke nonsense): a subscription it refuses ends with it.
        if (interaction.subscription >= 0) drop_subscription(m_subscriptions[interaction.subscription]);
        finish(interaction, true);
        return;
    }
    Subscription* s = interaction.subscription >= 0 ? &m_subscriptions[interaction.subscription] : nullptr;
    // After the last chunk: a priming interaction sends the SubscribeResponse, with the
    // subscription id at tag 0 and the agreed max interval at tag 2, and then every surviving
    // subscription is rearmed.
    if (interaction.final_sent) {
        if (interaction.kind == Kind::Priming && s != nullptr) {
            MatterTlvWriter w({m_buffer, sizeof m_buffer});
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.put_unsigned(ctx(0), s->id);
            (void)w.put_unsigned(ctx(2), s->max_interval_s);
            put_revision(w);
            (void)w.end_container();
            if (w.finalize() != MatterErrorOk ||
                channel.send(MatterImOpcodeSubscribeResponse, w.written()) != MatterErrorOk) {
                drop_subscription(*s);
            } else {
                // From here on, changes and events arm the subscription's timer.
                s->primed = true;
            }
        }
        if (s != nullptr && s->in_use) {
            // The events this report carried are not reported again.
            s->read.event_cursor = interaction.read.event_cursor;
            s->read.event_status_done = interaction.read.event_status_done;
            s->reporting = false;
            // The time of this report anchors both the min and max interval for the next one.
            s->last_report_ms = m_timers->now_ms();
            arm_subscription(*s);
        }
        // The exchange is done once the last step is acknowledged, and its channel is closed.
        finish(interaction, true);
        return;
    }
    // Only a read suppresses the response to its final chunk; subscription chunks still wait for a
    // status.
    const bool last = send_report(interaction, interaction.kind == Kind::Read);
    if (interaction.kind == Kind::None) return;
    if (last && interaction.kind == Kind::Read) {
        finish(interaction, true);
        return;
    }
    // For subscriptions the final chunk still expects a status, which then takes the branch above.
    interaction.final_sent = last;
    channel.expect_response(kMatterImResponseTimeoutMs);
}

// ---- Subscriptions

void MatterInteractionModel::drop_subscription(Subscription& s) {
    // Does nothing for a free slot; otherwise cancels the timer, unlinks every interaction serving
    // this subscription by index and frees the slot.
    if (!s.in_use) return;
    m_timers->cancel_timer(&MatterInteractionModel::subscription_timer, &s);
    // The slot's index, the same value interactions keep in their subscription field.
    const int index = static_cast<int>(&s - m_subscriptions);
    for (Interaction& i : m_interactions)
        if (i.kind != Kind::None && i.subscription == index) i.subscription = -1;
    s = {};
}

// Without changes the report is due at last_report_ms plus the max interval; with changes at
// last_report_ms plus the min interval, but not before now. E.g. last 10000 ms, min 2 s, max 60 s,
// now 11000 ms: clean gives a delay of 59000 ms, dirty one of 1000 ms, and dirty at now 15000 ms
// gives 0.
void MatterInteractionModel::arm_subscription(Subscription& s) {
    const std::uint64_t now = m_timers->now_ms();
    std::uint64_t due = s.last_report_ms + static_cast<std::uint64_t>(s.max_interval_s) * 1000;
    if (s.dirty) {
        const std::uint64_t earliest = s.last_report_ms + static_cast<std::uint64_t>(s.min_interval_s) * 1000;
        due = earliest > now ? earliest : now;
    }
    (void)m_timers->start_timer(static_cast<std::uint32_t>(due > now ? due - now : 0),
                                &MatterInteractionModel::subscription_timer, &s);
}

// The timer callback is static; the engine pointer stored in each subscription gets it back to the
// instance.
void MatterInteractionModel::subscription_timer(void* context) {
    auto* s = static_cast<Subscription*>(context);
    s->engine->on_subscription_timer(*s);
}

void MatterInteractionModel::on_subscription_timer(Subscription& s) {
    // A timer for a freed, unprimed or already reporting subscription is ignored.
    if (!s.in_use || !s.primed || s.reporting) return;
    start_subscription_report(s);
}

void MatterInteractionModel::start_subscription_report(Subscription& s) {
    // Reports go on a new exchange on the subscription's session; if no channel or interaction can
    // be had, the subscription ends.
    MatterImChannel* channel = m_host->open_channel(s.session);
    Interaction* interaction = channel != nullptr ? alloc(*channel, Kind::Report) : nullptr;
    if (interaction == nullptr) {
        if (channel != nullptr) channel->close();
        drop_subscription(s);
        return;
    }
    interaction->subscription = static_cast<int>(&s - m_subscriptions);
    // The report resumes from the subscription's event cursor, and handle_status copies the cursor
    // back once the peer confirms.
    interaction->read = s.read;
    s.reporting = true;
    if (!s.dirty) {
        // Keep-alive: the subscription id and nothing else.
        MatterTlvWriter w({m_buffer, sizeof m_buffer});
        (void)w.start_structure(matter_tlv_anonymous());
        (void)w.put_unsigned(ctx(0), s.id);
        put_revision(w);
        (void)w.end_container();
        // A keep-alive that cannot go out ends the subscription.
        if (w.finalize() != MatterErrorOk ||
            channel->send(MatterImOpcodeReportData, w.written()) != MatterErrorOk) {
            drop_subscription(s);
            finish(*interaction, true);
            return;
        }
        // The keep-alive is a single message, so the peer's status goes straight to the rearm
        // branch of handle_status.
        interaction->final_sent = true;
    } else {
        // What changes from here on goes into the next report.
        interaction->all_dirty = s.all_dirty;
        interaction->dirty_count = s.dirty_count;
        for (std::uint8_t i = 0; i < s.dirty_count; i++) interaction->dirty_paths[i] = s.dirty_paths[i];
        // Cleared before sending so changes made during this report collect for the next one.
        s.dirty = s.all_dirty = false;
        s.dirty_count = 0;
        const bool last = send_report(*interaction, false);
        // A failed send already ended the interaction and the subscription.
        if (interaction->kind == Kind::None) return;
        interaction->final_sent = last;
    }
    channel->expect_response(kMatterImResponseTimeoutMs);
}

// Store listener callback: a subscription matches when any of its paths covers the changed
// attribute. The path is recorded once; when the list is full all_dirty is set instead, and the
// timer is armed only for a primed subscription that is not mid-report.
void MatterInteractionModel::on_attribute_changed(const MatterAttributePath& path) {
    for (Subscription& s : m_subscriptions) {
        if (!s.in_use) continue;
        bool matches = false;
        for (std::uint8_t i = 0; i < s.read.path_count && !matches; i++) {
            const PathRequest& p = s.read.paths[i];
            matches = (!p.has_endpoint || p.endpoint == path.endpoint) &&
                      (!p.has_cluster || p.cluster == path.cluster) &&
                      (!p.has_attribute || p.attribute == path.attribute);
        }
        if (!matches) continue;
        bool known = s.all_dirty;
        for (std::uint8_t i = 0; i < s.dirty_count && !known; i++)
            known = s.dirty_paths[i].endpoint == path.endpoint && s.dirty_paths[i].cluster == path.cluster &&
                    s.dirty_paths[i].attribute == path.attribute;
        if (!known) {
            if (s.dirty_count < kMatterImMaxDirtyPaths) {
                s.dirty_paths[s.dirty_count++] = path;
            } else {
                s.all_dirty = true;
            }
        }
        // Marked dirty even when the path was already known, so a report is still scheduled.
        s.dirty = true;
        if (s.primed && !s.reporting) arm_subscription(s);
    }
}

// ---- Write

MatterImStatus MatterInteractionModel::write_attribute(const MatterImSubject& subject,
                                                       const MatterAttributePath& path, bool has_version,
                                                       std::uint32_t version, bool timed, bool append,
                                                       MatterTlvReader& data) {
    // Checks in order: existence, writability, write privilege, timed need, fabric scope and data
    // version, before writing to the store or the cluster server; the first check that fails gives
    // the status.
    const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(path.endpoint);
    if (ep == nullptr) return MatterImStatusUnsupportedEndpoint;
    const MatterClusterMetadata* cl = ep->find_cluster(path.cluster);
    if (cl == nullptr) return MatterImStatusUnsupportedCluster;
    const MatterAttributeMetadata* a = cl->find_attribute(path.attribute);
    if (a == nullptr) return MatterImStatusUnsupportedAttribute;
    if (!a->has(MatterAttributeFlagWritable)) {
        // Whoever may not even read it learns nothing more than that.
        return m_access->check(subject, path.endpoint, path.cluster, a->read_privilege)
                   ? MatterImStatusUnsupportedWrite
                   : MatterImStatusUnsupportedAccess;
    }
    if (!m_access->check(subject, path.endpoint, path.cluster, a->write_privilege))
        return MatterImStatusUnsupportedAccess;
    // An attribute that must be timed refuses a write that came without a TimedRequest.
    if (a->has(MatterAttributeFlagMustBeTimed) && !timed) return MatterImStatusNeedsTimedInteraction;
    // A fabric-scoped attribute needs a subject on a fabric; index 0 means none.
    if (a->has(MatterAttributeFlagFabricScoped) && subject.fabric_index == 0)
        return MatterImStatusUnsupportedAccess;
    // A DataVersion given with the write must equal the cluster's current one: 4 against a stored
    // 5 writes nothing.
    if (has_version && version != m_store->data_version(path.endpoint, path.cluster))
        return MatterImStatusDataVersionMismatch;
    if (!a->has(MatterAttributeFlagExternal)) {
        // Store-kept attributes take only whole values, not list appends.
        if (append) return MatterImStatusInvalidAction;
        return m_store->decode_and_write(path, *a, data);
    }
    MatterClusterServer* s = server(path.endpoint, path.cluster);
    if (s == nullptr) return MatterImStatusUnsupportedWrite;
    const MatterImStatus status = s->write({subject, path, append}, data);
    // A successful write done by a cluster server is reported to the store through mark_changed.
    if (status == MatterImStatusSuccess) m_store->mark_changed(path);
    return status;
}

// Parses SuppressResponse at tag 0, TimedRequest at 1, the write requests at 2 and
// MoreChunkedMessages at 3, keeping the requests as raw bytes for the second pass.
void MatterInteractionModel::handle_write(MatterImChannel& channel, Interaction* timed,
                                          std::span<const std::uint8_t> payload) {
    // First pass: the flags, so a timed mismatch is answered before anything is written.
    MatterTlvReader r(payload);
    bool timed_flag = false, suppress = false, more = false;
    std::span<const std::uint8_t> requests;
    MatterError error = r.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        if (r.tag() == ctx(0)) error = r.get(suppress);
        if (r.tag() == ctx(1)) error = r.get(timed_flag);
        if (r.tag() == ctx(2)) error = r.element_bytes(requests);
        if (r.tag() == ctx(3)) error = r.get(more);
    }
    if (error != MatterErrorEndOfTlv || requests.empty())
        return fail(timed, channel, MatterImStatusInvalidAction);
    // Chunked writes span several messages; this node takes each list whole.
    if (more) return fail(timed, channel, MatterImStatusInvalidAction);
    // check_timed answers and closes on its own when it returns false.
    if (!check_timed(channel, timed, timed_flag)) return;

    const MatterImSubject& subject = channel.subject();
    // WriteResponse: an array at tag 0 of AttributeStatusIB, one per write request.
    MatterTlvWriter w({m_buffer, sizeof m_buffer});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.start_array(ctx(0));
    MatterTlvReader items(requests);
    // Positions on the captured array element before entering it.
    error = items.next();
    if (error == MatterErrorOk) error = items.enter_container();
    while (error == MatterErrorOk && (error = items.next()) == MatterErrorOk) {
        PathRequest path = {};
        bool has_version = false, has_node = false, list_null = false, has_list = false, has_data = false;
        std::uint32_t version = 0;
        std::span<const std::uint8_t> data;
        error = items.enter_container();
        while (error == MatterErrorOk && (error = items.next()) == MatterErrorOk) {
            if (items.tag() == ctx(0)) {
                has_version = true;
                error = items.get(version);
            } else if (items.tag() == ctx(1)) {
                // Each AttributeDataIB has the data version at tag 0, the path at 1 and the data
                // at 2.
                error = parse_attribute_path(items, path, has_node, list_null, has_list);
            } else if (items.tag() == ctx(2)) {
                has_data = true;
                error = items.element_bytes(data);
            }
        }
        if (error == MatterErrorEndOfTlv) error = items.exit_container();
        // A malformed item ends the loop; writes already applied to earlier items stay applied.
        if (error != MatterErrorOk) break;
        // Writes go to one concrete attribute each; an indexed list item is not supported.
        if (!path.has_endpoint || !path.has_cluster || !path.has_attribute || !has_data ||
            (has_list && !list_null)) {
            error = MatterErrorInvalidArgument;
            break;
        }
        const MatterAttributePath concrete = {path.endpoint, path.cluster, path.attribute};
        MatterTlvReader value(data);
        // Data that cannot be read as an element is answered with InvalidDataType.
        MatterImStatus status = MatterImStatusInvalidDataType;
        // The reader is positioned on the data element before the write reads it.
        if (value.next() == MatterErrorOk)
            status = write_attribute(subject, concrete, has_version, version, timed_flag, has_list, value);
        (void)w.start_structure(matter_tlv_anonymous());
        put_attribute_path(w, ctx(0), concrete);
        put_status_ib(w, ctx(1), status, false, 0);
        (void)w.end_container();
    }
    // Any ending other than the end of the array is answered with InvalidAction; the timed slot
    // was already released by check_timed.
    if (error != MatterErrorEndOfTlv) return fail(nullptr, channel, MatterImStatusInvalidAction);
    (void)w.end_container();
    put_revision(w);
    (void)w.end_container();
    // Too many statuses for the buffer are answered with ResourceExhausted instead of a partial
    // response.
    if (w.finalize() != MatterErrorOk) return fail(nullptr, channel, MatterImStatusResourceExhausted);
    // With SuppressResponse nothing is sent, but the exchange still closes.
    if (!suppress) (void)channel.send(MatterImOpcodeWriteResponse, w.written());
    channel.close();
}

// ---- Invoke

namespace {

// Lets a cluster server write one response to the invoke: start_response opens an InvokeResponseIB
// with CommandDataIB at tag 0, writes the command path and opens the fields structure at tag 1,
// returning the writer for the fields; handle_invoke closes the three containers afterwards.
class InvokeResponder final : public MatterCommandResponder {
   public:
    InvokeResponder(MatterTlvWriter& writer, std::uint16_t endpoint, std::uint32_t cluster)
        : m_writer(writer), m_endpoint(endpoint), m_cluster(cluster) {}
    MatterTlvWriter* start_response(std::uint32_t command) override {
        // A second call returns null, so one command gets at most one response.
        if (m_started) return nullptr;
        m_started = true;
        (void)m_writer.start_structure(matter_tlv_anonymous());
        (void)m_writer.start_structure(ctx(0));
        put_command_path(m_writer, ctx(0), m_endpoint, m_cluster, command);
        (void)m_writer.start_structure(ctx(1));
        // Returns null when the writer has already run out of room.
        return m_writer.error() == MatterErrorOk ? &m_writer : nullptr;
    }
    // Kept for the status path, which puts it in the StatusIB as the cluster-specific status.
    void set_cluster_status(std::uint8_t status) override {
        m_has_cluster_status = true;
        m_cluster_status = status;
    }
    bool started() const { return m_started; }
    bool has_cluster_status() const { return m_has_cluster_status; }
    std::uint8_t cluster_status() const { return m_cluster_status; }

   private:
    MatterTlvWriter& m_writer;
    std::uint16_t m_endpoint;
    std::uint32_t m_cluster;
    bool m_started = false;
    bool m_has_cluster_status = false;
    std::uint8_t m_cluster_status = 0;
};

}  // namespace

void MatterInteractionModel::handle_invoke(MatterImChannel& channel, Interaction* timed,
                                           std::span<const std::uint8_t> payload) {
    // Parses SuppressResponse at tag 0, TimedRequest at 1 and the invoke requests at 2, kept as
    // raw bytes.
    MatterTlvReader r(payload);
    bool timed_flag = false, suppress = false;
    std::span<const std::uint8_t> requests;
    MatterError error = r.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = r.enter_container();
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        if (r.tag() == ctx(0)) error = r.get(suppress);
        if (r.tag() == ctx(1)) error = r.get(timed_flag);
        if (r.tag() == ctx(2)) error = r.element_bytes(requests);
    }
    if (error != MatterErrorEndOfTlv || requests.empty())
        return fail(timed, channel, MatterImStatusInvalidAction);
    if (!check_timed(channel, timed, timed_flag)) return;

    // One command per request: the MaxPathsPerInvoke we announce.
    MatterTlvReader items(requests);
    std::uint16_t endpoint = 0;
    std::uint32_t cluster = 0, command = 0;
    bool has_endpoint = false, has_cluster = false, has_command = false;
    std::span<const std::uint8_t> fields;
    std::size_t count = 0;
    // The captured bytes are the InvokeRequests element itself, which must be an array at tag 2.
    error = items.next(MatterTlvTypeArray, ctx(2));
    if (error == MatterErrorOk) error = items.enter_container();
    while (error == MatterErrorOk && (error = items.next()) == MatterErrorOk) {
        // A second request stops the parse; count then exceeds 1 and the invoke is refused.
        if (++count > 1) break;
        error = items.enter_container();
        while (error == MatterErrorOk && (error = items.next()) == MatterErrorOk) {
            // CommandDataIB has the command path at tag 0, holding endpoint 0, cluster 1 and
            // command 2, and the fields at tag 1.
            if (items.tag() == ctx(0)) {
                error = items.enter_container();
                while (error == MatterErrorOk && (error = items.next()) == MatterErrorOk) {
                    if (items.tag() == ctx(0)) {
                        has_endpoint = true;
                        error = items.get(endpoint);
                    } else if (items.tag() == ctx(1)) {
                        has_cluster = true;
                        error = items.get(cluster);
                    } else if (items.tag() == ctx(2)) {
                        has_command = true;
                        error = items.get(command);
                    }
                }
                if (error == MatterErrorEndOfTlv) error = items.exit_container();
            } else if (items.tag() == ctx(1)) {
                error = items.element_bytes(fields);
            }
        }
        if (error == MatterErrorEndOfTlv) error = items.exit_container();
    }
    // The break on a second request leaves error at MatterErrorOk, so that case fails here too.
    if (error != MatterErrorEndOfTlv || count != 1 || !has_cluster || !has_command)
        return fail(nullptr, channel, MatterImStatusInvalidAction);
    // A command goes to one endpoint: a wildcard endpoint is a group's business.
    if (!has_endpoint) return fail(nullptr, channel, MatterImStatusInvalidAction);

    const MatterImSubject& subject = channel.subject();
    MatterImStatus status = MatterImStatusSuccess;
    const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(endpoint);
    const MatterClusterMetadata* cl = ep != nullptr ? ep->find_cluster(cluster) : nullptr;
    // The command is looked up by cluster and command id, and only once the endpoint has the
    // cluster.
    const MatterCommandMetadata* cmd =
        cl != nullptr ? matter_data_model_find_command(cluster, command) : nullptr;
    // The status names the first check that fails: endpoint, cluster, command, access, then the
    // timed need.
    if (ep == nullptr) {
        status = MatterImStatusUnsupportedEndpoint;
    } else if (cl == nullptr) {
        status = MatterImStatusUnsupportedCluster;
    } else if (cmd == nullptr) {
        status = MatterImStatusUnsupportedCommand;
    } else if (!m_access->check(subject, endpoint, cluster, cmd->privilege)) {
        status = MatterImStatusUnsupportedAccess;
    } else if (cmd->timed && !timed_flag) {
        status = MatterImStatusNeedsTimedInteraction;
    }

    // InvokeResponseMessage: SuppressResponse false at tag 0 and the InvokeResponses array at 1,
    // with room held back so they can be closed even after a response overflows.
    MatterTlvWriter w({m_buffer, sizeof m_buffer});
    (void)w.reserve(kReportTrailer);
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_boolean(ctx(0), false);
    (void)w.start_array(ctx(1));
    // The writer before any response entry, so a failed or partial response can be replaced by a
    // status.
    const MatterTlvWriter checkpoint = w;
    InvokeResponder responder(w, endpoint, cluster);
    if (status == MatterImStatusSuccess) {
        MatterClusterServer* s = server(endpoint, cluster);
        MatterTlvReader field_reader(fields);
        // The field reader is positioned on the fields element when there is one, and left
        // unpositioned when the request carried none.
        if (!fields.empty()) (void)field_reader.next();
        // A valid command on a cluster with no registered server is answered with
        // UnsupportedCommand.
        status = s == nullptr ? MatterImStatusUnsupportedCommand
                              : s->invoke({subject, channel.session(), endpoint, cluster, command, responder},
                                          field_reader);
    }
    // Closes the fields structure, CommandDataIB and InvokeResponseIB opened by start_response.
    if (status == MatterImStatusSuccess && responder.started()) {
        (void)w.end_container();
        (void)w.end_container();
        (void)w.end_container();
    }
    // A failure, a success with no response data, or a response that overflowed all become a
    // status entry; an overflow is reported as ResourceExhausted.
    if (status != MatterImStatusSuccess || !responder.started() || w.error() != MatterErrorOk) {
        if (w.error() != MatterErrorOk) status = MatterImStatusResourceExhausted;
        w = checkpoint;
        (void)w.start_structure(matter_tlv_anonymous());
        (void)w.start_structure(ctx(1));
        put_command_path(w, ctx(0), endpoint, cluster, command);
        // CommandStatusIB at tag 1: the command path and a StatusIB that carries any cluster
        // status the server set.
        put_status_ib(w, ctx(1), status, responder.has_cluster_status(), responder.cluster_status());
        (void)w.end_container();
        (void)w.end_container();
    }
    (void)w.unreserve(kReportTrailer);
    (void)w.end_container();
    put_revision(w);
    (void)w.end_container();
    // A response that does not finalize is answered with a plain Failure.
    if (w.finalize() != MatterErrorOk) return fail(nullptr, channel, MatterImStatusFailure);
    if (!suppress) (void)channel.send(MatterImOpcodeInvokeResponse, w.written());
    // The exchange closes whether or not a response was sent.
    channel.close();
}
