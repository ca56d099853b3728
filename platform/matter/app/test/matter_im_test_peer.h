// A controller's side of the interaction model for tests: requests built with the TLV
// writer, answers taken apart with the TLV reader, channels and timers that only record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matter/matter_interaction_model.h"
#include "matter/matter_tlv.h"
#include "matter_test_storage.h"

using MatterTestBytes = std::vector<std::uint8_t>;

// One message the channel was asked to send, with its payload copied out of the caller's span.
struct MatterTestSent {
    std::uint8_t opcode;
    MatterTestBytes payload;
};

// Channel that stores every send instead of transmitting it; its subject and session are fixed at
// construction, and the session defaults to secure session 0.
class MatterTestChannel final : public MatterImChannel {
   public:
    explicit MatterTestChannel(MatterImSubject subject,
                               MatterSessionRef session = {MatterSessionKindSecure, 0})
        : m_subject(subject), m_session(session) {}
    // Sending after close() fails the test expectation, but the message is still recorded and Ok
    // is still returned.
    MatterError send(std::uint8_t opcode, std::span<const std::uint8_t> payload) override {
        EXPECT_FALSE(closed) << "sent on a closed channel";
        sent.push_back({opcode, {payload.begin(), payload.end()}});
        return MatterErrorOk;
    }
    // Only stores the timeout; no timer is started, so a test reads response_timeout_ms to check
    // it.
    void expect_response(std::uint32_t timeout_ms) override { response_timeout_ms = timeout_ms; }
    void close() override { closed = true; }
    const MatterImSubject& subject() const override { return m_subject; }
    MatterSessionRef session() const override { return m_session; }

    // Messages in the order they were sent.
    std::vector<MatterTestSent> sent;
    bool closed = false;
    std::uint32_t response_timeout_ms = 0;

   private:
    MatterImSubject m_subject;
    MatterSessionRef m_session;
};

// Host whose channels copy the subject that is current when each channel is opened, so tests set
// subject before the code under test opens one.
class MatterTestHost final : public MatterImHost {
   public:
    MatterImChannel* open_channel(MatterSessionRef session) override {
        channels.push_back(std::make_unique<MatterTestChannel>(subject, session));
        // The host keeps ownership; the returned pointer stays valid while the host lives because
        // growing the vector moves the unique_ptrs, not the channels.
        return channels.back().get();
    }
    MatterImSubject subject;
    std::vector<std::unique_ptr<MatterTestChannel>> channels;
};

// A virtual clock: timers fire when the test lets time pass.
class MatterTestClock final : public MatterTimerService {
   public:
    std::uint64_t now_ms() override { return m_now; }
    // Starting a timer for a callback and context pair that is already pending replaces it, so a
    // pair is never pending twice; it becomes due at now plus delay_ms.
    MatterError start_timer(std::uint32_t delay_ms, MatterTimerCallback callback, void* context) override {
        cancel_timer(callback, context);
        m_timers.push_back({callback, context, m_now + delay_ms});
        return MatterErrorOk;
    }
    void cancel_timer(MatterTimerCallback callback, void* context) override {
        std::erase_if(m_timers,
                      [&](const Timer& t) { return t.callback == callback && t.context == context; });
    }
    // Fires, in due order, every timer due at or before now plus ms, setting the clock to each
    // timer's due time before its callback runs. The timer is erased first and the earliest one is
    // searched again after each callback, so callbacks may restart themselves or start and cancel
    // others. Equal due times fire in insertion order, since min_element returns the first
    // minimum. Example: at 1000 with timers due at 1500 and 3000, run_for(1000) fires only the
    // first and leaves the clock at 2000.
    void run_for(std::uint64_t ms) {
        const std::uint64_t end = m_now + ms;
        for (;;) {
            auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.at < b.at; });
            if (next == m_timers.end() || next->at > end) break;
            const Timer due = *next;
            m_timers.erase(next);
            m_now = due.at;
            due.callback(due.context);
        }
        m_now = end;
    }

   private:
    struct Timer {
        MatterTimerCallback callback;
        void* context;
        std::uint64_t at;
    };
    // The clock starts at 1000 rather than 0.
    std::uint64_t m_now = 1000;
    std::vector<Timer> m_timers;
};

