// Events end to end: the cluster servers emit them into the log, controllers read them by
// path and number or subscribe to them, and their numbers keep growing across a restart.
#include "matter/matter_event_log.h"

#include <gtest/gtest.h>

#include "matter/matter_access_control_server.h"
#include "matter/matter_basic_information_server.h"
#include "matter/matter_data_model_ids.h"
#include "matter/matter_general_diagnostics_server.h"
#include "matter/matter_interaction_model.h"
#include "test/matter_im_test_peer.h"

namespace {

namespace bi = MatterIdsBasicInformation;
namespace gd = MatterIdsGeneralDiagnostics;
namespace acl = MatterIdsAccessControl;

// Administrator node ids on fabric 1 and fabric 2, as added in SetUp.
constexpr std::uint64_t kAdminNode = 0x0000000000011111;
constexpr std::uint64_t kOtherAdminNode = 0x0000000000033333;
constexpr std::uint32_t kSoftwareVersion = 7;
// Boot reason reported by Provider and expected in field 0 of the BootReason event.
constexpr std::uint8_t kBootReasonSoftwareReset = 6;

// Builds a CASE subject for the given fabric and node. It serves both as a channel's peer identity
// and as an admin identity.
MatterImSubject admin_of(std::uint8_t fabric, std::uint64_t node) {
    MatterImSubject s;
    s.auth_mode = MatterAuthModeCase;
    s.node_id = node;
    s.fabric_index = fabric;
    return s;
}

// Stub for both providers: empty texts, software version kSoftwareVersion and 0 for every other
// number, reboot count 1, no network interfaces and a fixed boot reason.
class Provider final : public MatterBasicInformationProvider, public MatterDiagnosticsProvider {
   public:
    MatterError get_text(MatterBasicInformationText, std::span<char>, std::size_t& length) override {
        length = 0;
        return MatterErrorOk;
    }
    MatterError get_number(MatterBasicInformationNumber field, std::uint32_t& value) override {
        value = field == MatterBasicInformationNumberSoftwareVersion ? kSoftwareVersion : 0;
        return MatterErrorOk;
    }
    MatterError reboot_count(std::uint32_t& count) override {
        count = 1;
        return MatterErrorOk;
    }
    // Returning false for index 0 makes the NetworkInterfaces list empty.
    bool network_interface(std::size_t, MatterNetworkInterface&) override { return false; }
    MatterError boot_reason(std::uint8_t& reason) override {
        reason = kBootReasonSoftwareReset;
        return MatterErrorOk;
    }
};

// Expects event data that is a structure whose first element has context tag 0, and returns its
// unsigned value. If get fails, the result stays ~0 and the expectations above have already
// failed.
std::uint64_t field_zero(const MatterTestBytes& data) {
    MatterTlvReader r(data);
    std::uint64_t value = ~0ull;
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.tag(), matter_tlv_context(0));
    EXPECT_EQ(r.get(value), MatterErrorOk);
    return value;
}

class MatterEventsTest : public ::testing::Test {
   protected:
    // Order matters: storage-backed store and access control with one admin per fabric, then the
    // log, then the engine. Both the engine and the ACL server emit into the same log.
    void SetUp() override {
        store.init(&storage, random);
        access.init(&storage);
        ASSERT_EQ(access.add_admin(1, kAdminNode), MatterErrorOk);
        ASSERT_EQ(access.add_admin(2, kOtherAdminNode), MatterErrorOk);
        ASSERT_EQ(log.init(&storage, clock), MatterErrorOk);
        ASSERT_EQ(engine.init(store, access, clock, host), MatterErrorOk);
        engine.set_event_log(&log);
        ASSERT_EQ(engine.register_server(0, acl::kCluster, &acl_server), MatterErrorOk);
        acl_server.set_event_log(&log);
        host.subject = admin_of(1, kAdminNode);
        // Time advances before any event is emitted, so StartUp carries a system time of 1250 ms.
        // StartUp and BootReason are then logged with consecutive numbers.
        clock.run_for(250);
        ASSERT_EQ(basic.emit_start_up(log), MatterErrorOk);
        ASSERT_EQ(diagnostics.emit_boot_reason(log), MatterErrorOk);
    }

    // Sends one event read on a fresh channel as the given subject (default: fabric 1's admin) and
    // expects exactly one reply message.
    MatterTestReport read(const std::vector<MatterTestEventPath>& paths,
                          std::optional<std::uint64_t> event_min = std::nullopt,
                          MatterImSubject subject = admin_of(1, kAdminNode)) {
        // Each channel stays in channels, so it outlives the call and later checks can look at it.
        channels.push_back(std::make_unique<MatterTestChannel>(subject));
        engine.on_message(*channels.back(), MatterImOpcodeReadRequest,
                          matter_test_event_read_request(paths, event_min));
        EXPECT_EQ(channels.back()->sent.size(), 1u);
        // An empty report is returned when nothing was sent, so the callers' size asserts fail
        // instead of indexing an empty vector.
        return channels.back()->sent.empty() ? MatterTestReport{}
                                             : matter_test_parse_report(channels.back()->sent[0].payload);
    }

    MatterTestStorage storage;
    MatterTestRandomBytes random;
    MatterTestClock clock;
    MatterTestHost host;
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterEventLog log;
    MatterInteractionModel engine;
    // Members are built in declaration order, so access, provider and clock exist before the
    // servers that take them.
    MatterAccessControlServer acl_server{access};
    Provider provider;
    MatterBasicInformationServer basic{provider};
    MatterGeneralDiagnosticsServer diagnostics{provider, clock};
    std::vector<std::unique_ptr<MatterTestChannel>> channels;
};

TEST_F(MatterEventsTest, ReadsReportLoggedEventsByPathAndNumberAndAnswerPathsThatNameNone) {
    // A single all-wildcard event path matches both events logged in SetUp, in number order.
    const MatterTestReport all = read({{}});
    ASSERT_EQ(all.events.size(), 2u);
    const MatterTestEventReport& start_up = all.events[0];
    EXPECT_EQ(start_up.endpoint, 0);
    EXPECT_EQ(start_up.cluster, bi::kCluster);
    EXPECT_EQ(start_up.event, bi::kEventStartUp);
    EXPECT_EQ(start_up.priority, MatterEventPriorityCritical);
    EXPECT_EQ(start_up.system_ms, 1250u);  // the test clock starts at 1000 ms
    EXPECT_EQ(field_zero(start_up.data), kSoftwareVersion);
    const MatterTestEventReport& boot = all.events[1];
    EXPECT_EQ(boot.cluster, gd::kCluster);
    EXPECT_EQ(boot.event, gd::kEventBootReason);
    EXPECT_EQ(boot.number, start_up.number + 1);
    EXPECT_EQ(field_zero(boot.data), kBootReasonSoftwareReset);

    // By path, and from an event number on.
    const MatterTestReport one = read({{0, bi::kCluster, {}}});
    ASSERT_EQ(one.events.size(), 1u);
    EXPECT_EQ(one.events[0].number, start_up.number);
    // The event minimum is inclusive: boot.number returns BootReason itself, while boot.number + 1
    // returns nothing.
    const MatterTestReport later = read({{}}, boot.number);
    ASSERT_EQ(later.events.size(), 1u);
    EXPECT_EQ(later.events[0].number, boot.number);
    EXPECT_TRUE(read({{}}, boot.number + 1).events.empty());

    // A concrete path that names no event is answered with its status; a wildcard is not.
    struct Case {
        MatterTestEventPath path;
        std::uint8_t status;
    };
    // Endpoint 9 does not exist, endpoint 1 lacks the Basic Information cluster, and event 0x77 is
    // expected to be unknown in that cluster. Each is answered with one status entry.
    for (const Case& c : {Case{{9, bi::kCluster, bi::kEventStartUp}, MatterImStatusUnsupportedEndpoint},
                          Case{{1, bi::kCluster, bi::kEventStartUp}, MatterImStatusUnsupportedCluster},
                          Case{{0, bi::kCluster, 0x77}, MatterImStatusUnsupportedEvent}}) {
        const MatterTestReport report = read({c.path});
        ASSERT_EQ(report.events.size(), 1u);
        EXPECT_EQ(report.events[0].status, c.status);
    }
    // A wildcard path on endpoint 1 matches nothing and produces neither events nor a status.
    EXPECT_TRUE(read({{1, {}, {}}}).events.empty());
}