// Deterministic bytes: each byte is a running counter times 37, truncated to 8 bits, and the
// counter carries on across calls. Example: the first call yields 37, 74, 111, 148, 185, 222, then
// 3 (259 truncated).
class MatterTestRandomBytes final : public MatterRandomSource {
   public:
    MatterError fill(std::span<std::uint8_t> bytes) override {
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(m_next++ * 37);
        return MatterErrorOk;
    }

   private:
    std::uint32_t m_next = 1;
};

// ---- Requests

struct MatterTestPath {
    // Fields left empty are omitted from the encoded path.
    std::optional<std::uint16_t> endpoint;
    std::optional<std::uint32_t> cluster;
    std::optional<std::uint32_t> attribute;
};

// Writes an AttributePathIB as an anonymous list: endpoint at tag 2, cluster at 3, attribute at 4,
// and a null list index at 5 only when asked.
inline void matter_test_put_path(MatterTlvWriter& w, const MatterTestPath& p, bool null_list_index = false) {
    (void)w.start_list(matter_tlv_anonymous());
    if (p.endpoint) (void)w.put_unsigned(matter_tlv_context(2), *p.endpoint);
    if (p.cluster) (void)w.put_unsigned(matter_tlv_context(3), *p.cluster);
    if (p.attribute) (void)w.put_unsigned(matter_tlv_context(4), *p.attribute);
    if (null_list_index) (void)w.put_null(matter_tlv_context(5));
    (void)w.end_container();
}

// Appends the interaction-model revision (tag 0xFF, value 11), closes the message's outer
// structure and trims buffer to the bytes written. Precondition: every container except that outer
// structure is already closed. A finalize failure is reported as a test failure, not returned.
inline MatterTestBytes matter_test_finish(MatterTlvWriter& w, MatterTestBytes& buffer) {
    (void)w.put_unsigned(matter_tlv_context(0xFF), 11);
    (void)w.end_container();
    EXPECT_EQ(w.finalize(), MatterErrorOk);
    buffer.resize(w.length());
    return buffer;
}

struct MatterTestVersionFilter {
    std::uint16_t endpoint;
    std::uint32_t cluster;
    std::uint32_t version;
};

// ReadRequest: attribute paths at tag 0, fabric filtered set to true at tag 3, and version filters
// at tag 4 only when any are given. Each filter is a structure holding a path list (endpoint 1,
// cluster 2) at tag 0 and the version at tag 1. The whole message must fit in 1024 bytes.
inline MatterTestBytes matter_test_read_request(const std::vector<MatterTestPath>& paths,
                                                const std::vector<MatterTestVersionFilter>& filters = {}) {
    MatterTestBytes buffer(1024);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.start_array(matter_tlv_context(0));
    for (const MatterTestPath& p : paths) matter_test_put_path(w, p);
    (void)w.end_container();
    (void)w.put_boolean(matter_tlv_context(3), true);
    if (!filters.empty()) {
        (void)w.start_array(matter_tlv_context(4));
        for (const auto& f : filters) {
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.start_list(matter_tlv_context(0));
            (void)w.put_unsigned(matter_tlv_context(1), f.endpoint);
            (void)w.put_unsigned(matter_tlv_context(2), f.cluster);
            (void)w.end_container();
            (void)w.put_unsigned(matter_tlv_context(1), f.version);
            (void)w.end_container();
        }
        (void)w.end_container();
    }
    return matter_test_finish(w, buffer);
}

// An EventPathIB: endpoint, cluster and event id; absent ones are wildcards.
struct MatterTestEventPath {
    std::optional<std::uint16_t> endpoint;
    std::optional<std::uint32_t> cluster;
    std::optional<std::uint32_t> event;
};

// Event paths and the optional event-number filter; the tags are parameters because a read puts
// them at 1 and 2 and a subscribe at 4 and 5. An EventPathIB uses tags 1 to 3, unlike the
// attribute path's 2 to 4. At most one filter is written, carrying event_min at tag 1.
inline void matter_test_put_event_requests(MatterTlvWriter& w, std::uint8_t paths_tag,
                                           std::uint8_t filters_tag,
                                           const std::vector<MatterTestEventPath>& paths,
                                           std::optional<std::uint64_t> event_min) {
    (void)w.start_array(matter_tlv_context(paths_tag));
    for (const MatterTestEventPath& p : paths) {
        (void)w.start_list(matter_tlv_anonymous());
        if (p.endpoint) (void)w.put_unsigned(matter_tlv_context(1), *p.endpoint);
        if (p.cluster) (void)w.put_unsigned(matter_tlv_context(2), *p.cluster);
        if (p.event) (void)w.put_unsigned(matter_tlv_context(3), *p.event);
        (void)w.end_container();
    }
    (void)w.end_container();
    if (event_min) {
        (void)w.start_array(matter_tlv_context(filters_tag));
        (void)w.start_structure(matter_tlv_anonymous());
        (void)w.put_unsigned(matter_tlv_context(1), *event_min);
        (void)w.end_container();
        (void)w.end_container();
    }
}