TEST_F(MatterEventsTest, EventsBeyondOneMessageAreChunkedAndEachReportedOnceInOrder) {
    // Ten ShutDown events plus the two from SetUp make 12. A payload limit of 150 bytes forces
    // them across several messages.
    for (int i = 0; i < 10; i++) ASSERT_EQ(basic.emit_shut_down(log), MatterErrorOk);
    engine.set_max_payload_size(150);
    MatterTestChannel channel(admin_of(1, kAdminNode));
    engine.on_message(channel, MatterImOpcodeReadRequest, matter_test_event_read_request({{}}));
    std::vector<std::uint64_t> numbers;
    // The loop is capped at 20 chunks, so a chunked read that never ends fails rather than hangs.
    for (std::size_t chunk = 0; chunk < 20; chunk++) {
        ASSERT_EQ(channel.sent.size(), chunk + 1);
        const MatterTestReport report = matter_test_parse_report(channel.sent.back().payload);
        EXPECT_FALSE(report.events.empty());
        for (const MatterTestEventReport& e : report.events) numbers.push_back(e.number);
        if (!report.more_chunks) break;
        // A successful StatusResponse acknowledges the chunk and makes the engine send the next
        // one.
        engine.on_message(channel, MatterImOpcodeStatusResponse,
                          matter_test_status_response(MatterImStatusSuccess));
    }
    // More than two messages shows the limit really split the events. Twelve consecutive numbers
    // show none was lost or repeated across chunks.
    EXPECT_GT(channel.sent.size(), 2u);
    ASSERT_EQ(numbers.size(), 12u);
    for (std::size_t i = 1; i < numbers.size(); i++) EXPECT_EQ(numbers[i], numbers[0] + i);
}

TEST_F(MatterEventsTest, AclChangeIsSeenByItsOwnFabricsAdministratorsOnly) {
    // The fabric's administrator writes its ACL anew (one entry: itself, administer).
    channels.push_back(std::make_unique<MatterTestChannel>(admin_of(1, kAdminNode)));
    // The list goes under tag 2 and holds one entry: privilege Administer (tag 1), auth mode CASE
    // (tag 2), subjects containing only kAdminNode (tag 3) and null targets (tag 4).
    engine.on_message(
        *channels.back(), MatterImOpcodeWriteRequest,
        matter_test_write_request({0, acl::kCluster, acl::kAttributeACL}, [](MatterTlvWriter& w) {
            (void)w.start_array(matter_tlv_context(2));
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.put_unsigned(matter_tlv_context(1), MatterPrivilegeAdminister);
            (void)w.put_unsigned(matter_tlv_context(2), MatterAuthModeCase);
            (void)w.start_array(matter_tlv_context(3));
            (void)w.put_unsigned(matter_tlv_anonymous(), kAdminNode);
            (void)w.end_container();
            (void)w.put_null(matter_tlv_context(4));
            (void)w.end_container();
            (void)w.end_container();
        }));
    // The write must succeed, or no AccessControlEntryChanged event would be logged.
    ASSERT_EQ(
        matter_test_single_outcome(channels.back()->sent.at(0).opcode, channels.back()->sent.at(0).payload)
            .status,
        MatterImStatusSuccess);

    const MatterTestEventPath path = {0, acl::kCluster, acl::kEventAccessControlEntryChanged};
    const MatterTestReport own = read({path});
    ASSERT_EQ(own.events.size(), 1u);
    EXPECT_EQ(own.events[0].priority, MatterEventPriorityInfo);
    // Reads the admin node (tag 1), change type (tag 3) and fabric index (tag 0xFE) from the
    // event. Each default differs from the expected value, so a missing field fails its check.
    MatterTlvReader r(own.events[0].data);
    ASSERT_EQ(r.next(), MatterErrorOk);
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    std::uint64_t admin = 0, change_type = 9, fabric = 0;
    while (r.next() == MatterErrorOk) {
        if (r.tag() == matter_tlv_context(1)) (void)r.get(admin);
        if (r.tag() == matter_tlv_context(3)) (void)r.get(change_type);
        if (r.tag() == matter_tlv_context(0xFE)) (void)r.get(fabric);
    }
    EXPECT_EQ(admin, kAdminNode);
    EXPECT_EQ(change_type, 0u);  // changed
    EXPECT_EQ(fabric, 1u);
    // Another fabric's administrator sees none of it.
    EXPECT_TRUE(read({path}, std::nullopt, admin_of(2, kOtherAdminNode)).events.empty());
}