// Read of events only: there is no attribute path array, and fabric filtered is set to true at tag
// 3.
inline MatterTestBytes matter_test_event_read_request(const std::vector<MatterTestEventPath>& paths,
                                                      std::optional<std::uint64_t> event_min = std::nullopt) {
    MatterTestBytes buffer(1024);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    matter_test_put_event_requests(w, 1, 2, paths, event_min);
    (void)w.put_boolean(matter_tlv_context(3), true);
    return matter_test_finish(w, buffer);
}

// SubscribeRequest: keep-subscriptions false at 0, minimum and maximum intervals in seconds at 1
// and 2, the attribute path array at 3 even when empty, event paths at 4 only when given and never
// an event filter, and fabric filtered true at 7.
inline MatterTestBytes matter_test_subscribe_request(
    const std::vector<MatterTestPath>& paths, std::uint16_t min_s, std::uint16_t max_s,
    const std::vector<MatterTestEventPath>& event_paths = {}) {
    MatterTestBytes buffer(1024);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_boolean(matter_tlv_context(0), false);
    (void)w.put_unsigned(matter_tlv_context(1), min_s);
    (void)w.put_unsigned(matter_tlv_context(2), max_s);
    (void)w.start_array(matter_tlv_context(3));
    for (const MatterTestPath& p : paths) matter_test_put_path(w, p);
    (void)w.end_container();
    if (!event_paths.empty()) matter_test_put_event_requests(w, 4, 5, event_paths, std::nullopt);
    (void)w.put_boolean(matter_tlv_context(7), true);
    return matter_test_finish(w, buffer);
}

// `value` writes the data element under context tag 2.
inline MatterTestBytes matter_test_write_request(const MatterTestPath& path,
                                                 const std::function<void(MatterTlvWriter&)>& value,
                                                 bool timed = false,
                                                 std::optional<std::uint32_t> version = std::nullopt) {
    MatterTestBytes buffer(1024);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_boolean(matter_tlv_context(1), timed);
    (void)w.start_array(matter_tlv_context(2));
    (void)w.start_structure(matter_tlv_anonymous());
    if (version) (void)w.put_unsigned(matter_tlv_context(0), *version);
    (void)w.start_list(matter_tlv_context(1));
    (void)w.put_unsigned(matter_tlv_context(2), *path.endpoint);
    (void)w.put_unsigned(matter_tlv_context(3), *path.cluster);
    (void)w.put_unsigned(matter_tlv_context(4), *path.attribute);
    (void)w.end_container();
    value(w);
    (void)w.end_container();
    (void)w.end_container();
    return matter_test_finish(w, buffer);
}

// `fields` writes the command's fields structure's members (null: no fields element).
inline MatterTestBytes matter_test_invoke_request(
    std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t command,
    const std::function<void(MatterTlvWriter&)>& fields = nullptr, bool timed = false) {
    MatterTestBytes buffer(1024);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_boolean(matter_tlv_context(0), false);
    (void)w.put_boolean(matter_tlv_context(1), timed);
    (void)w.start_array(matter_tlv_context(2));
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.start_list(matter_tlv_context(0));
    (void)w.put_unsigned(matter_tlv_context(0), endpoint);
    (void)w.put_unsigned(matter_tlv_context(1), cluster);
    (void)w.put_unsigned(matter_tlv_context(2), command);
    (void)w.end_container();
    (void)w.start_structure(matter_tlv_context(1));
    if (fields) fields(w);
    (void)w.end_container();
    (void)w.end_container();
    (void)w.end_container();
    return matter_test_finish(w, buffer);
}

// TimedRequest carrying only the timeout at tag 0, in a 64-byte buffer.
inline MatterTestBytes matter_test_timed_request(std::uint16_t timeout_ms) {
    MatterTestBytes buffer(64);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(0), timeout_ms);
    return matter_test_finish(w, buffer);
}

// StatusResponse carrying only the status at tag 0.
inline MatterTestBytes matter_test_status_response(std::uint8_t status) {
    MatterTestBytes buffer(64);
    MatterTlvWriter w({buffer.data(), buffer.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(0), status);
    return matter_test_finish(w, buffer);
}

// ---- Answers

struct MatterTestAttributeReport {
    std::uint16_t endpoint = 0;
    std::uint32_t cluster = 0, attribute = 0;
    // Set only when the report was an AttributeStatusIB; data and version then stay empty.
    std::optional<std::uint8_t> status;  // AttributeStatusIB
    std::uint32_t version = 0;
    MatterTestBytes data;  // the encoded data element
};

// An EventReportIB: an event's data, or the status of a path that named none.
struct MatterTestEventReport {
    std::uint16_t endpoint = 0;
    std::uint32_t cluster = 0, event = 0;
    std::optional<std::uint8_t> status;  // EventStatusIB
    std::uint64_t number = 0;
    std::uint8_t priority = 0;
    // Set only when the event carried a system timestamp at tag 4.
    std::optional<std::uint64_t> system_ms;
    MatterTestBytes data;  // the encoded data element
};

struct MatterTestReport {
    std::optional<std::uint32_t> subscription_id;
    std::vector<MatterTestAttributeReport> attributes;
    std::vector<MatterTestEventReport> events;
    bool more_chunks = false;
    bool suppress_response = false;
    // True whenever tag 1 was present, even as an empty array, so tests can tell an empty report
    // list from an absent one.
    bool has_reports_array = false;
};

// Reads endpoint, cluster and attribute from tags 2, 3 and 4 of a path container and skips any
// other tag. Fields that are absent keep their previous values, and an ASSERT failure returns
// early from this void helper.
inline void matter_test_read_path(MatterTlvReader& r, MatterTestAttributeReport& out) {
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        if (r.tag() == matter_tlv_context(2)) {
            ASSERT_EQ(r.get(out.endpoint), MatterErrorOk);
        }
        if (r.tag() == matter_tlv_context(3)) {
            ASSERT_EQ(r.get(out.cluster), MatterErrorOk);
        }
        if (r.tag() == matter_tlv_context(4)) {
            ASSERT_EQ(r.get(out.attribute), MatterErrorOk);
        }
    }
    ASSERT_EQ(r.exit_container(), MatterErrorOk);
}

// The tag of the first element picks the layout: tag 0 is an EventStatusIB (path at 0, StatusIB at
// 1), anything else an EventDataIB (path 0, event number 1, priority 2, system time 4, data 7).
// Other data tags are skipped, and the two exits close the inner IB and then the report.
inline void matter_test_read_event_report(MatterTlvReader& r, MatterTestEventReport& out) {
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    ASSERT_EQ(r.next(), MatterErrorOk);
    const bool is_status = r.tag() == matter_tlv_context(0);
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        const MatterTlvTag tag = r.tag();
        if (tag == matter_tlv_context(0)) {  // EventPathIB
            ASSERT_EQ(r.enter_container(), MatterErrorOk);
            while (r.next() == MatterErrorOk) {
                if (r.tag() == matter_tlv_context(1)) {
                    ASSERT_EQ(r.get(out.endpoint), MatterErrorOk);
                }
                if (r.tag() == matter_tlv_context(2)) {
                    ASSERT_EQ(r.get(out.cluster), MatterErrorOk);
                }
                if (r.tag() == matter_tlv_context(3)) {
                    ASSERT_EQ(r.get(out.event), MatterErrorOk);
                }
            }
            ASSERT_EQ(r.exit_container(), MatterErrorOk);
        } else if (is_status && tag == matter_tlv_context(1)) {
            ASSERT_EQ(r.enter_container(), MatterErrorOk);
            while (r.next() == MatterErrorOk) {
                std::uint8_t status = 0;
                // A status that cannot be read as one byte leaves out.status unset rather than
                // failing.
                if (r.tag() == matter_tlv_context(0) && r.get(status) == MatterErrorOk) out.status = status;
            }
            ASSERT_EQ(r.exit_container(), MatterErrorOk);
        } else if (!is_status && tag == matter_tlv_context(1)) {
            ASSERT_EQ(r.get(out.number), MatterErrorOk);
        } else if (!is_status && tag == matter_tlv_context(2)) {
            ASSERT_EQ(r.get(out.priority), MatterErrorOk);
        } else if (!is_status && tag == matter_tlv_context(4)) {
            std::uint64_t ms = 0;
            ASSERT_EQ(r.get(ms), MatterErrorOk);
            out.system_ms = ms;
        } else if (!is_status && tag == matter_tlv_context(7)) {
            std::span<const std::uint8_t> bytes;
            ASSERT_EQ(r.element_bytes(bytes), MatterErrorOk);
            // Keeps the whole encoded element, tag included, so tests decode it themselves.
            out.data.assign(bytes.begin(), bytes.end());
        }
    }
    ASSERT_EQ(r.exit_container(), MatterErrorOk);
    ASSERT_EQ(r.exit_container(), MatterErrorOk);
}