TEST_F(MatterEventsTest, SubscriberGetsLoggedEventsOnceThenEachNewOne) {
    MatterTestChannel channel(admin_of(1, kAdminNode));
    // Subscribes to every Basic Information event with a 1 s minimum and 60 s maximum interval. Of
    // the logged events, only StartUp matches.
    engine.on_message(channel, MatterImOpcodeSubscribeRequest,
                      matter_test_subscribe_request({}, 1, 60, {{0, bi::kCluster, {}}}));
    ASSERT_EQ(channel.sent.size(), 1u);
    const MatterTestReport priming = matter_test_parse_report(channel.sent[0].payload);
    ASSERT_EQ(priming.events.size(), 1u);
    EXPECT_EQ(priming.events[0].event, bi::kEventStartUp);
    // Acknowledging the priming report completes the subscription with a SubscribeResponse.
    engine.on_message(channel, MatterImOpcodeStatusResponse,
                      matter_test_status_response(MatterImStatusSuccess));
    ASSERT_EQ(channel.sent.at(1).opcode, MatterImOpcodeSubscribeResponse);

    // A new event of the subscribed cluster is reported once the minimum interval has passed,
    // alone; one of another cluster is not.
    ASSERT_EQ(diagnostics.emit_boot_reason(log), MatterErrorOk);
    ASSERT_EQ(basic.emit_shut_down(log), MatterErrorOk);
    clock.run_for(999);
    EXPECT_TRUE(host.channels.empty());
    clock.run_for(1);
    ASSERT_EQ(host.channels.size(), 1u);
    const MatterTestReport report = matter_test_parse_report(host.channels[0]->sent.at(0).payload);
    ASSERT_EQ(report.events.size(), 1u);
    EXPECT_EQ(report.events[0].event, bi::kEventShutDown);
    // Numbering: StartUp n, the SetUp BootReason n+1, the new BootReason n+2, ShutDown n+3.
    EXPECT_EQ(report.events[0].number, priming.events[0].number + 3);
    engine.on_message(*host.channels[0], MatterImOpcodeStatusResponse,
                      matter_test_status_response(MatterImStatusSuccess));
    // The keep-alive at the maximum interval repeats none of them.
    clock.run_for(60000);
    ASSERT_EQ(host.channels.size(), 2u);
    EXPECT_TRUE(matter_test_parse_report(host.channels[1]->sent.at(0).payload).events.empty());
}

TEST_F(MatterEventsTest, NumbersKeepGrowingAcrossARestartAndTheOldestEventsMakeRoom) {
    // A second log reads the same storage and resumes from the ceiling reserved by the first,
    // above every number the first handed out.
    const std::uint64_t before = log.next_number();
    MatterEventLog restarted;
    ASSERT_EQ(restarted.init(&storage, clock), MatterErrorOk);
    EXPECT_GT(restarted.next_number(), before);
    std::uint64_t first = 0;
    ASSERT_EQ(basic.emit_start_up(restarted), MatterErrorOk);
    // The restarted log holds only this StartUp record, so next(0) returns it, numbered one below
    // next_number().
    ASSERT_EQ(restarted.next(0)->number, restarted.next_number() - 1);
    first = restarted.next(0)->number;
    // Filling the whole capacity with ShutDown events pushes out the StartUp record emitted before
    // them.
    for (std::size_t i = 0; i < kMatterEventLogCapacity; i++)
        ASSERT_EQ(basic.emit_shut_down(restarted), MatterErrorOk);
    EXPECT_EQ(restarted.next(0)->number, first + 1);  // the first one went
    // Data one byte over kMatterEventDataMaxLength is refused before any number is used.
    EXPECT_EQ(restarted.emit(0, bi::kCluster, bi::kEventLeave, MatterEventPriorityInfo, 0,
                             MatterTestBytes(kMatterEventDataMaxLength + 1, 0x18)),
              MatterErrorBufferTooSmall);
    // A reserve that cannot be stored hands out no number.
    storage.fail_writes = true;
    MatterEventLog unwritable;
    EXPECT_EQ(unwritable.init(&storage, clock), MatterErrorWriteFailed);
}

// One path more than the limit, for event paths and for attribute paths alike. Each request is
// refused with a single PathsExhausted status.
TEST_F(MatterEventsTest, RequestWithMorePathsThanTheNodeKeepsIsRefusedAsPathsExhausted) {
    const std::vector<MatterTestEventPath> events(kMatterImMaxEventPathsPerRequest + 1,
                                                  MatterTestEventPath{});
    std::vector<MatterTestPath> attributes(kMatterImMaxPathsPerRequest + 1,
                                           MatterTestPath{0, bi::kCluster, {}});
    for (const MatterTestBytes& request :
         {matter_test_event_read_request(events), matter_test_read_request(attributes)}) {
        MatterTestChannel channel(admin_of(1, kAdminNode));
        engine.on_message(channel, MatterImOpcodeReadRequest, request);
        ASSERT_EQ(channel.sent.size(), 1u);
        EXPECT_EQ(matter_test_single_outcome(channel.sent[0].opcode, channel.sent[0].payload).status,
                  MatterImStatusPathsExhausted);
    }
}

}  // namespace