// Parses a ReportData payload: subscription id at 0, attribute reports at 1, event reports at 2,
// more-chunks at 3, suppress-response at 4, and the revision at 0xFF. EXPECT is used in place of
// ASSERT because the function returns a value, so parsing carries on after a failure.
inline MatterTestReport matter_test_parse_report(const MatterTestBytes& payload) {
    MatterTestReport report;
    MatterTlvReader r(payload);
    EXPECT_EQ(r.next(MatterTlvTypeStructure, matter_tlv_anonymous()), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    bool has_revision = false;
    while (r.next() == MatterErrorOk) {
        const MatterTlvTag tag = r.tag();
        if (tag == matter_tlv_context(0)) {
            std::uint32_t id = 0;
            EXPECT_EQ(r.get(id), MatterErrorOk);
            report.subscription_id = id;
        } else if (tag == matter_tlv_context(1)) {
            report.has_reports_array = true;
            EXPECT_EQ(r.enter_container(), MatterErrorOk);
            while (r.next() == MatterErrorOk) {
                MatterTestAttributeReport item;
                EXPECT_EQ(r.enter_container(), MatterErrorOk);
                EXPECT_EQ(r.next(), MatterErrorOk);
                // Inside an attribute report the path sits at tag 0 in an AttributeStatusIB but at
                // tag 1 in an AttributeDataIB, where tag 0 is the data version and tag 2 the data.
                const bool is_status = r.tag() == matter_tlv_context(0);
                EXPECT_EQ(r.enter_container(), MatterErrorOk);
                while (r.next() == MatterErrorOk) {
                    if (r.tag() == matter_tlv_context(is_status ? 0 : 1)) matter_test_read_path(r, item);
                    if (!is_status && r.tag() == matter_tlv_context(0)) {
                        EXPECT_EQ(r.get(item.version), MatterErrorOk);
                    }
                    if (!is_status && r.tag() == matter_tlv_context(2)) {
                        std::span<const std::uint8_t> bytes;
                        EXPECT_EQ(r.element_bytes(bytes), MatterErrorOk);
                        item.data.assign(bytes.begin(), bytes.end());
                    }
                    if (is_status && r.tag() == matter_tlv_context(1)) {
                        EXPECT_EQ(r.enter_container(), MatterErrorOk);
                        while (r.next() == MatterErrorOk) {
                            std::uint8_t status = 0;
                            if (r.tag() == matter_tlv_context(0) && r.get(status) == MatterErrorOk)
                                item.status = status;
                        }
                        EXPECT_EQ(r.exit_container(), MatterErrorOk);
                    }
                }
                EXPECT_EQ(r.exit_container(), MatterErrorOk);
                EXPECT_EQ(r.exit_container(), MatterErrorOk);
                report.attributes.push_back(item);
            }
            EXPECT_EQ(r.exit_container(), MatterErrorOk);
        } else if (tag == matter_tlv_context(2)) {
            EXPECT_EQ(r.enter_container(), MatterErrorOk);
            while (r.next() == MatterErrorOk) {
                MatterTestEventReport item;
                matter_test_read_event_report(r, item);
                report.events.push_back(item);
            }
            EXPECT_EQ(r.exit_container(), MatterErrorOk);
        } else if (tag == matter_tlv_context(3)) {
            EXPECT_EQ(r.get(report.more_chunks), MatterErrorOk);
        } else if (tag == matter_tlv_context(4)) {
            EXPECT_EQ(r.get(report.suppress_response), MatterErrorOk);
        } else if (tag == matter_tlv_context(0xFF)) {
            // Only the presence of the revision is checked, not its value.
            has_revision = true;
        }
    }
    EXPECT_TRUE(has_revision) << "every message carries the interaction-model revision";
    return report;
}

// The status of a StatusResponse, or of the single path of a WriteResponse or InvokeResponse
// (with the response command's id when the invoke answered with data).
struct MatterTestOutcome {
    // 0xFF is what a test sees when no status was found in the payload.
    std::uint8_t status = 0xFF;
    std::optional<std::uint32_t> response_command;
    std::optional<std::uint8_t> cluster_status;
    MatterTestBytes fields;
};

// Returns the tag-0 value of the message's top-level structure, the status of a StatusResponse;
// extra fields are ignored.
inline std::uint8_t matter_test_status_of(const MatterTestBytes& payload) {
    MatterTlvReader r(payload);
    std::uint8_t status = 0xFF;
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk)
        if (r.tag() == matter_tlv_context(0)) {
            EXPECT_EQ(r.get(status), MatterErrorOk);
        }
    return status;
}

// Walks into a response's single path element and reads its StatusIB or command fields.
inline MatterTestOutcome matter_test_single_outcome(std::uint8_t opcode, const MatterTestBytes& payload) {
    MatterTestOutcome out;
    if (opcode == MatterImOpcodeStatusResponse) {
        out.status = matter_test_status_of(payload);
        return out;
    }
    MatterTlvReader r(payload);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    const std::uint8_t list_tag = opcode == MatterImOpcodeWriteResponse ? 0 : 1;
    while (r.next() == MatterErrorOk) {
        if (r.tag() != matter_tlv_context(list_tag)) continue;
        EXPECT_EQ(r.enter_container(), MatterErrorOk);
        EXPECT_EQ(r.next(), MatterErrorOk);  // the one element
        EXPECT_EQ(r.enter_container(), MatterErrorOk);
        while (r.next() == MatterErrorOk) {
            // WriteResponse: AttributeStatusIB {0 path, 1 StatusIB}; InvokeResponseIB: {0 command, 1 status}.
            const bool command = opcode == MatterImOpcodeInvokeResponse && r.tag() == matter_tlv_context(0);
            const bool status_ib = opcode == MatterImOpcodeWriteResponse ? r.tag() == matter_tlv_context(1)
                                                                         : r.tag() == matter_tlv_context(1);
            if (!command && !status_ib) continue;
            EXPECT_EQ(r.enter_container(), MatterErrorOk);
            while (r.next() == MatterErrorOk) {
                if (command && r.tag() == matter_tlv_context(0)) {
                    EXPECT_EQ(r.enter_container(), MatterErrorOk);
                    while (r.next() == MatterErrorOk) {
                        std::uint32_t id = 0;
                        if (r.tag() == matter_tlv_context(2) && r.get(id) == MatterErrorOk)
                            out.response_command = id;
                    }
                    EXPECT_EQ(r.exit_container(), MatterErrorOk);
                    // A data response counts as status 0; the response command id comes from tag 2
                    // of its command path.
                    out.status = 0;
                } else if (command && r.tag() == matter_tlv_context(1)) {
                    std::span<const std::uint8_t> bytes;
                    EXPECT_EQ(r.element_bytes(bytes), MatterErrorOk);
                    out.fields.assign(bytes.begin(), bytes.end());
                } else if (r.tag() == matter_tlv_context(1) && opcode == MatterImOpcodeInvokeResponse) {
                    // CommandStatusIB's StatusIB
                    EXPECT_EQ(r.enter_container(), MatterErrorOk);
                    while (r.next() == MatterErrorOk) {
                        std::uint8_t v = 0;
                        // Tag 0 of the StatusIB is the general status, and tag 1 the optional
                        // cluster-specific status.
                        if (r.tag() == matter_tlv_context(0) && r.get(v) == MatterErrorOk) out.status = v;
                        if (r.tag() == matter_tlv_context(1) && r.get(v) == MatterErrorOk)
                            out.cluster_status = v;
                    }
                    EXPECT_EQ(r.exit_container(), MatterErrorOk);
                } else if (opcode == MatterImOpcodeWriteResponse && r.tag() == matter_tlv_context(0)) {
                    std::uint8_t v = 0;
                    if (r.get(v) == MatterErrorOk) out.status = v;
                }
            }
            EXPECT_EQ(r.exit_container(), MatterErrorOk);
        }
        return out;
    }
    // Reached only when the payload had no list at the expected tag.
    ADD_FAILURE() << "no response element";
    return out;
}
