// The interaction model answered end to end: requests built with the TLV writer as a
// controller would send them, the engine's answers taken apart again.
#include "matter/matter_interaction_model.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "matter/matter_data_model_ids.h"
#include "matter/matter_descriptor_server.h"
#include "matter/matter_on_off_server.h"
#include "test/matter_im_test_peer.h"

namespace {

// Only kAdminNode is added as an admin in SetUp; kViewerNode gets rights only from the ACL entry
// one test writes.
constexpr std::uint64_t kAdminNode = 0x0000000000011111;
constexpr std::uint64_t kViewerNode = 0x0000000000022222;
constexpr std::uint8_t kFabric = 1;

using Path = MatterTestPath;
namespace on_off = MatterIdsOnOff;

// Builds a CASE subject on the test fabric; request and read_one default to the admin built this
// way.
MatterImSubject case_subject(std::uint64_t node) {
    MatterImSubject s;
    s.auth_mode = MatterAuthModeCase;
    s.node_id = node;
    s.fabric_index = kFabric;
    return s;
}

// Each test gets a fresh store, access control and engine over one MatterTestStorage. A new store
// made over the same storage sees everything earlier stores wrote, which is how the tests restart
// the device.
class MatterInteractionModelTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Store and access control must be set up before the engine is initialised with them, and
        // the engine before any server is registered.
        store.init(&storage, random);
        access.init(&storage);
        ASSERT_EQ(access.add_admin(kFabric, kAdminNode), MatterErrorOk);
        ASSERT_EQ(engine.init(store, access, clock, host), MatterErrorOk);
        // OnOffServer is a process-wide singleton, so each SetUp rebinds it to this test's store
        // and clock; otherwise it would still point at the previous test's fixture.
        OnOffServer::Instance().init(store, clock);
        // The descriptor server is registered on both endpoints, while On/Off is registered only
        // on endpoint 1.
        for (std::uint16_t ep : {0, 1})
            ASSERT_EQ(engine.register_server(ep, MatterIdsDescriptor::kCluster, &descriptor), MatterErrorOk);
        ASSERT_EQ(engine.register_server(1, on_off::kCluster, &OnOffServer::Instance()), MatterErrorOk);
        host.subject = case_subject(kAdminNode);
    }

    // One request on a fresh channel; the channel stays for follow-ups.
    MatterTestChannel& request(std::uint8_t opcode, const MatterTestBytes& payload,
                               MatterImSubject subject = case_subject(kAdminNode)) {
        // Channels are kept behind unique_ptr, so the references handed back stay valid when the
        // vector grows; later tests keep several channels alive at once.
        channels.push_back(std::make_unique<MatterTestChannel>(subject));
        engine.on_message(*channels.back(), opcode, payload);
        return *channels.back();
    }

    // Expects exactly one message on the channel; on an empty channel it returns a default outcome
    // so the test keeps going without indexing past the end.
    MatterTestOutcome outcome(const MatterTestChannel& channel) {
        EXPECT_EQ(channel.sent.size(), 1u);
        if (channel.sent.empty()) return {};
        return matter_test_single_outcome(channel.sent.back().opcode, channel.sent.back().payload);
    }

    // Sends a one-path read and checks that it was answered in a single final report: one message,
    // the channel closed and suppress_response set. It returns the one attribute report, or an
    // empty one if none came back.
    MatterTestAttributeReport read_one(const Path& path, MatterImSubject subject = case_subject(kAdminNode)) {
        MatterTestChannel& channel =
            request(MatterImOpcodeReadRequest, matter_test_read_request({path}), subject);
        EXPECT_EQ(channel.sent.size(), 1u);
        EXPECT_TRUE(channel.closed);
        const MatterTestReport report = matter_test_parse_report(channel.sent.at(0).payload);
        EXPECT_TRUE(report.suppress_response);
        EXPECT_EQ(report.attributes.size(), 1u);
        return report.attributes.empty() ? MatterTestAttributeReport{} : report.attributes[0];
    }

    MatterTestStorage storage;
    MatterTestRandomBytes random;
    MatterTestClock clock;
    MatterTestHost host;
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterInteractionModel engine;
    MatterDescriptorServer descriptor;
    std::vector<std::unique_ptr<MatterTestChannel>> channels;
};

// The reader is left at the element's value, so this only works on a report's data and not on a
// whole message.
bool decode_bool(const MatterTestBytes& data) {
    MatterTlvReader r(data);
    bool value = false;
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.get(value), MatterErrorOk);
    return value;
}

// Reads members until next fails, which happens at the end of the list, and never leaves the
// container.
std::vector<std::uint64_t> decode_uint_list(const MatterTestBytes& data) {
    MatterTlvReader r(data);
    std::vector<std::uint64_t> out;
    EXPECT_EQ(r.next(), MatterErrorOk);
    EXPECT_EQ(r.enter_container(), MatterErrorOk);
    while (r.next() == MatterErrorOk) {
        std::uint64_t v = 0;
        EXPECT_EQ(r.get(v), MatterErrorOk);
        out.push_back(v);
    }
    return out;
}

// A read of a concrete path comes back with no status, and its data version must match the one the
// store holds for the cluster.
TEST_F(MatterInteractionModelTest, ConcreteReadReportsTheValueWithItsClusterDataVersion) {
    const MatterTestAttributeReport report = read_one({1, on_off::kCluster, on_off::kAttributeOnOff});
    EXPECT_FALSE(report.status.has_value());
    EXPECT_EQ(report.endpoint, 1);
    EXPECT_EQ(report.cluster, on_off::kCluster);
    EXPECT_FALSE(decode_bool(report.data));
    EXPECT_EQ(report.version, store.data_version(1, on_off::kCluster));
    // FeatureMap and ClusterRevision are compared as raw encoded bytes of the data element.
    EXPECT_EQ(read_one({1, on_off::kCluster, kMatterAttributeFeatureMap}).data,
              (MatterTestBytes{0x24, 0x02, 0x01}));
    EXPECT_EQ(read_one({1, on_off::kCluster, kMatterAttributeClusterRevision}).data,
              (MatterTestBytes{0x24, 0x02, 0x06}));
}

// Each case fails at a different level: endpoint 7 does not exist, endpoint 0 has no On/Off, and
// attribute 0x1234 is not in the cluster. The report still echoes the requested endpoint.
TEST_F(MatterInteractionModelTest, ConcreteReadOfWhatDoesNotExistReportsThePathsStatus) {
    const std::vector<std::pair<Path, std::uint8_t>> cases = {
        {{7, on_off::kCluster, 0}, MatterImStatusUnsupportedEndpoint},
        {{0, on_off::kCluster, 0}, MatterImStatusUnsupportedCluster},
        {{1, on_off::kCluster, 0x1234}, MatterImStatusUnsupportedAttribute},
    };
    for (const auto& [path, status] : cases) {
        const MatterTestAttributeReport report = read_one(path);
        ASSERT_TRUE(report.status.has_value());
        EXPECT_EQ(*report.status, status);
        EXPECT_EQ(report.endpoint, *path.endpoint);
    }
}

TEST_F(MatterInteractionModelTest, DescriptorsListEndpointOneAsPartOfTheRootAndItsDeviceType) {
    // The root's PartsList holds only endpoint 1, and endpoint 1's own PartsList is empty.
    EXPECT_EQ(decode_uint_list(read_one({0, MatterIdsDescriptor::kCluster, 3}).data),
              std::vector<std::uint64_t>{1});
    EXPECT_TRUE(decode_uint_list(read_one({1, MatterIdsDescriptor::kCluster, 3}).data).empty());
    // The DeviceTypeList is a list of structures; only the first entry's two fields, type and
    // revision, are taken in order.
    const MatterTestBytes types = read_one({1, MatterIdsDescriptor::kCluster, 0}).data;
    MatterTlvReader r(types);
    ASSERT_EQ(r.next(), MatterErrorOk);
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    ASSERT_EQ(r.next(MatterTlvTypeStructure, matter_tlv_anonymous()), MatterErrorOk);
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    std::uint32_t type = 0;
    std::uint16_t revision = 0;
    ASSERT_EQ(r.next(), MatterErrorOk);
    ASSERT_EQ(r.get(type), MatterErrorOk);
    ASSERT_EQ(r.next(), MatterErrorOk);
    ASSERT_EQ(r.get(revision), MatterErrorOk);
    EXPECT_EQ(type, 0x0100u);
    EXPECT_EQ(revision, 1u);
    // The ServerList of endpoint 1 is compared in this exact order.
    EXPECT_EQ(decode_uint_list(read_one({1, MatterIdsDescriptor::kCluster, 1}).data),
              (std::vector<std::uint64_t>{0x0003, 0x0004, 0x0006, 0x001D}));
}

TEST_F(MatterInteractionModelTest, WildcardReadOfEndpointZeroChunksAndReportsEachAttributeOnce) {
    // A 400-byte limit is small enough to force the root endpoint's wildcard read into several
    // chunks.
    engine.set_max_payload_size(400);
    MatterTestChannel& channel = request(MatterImOpcodeReadRequest, matter_test_read_request({{0, {}, {}}}));
    std::set<std::tuple<std::uint32_t, std::uint32_t>> seen;
    std::size_t chunks = 0;
    for (;;) {
        // The engine sends a chunk only after the previous one has been acknowledged, so after
        // each StatusResponse exactly one more message must be waiting.
        ASSERT_EQ(channel.sent.size(), chunks + 1);
        ASSERT_EQ(channel.sent.back().opcode, MatterImOpcodeReportData);
        ASSERT_LE(channel.sent.back().payload.size(), 400u);
        const MatterTestReport report = matter_test_parse_report(channel.sent.back().payload);
        chunks++;
        for (const auto& a : report.attributes) {
            EXPECT_FALSE(a.status.has_value()) << "a wildcard leaves out what it cannot report";
            EXPECT_EQ(a.endpoint, 0);
            // The set works across chunks, so an attribute repeated in a later chunk fails here.
            EXPECT_TRUE(seen.insert({a.cluster, a.attribute}).second) << a.cluster << "/" << a.attribute;
        }
        if (!report.more_chunks) {
            EXPECT_TRUE(report.suppress_response);
            break;
        }
        // An unfinished read must ask for a StatusResponse and keep the exchange open; the Success
        // sent below is what releases the next chunk.
        EXPECT_FALSE(report.suppress_response);
        EXPECT_FALSE(channel.closed);
        engine.on_message(channel, MatterImOpcodeStatusResponse,
                          matter_test_status_response(MatterImStatusSuccess));
    }
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(channel.closed);
    // Every cluster of the root reports its global attributes, and the store's own values come along.
    for (std::uint8_t c = 0; c < kMatterEndpoints[0].cluster_count; c++) {
        const std::uint32_t cluster = kMatterEndpoints[0].clusters[c]->id;
        for (std::uint32_t global : {kMatterAttributeFeatureMap, kMatterAttributeClusterRevision,
                                     kMatterAttributeAttributeList, kMatterAttributeAcceptedCommandList})
            EXPECT_TRUE(seen.count({cluster, global})) << cluster << "/" << global;
    }
    EXPECT_TRUE(seen.count(
        {MatterIdsGeneralCommissioning::kCluster, MatterIdsGeneralCommissioning::kAttributeBreadcrumb}));
    EXPECT_TRUE(seen.count({MatterIdsDescriptor::kCluster, MatterIdsDescriptor::kAttributePartsList}));
}

// The first chunk must carry more_chunks; a Failure status from the peer then ends the read
// without a second chunk, and the channel is closed.
TEST_F(MatterInteractionModelTest, ChunkedReadEndsWhenThePeerReportsAFailure) {
    engine.set_max_payload_size(300);
    MatterTestChannel& channel = request(MatterImOpcodeReadRequest, matter_test_read_request({{0, {}, {}}}));
    ASSERT_TRUE(matter_test_parse_report(channel.sent.back().payload).more_chunks);
    engine.on_message(channel, MatterImOpcodeStatusResponse,
                      matter_test_status_response(MatterImStatusFailure));
    EXPECT_EQ(channel.sent.size(), 1u);
    EXPECT_TRUE(channel.closed);
}

TEST_F(MatterInteractionModelTest, DataVersionFilterLeavesOutAnUnchangedCluster) {
    const std::uint32_t version = store.data_version(1, on_off::kCluster);
    const Path cluster = {1, on_off::kCluster, {}};
    // The filter carries the cluster's current version, so the whole cluster is left out of the
    // report.
    MatterTestChannel& unchanged = request(
        MatterImOpcodeReadRequest, matter_test_read_request({cluster}, {{1, on_off::kCluster, version}}));
    EXPECT_TRUE(matter_test_parse_report(unchanged.sent.at(0).payload).attributes.empty());

    // Command 1 is On. The change bumps the cluster's version, so the same filter no longer
    // matches and the attributes come back.
    ASSERT_EQ(OnOffServer::Instance().setOnOffValue(1, 1, false), MatterImStatusSuccess);
    EXPECT_NE(store.data_version(1, on_off::kCluster), version);
    MatterTestChannel& changed = request(
        MatterImOpcodeReadRequest, matter_test_read_request({cluster}, {{1, on_off::kCluster, version}}));
    EXPECT_FALSE(matter_test_parse_report(changed.sent.at(0).payload).attributes.empty());
}

TEST_F(MatterInteractionModelTest, WritesAreCheckedAgainstTheDataModel) {
    // Each lambda writes the attribute value under context tag 2.
    auto put_u = [](std::uint64_t v) {
        return [v](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(2), v); };
    };
    auto put_null = [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_context(2)); };
    auto put_text = [](MatterTlvWriter& w) { (void)w.put_string(matter_tlv_context(2), "x"); };
    // The version is taken before the loop. The test expects the successful writes earlier in the
    // list to change it, so the last case's version is stale and gets DataVersionMismatch.
    const std::uint32_t current = store.data_version(1, on_off::kCluster);
    // Cases run in order against one store. StartUpOnOff accepts 2 and null but not 3, OnTime
    // refuses 0x10000 and a string, and OnOff itself is not writable.
    const struct {
        Path path;
        std::function<void(MatterTlvWriter&)> value;
        std::optional<std::uint32_t> version;
        std::uint8_t status;
    } cases[] = {
        {{1, on_off::kCluster, on_off::kAttributeOnTime}, put_u(50), std::nullopt, MatterImStatusSuccess},
        {{1, on_off::kCluster, on_off::kAttributeStartUpOnOff},
         put_u(3),
         std::nullopt,
         MatterImStatusConstraintError},
        {{1, on_off::kCluster, on_off::kAttributeStartUpOnOff},
         put_u(2),
         std::nullopt,
         MatterImStatusSuccess},
        {{1, on_off::kCluster, on_off::kAttributeStartUpOnOff},
         put_null,
         std::nullopt,
         MatterImStatusSuccess},
        {{1, on_off::kCluster, on_off::kAttributeOnTime},
         put_u(0x10000),
         std::nullopt,
         MatterImStatusConstraintError},
        {{1, on_off::kCluster, on_off::kAttributeOnTime},
         put_text,
         std::nullopt,
         MatterImStatusInvalidDataType},
        {{1, on_off::kCluster, on_off::kAttributeOnOff},
         put_u(1),
         std::nullopt,
         MatterImStatusUnsupportedWrite},
        {{1, on_off::kCluster, 0x7777}, put_u(1), std::nullopt, MatterImStatusUnsupportedAttribute},
        {{2, on_off::kCluster, 0}, put_u(1), std::nullopt, MatterImStatusUnsupportedEndpoint},
        {{1, on_off::kCluster, on_off::kAttributeOffWaitTime},
         put_u(1),
         current,
         MatterImStatusDataVersionMismatch},
    };
    for (const auto& c : cases) {
        // The third argument false means these writes do not claim to be timed.
        MatterTestChannel& channel =
            request(MatterImOpcodeWriteRequest, matter_test_write_request(c.path, c.value, false, c.version));
        ASSERT_EQ(channel.sent.size(), 1u);
        EXPECT_EQ(channel.sent[0].opcode, MatterImOpcodeWriteResponse);
        // On failure, the attribute id is printed to show which case went wrong.
        EXPECT_EQ(outcome(channel).status, c.status) << *c.path.attribute;
        EXPECT_TRUE(channel.closed);
    }
}

TEST_F(MatterInteractionModelTest, StartUpOnOffNullIsStoredAndSurvivesARestart) {
    // Writes null to StartUpOnOff, which start_up treats as keeping the last state.
    MatterTestChannel& channel = request(
        MatterImOpcodeWriteRequest,
        matter_test_write_request({1, on_off::kCluster, on_off::kAttributeStartUpOnOff},
                                  [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_context(2)); }));
    ASSERT_EQ(outcome(channel).status, MatterImStatusSuccess);
    EXPECT_EQ(read_one({1, on_off::kCluster, on_off::kAttributeStartUpOnOff}).data,
              (MatterTestBytes{0x34, 0x02}));
    // Command 1 turns the light on, and that state is what the simulated restart must keep.
    ASSERT_EQ(OnOffServer::Instance().setOnOffValue(1, 1, false), MatterImStatusSuccess);

    // Power cycle: null keeps the light as it was; Toggle inverts it.
    MatterAttributeStore rebooted;
    // The new store reads the same storage, and init runs start_up with the stored null, so the
    // light stays on.
    rebooted.init(&storage, random);
    OnOffServer::Instance().init(rebooted, clock);
    bool on = false;
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_TRUE(on);
    // Set writes through the singleton, which now holds the rebooted store. At the next init, mode
    // Toggle inverts the stored On to off.
    ASSERT_EQ(chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Set(
                  1, chip::app::Clusters::OnOff::StartUpOnOffEnum::kToggle),
              MatterImStatusSuccess);
    MatterAttributeStore again;
    again.init(&storage, random);
    OnOffServer::Instance().init(again, clock);
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_FALSE(on);
}

// The timed request opens a 500 ms window and is answered with a Success status while the exchange
// stays open for the action it announces.
TEST_F(MatterInteractionModelTest, TimedWriteAndInvokeWithinTheTimeoutAreApplied) {
    const auto value = [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(2), 20); };
    const Path path = {1, on_off::kCluster, on_off::kAttributeOffWaitTime};
    MatterTestChannel& channel = request(MatterImOpcodeTimedRequest, matter_test_timed_request(500));
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(matter_test_status_of(channel.sent[0].payload), MatterImStatusSuccess);
    EXPECT_FALSE(channel.closed);
    // The write arrives after 400 ms, inside the window, and its timed flag is set; the stored
    // value 20 proves it was applied.
    clock.run_for(400);
    engine.on_message(channel, MatterImOpcodeWriteRequest, matter_test_write_request(path, value, true));
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(matter_test_single_outcome(channel.sent[1].opcode, channel.sent[1].payload).status,
              MatterImStatusSuccess);
    std::uint64_t stored = 0;
    ASSERT_EQ(store.get_unsigned({1, on_off::kCluster, on_off::kAttributeOffWaitTime}, stored),
              MatterImStatusSuccess);
    EXPECT_EQ(stored, 20u);

    MatterTestChannel& invoke = request(MatterImOpcodeTimedRequest, matter_test_timed_request(500));
    // Arriving exactly at 500 ms is still accepted; the next test shows 501 ms is refused.
    clock.run_for(500);
    engine.on_message(invoke, MatterImOpcodeInvokeRequest,
                      matter_test_invoke_request(1, on_off::kCluster, on_off::kCommandOn, nullptr, true));
    ASSERT_EQ(invoke.sent.size(), 2u);
    EXPECT_EQ(invoke.sent[1].opcode, MatterImOpcodeInvokeResponse);
    bool on = false;
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_TRUE(on);
}

TEST_F(MatterInteractionModelTest, TimedInteractionsRefuseLatenessAndMismatches) {
    const auto value = [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(2), 20); };
    const Path path = {1, on_off::kCluster, on_off::kAttributeOffWaitTime};
    // Too late: the write comes after the announced timeout.
    MatterTestChannel& late = request(MatterImOpcodeTimedRequest, matter_test_timed_request(500));
    // 501 ms after a 500 ms timeout, the write is answered with a StatusResponse Timeout instead
    // of a WriteResponse.
    clock.run_for(501);
    engine.on_message(late, MatterImOpcodeWriteRequest, matter_test_write_request(path, value, true));
    ASSERT_EQ(late.sent.size(), 2u);
    EXPECT_EQ(late.sent[1].opcode, MatterImOpcodeStatusResponse);
    EXPECT_EQ(matter_test_status_of(late.sent[1].payload), MatterImStatusTimeout);
    // The write claims a timed interaction that never happened, and the other way round.
    MatterTestChannel& claimed =
        request(MatterImOpcodeWriteRequest, matter_test_write_request(path, value, true));
    // A write that claims to be timed without a preceding TimedRequest is refused in the first
    // reply.
    EXPECT_EQ(matter_test_status_of(claimed.sent.at(0).payload), MatterImStatusTimedRequestMismatch);
    MatterTestChannel& unflagged = request(MatterImOpcodeTimedRequest, matter_test_timed_request(500));
    // A TimedRequest followed by a write that does not set the timed flag is refused as well.
    engine.on_message(unflagged, MatterImOpcodeWriteRequest, matter_test_write_request(path, value, false));
    EXPECT_EQ(matter_test_status_of(unflagged.sent.at(1).payload), MatterImStatusTimedRequestMismatch);
    // stored starts at 1 so the read must overwrite it; 0 shows that none of the refused writes
    // reached the store.
    std::uint64_t stored = 1;
    ASSERT_EQ(store.get_unsigned({1, on_off::kCluster, on_off::kAttributeOffWaitTime}, stored),
              MatterImStatusSuccess);
    EXPECT_EQ(stored, 0u);
    // A command that must be timed, sent without.
    MatterTestChannel& revoke =
        request(MatterImOpcodeInvokeRequest,
                matter_test_invoke_request(0, MatterIdsAdministratorCommissioning::kCluster,
                                           MatterIdsAdministratorCommissioning::kCommandRevokeCommissioning));
    // RevokeCommissioning on the root requires a timed interaction, so an untimed invoke is
    // refused with NeedsTimedInteraction.
    EXPECT_EQ(outcome(revoke).status, MatterImStatusNeedsTimedInteraction);
}

// The light starts off in each test, so one Toggle must leave it on.
TEST_F(MatterInteractionModelTest, InvokeToggleSwitchesTheLightAndUnknownCommandsAreRefused) {
    MatterTestChannel& toggle = request(
        MatterImOpcodeInvokeRequest, matter_test_invoke_request(1, on_off::kCluster, on_off::kCommandToggle));
    ASSERT_EQ(toggle.sent.size(), 1u);
    EXPECT_EQ(toggle.sent[0].opcode, MatterImOpcodeInvokeResponse);
    EXPECT_EQ(outcome(toggle).status, MatterImStatusSuccess);
    bool on = false;
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_TRUE(on);

    // In order: command 0x10 is unknown, cluster 0x0008 is not registered on endpoint 1, endpoint
    // 3 does not exist, and OnWithTimedOff without a fields structure fails invoke's first check.
    const struct {
        std::uint16_t endpoint;
        std::uint32_t cluster, command;
        std::uint8_t status;
    } cases[] = {
        {1, on_off::kCluster, 0x10, MatterImStatusUnsupportedCommand},
        {1, 0x0008, 0x00, MatterImStatusUnsupportedCluster},
        {3, on_off::kCluster, 0x02, MatterImStatusUnsupportedEndpoint},
        {1, on_off::kCluster, on_off::kCommandOnWithTimedOff, MatterImStatusInvalidCommand},  // no fields
    };
    for (const auto& c : cases) {
        MatterTestChannel& channel = request(MatterImOpcodeInvokeRequest,
                                             matter_test_invoke_request(c.endpoint, c.cluster, c.command));
        EXPECT_EQ(outcome(channel).status, c.status) << c.cluster << "/" << c.command;
    }
}

TEST_F(MatterInteractionModelTest, OnWithTimedOffTurnsTheLightOffWhenOnTimeRunsOut) {
    // Control 0 does not restrict the command to a light that is already on, and OffWaitTime is 0.
    MatterTestChannel& channel =
        request(MatterImOpcodeInvokeRequest,
                matter_test_invoke_request(1, on_off::kCluster, on_off::kCommandOnWithTimedOff,
                                           [](MatterTlvWriter& w) {
                                               (void)w.put_unsigned(matter_tlv_context(0), 0);
                                               (void)w.put_unsigned(matter_tlv_context(1), 30);  // 3 s
                                               (void)w.put_unsigned(matter_tlv_context(2), 0);
                                           }));
    EXPECT_EQ(outcome(channel).status, MatterImStatusSuccess);
    bool on = false;
    // OnTime 30 tenths gives a 3000 ms timer. The light is still on at 2999 ms and goes off at
    // 3000 ms.
    clock.run_for(2999);
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_TRUE(on);
    clock.run_for(1);
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_FALSE(on);
}

TEST_F(MatterInteractionModelTest, AccessControlRefusesWhatTheSubjectsPrivilegeDoesNotCover) {
    // The viewer may view endpoint 1, nothing more; a stranger has no entry at all.
    MatterTestBytes acl(256);
    // The entry is encoded into a 256-byte buffer, and the reader below sees only the w.length()
    // bytes actually written.
    MatterTlvWriter w({acl.data(), acl.size()});
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(1), MatterPrivilegeView);
    (void)w.put_unsigned(matter_tlv_context(2), MatterAuthModeCase);
    (void)w.start_array(matter_tlv_context(3));
    (void)w.put_unsigned(matter_tlv_anonymous(), kViewerNode);
    (void)w.end_container();
    (void)w.start_array(matter_tlv_context(4));
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(1), 1);
    (void)w.end_container();
    (void)w.end_container();
    (void)w.end_container();
    ASSERT_EQ(w.finalize(), MatterErrorOk);
    MatterTlvReader r({acl.data(), w.length()});
    ASSERT_EQ(r.next(), MatterErrorOk);
    // The reader has to be positioned on the entry with next before the ACL is written for the
    // fabric.
    ASSERT_EQ(access.write(r, kFabric, true), MatterImStatusSuccess);

    const MatterImSubject viewer = case_subject(kViewerNode);
    // View on endpoint 1 covers a read there, but the root descriptor on endpoint 0 is outside the
    // entry's target.
    EXPECT_FALSE(read_one({1, on_off::kCluster, on_off::kAttributeOnOff}, viewer).status.has_value());
    const MatterTestAttributeReport root = read_one({0, MatterIdsDescriptor::kCluster, 3}, viewer);
    ASSERT_TRUE(root.status.has_value());
    EXPECT_EQ(*root.status, MatterImStatusUnsupportedAccess);

    MatterTestChannel& write = request(
        MatterImOpcodeWriteRequest,
        matter_test_write_request({1, on_off::kCluster, on_off::kAttributeOnTime},
                                  [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(2), 5); }),
        viewer);
    // View is not enough to write or invoke. The light staying off proves the refused On command
    // never ran.
    EXPECT_EQ(outcome(write).status, MatterImStatusUnsupportedAccess);
    MatterTestChannel& invoke =
        request(MatterImOpcodeInvokeRequest,
                matter_test_invoke_request(1, on_off::kCluster, on_off::kCommandOn), viewer);
    EXPECT_EQ(outcome(invoke).status, MatterImStatusUnsupportedAccess);
    bool on = true;
    ASSERT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), MatterImStatusSuccess);
    EXPECT_FALSE(on);

    const MatterTestAttributeReport stranger =
        read_one({1, on_off::kCluster, on_off::kAttributeOnOff}, case_subject(0x3333));
    ASSERT_TRUE(stranger.status.has_value());
    EXPECT_EQ(*stranger.status, MatterImStatusUnsupportedAccess);
    // A commissioner on PASE administers the node.
    MatterImSubject pase;
    // The subject is left with only its auth mode set, and the read of the root still succeeds.
    pase.auth_mode = MatterAuthModePase;
    EXPECT_FALSE(read_one({0, MatterIdsDescriptor::kCluster, 3}, pase).status.has_value());
}

TEST_F(MatterInteractionModelTest, SubscriptionPrimesReportsChangesAndKeepsAlive) {
    // Minimum interval 2 and maximum 30; the clock checks below show them taking effect as 2000 ms
    // and 30000 ms.
    MatterTestChannel& channel =
        request(MatterImOpcodeSubscribeRequest,
                matter_test_subscribe_request({{1, on_off::kCluster, on_off::kAttributeOnOff}}, 2, 30));
    ASSERT_EQ(channel.sent.size(), 1u);
    const MatterTestReport priming = matter_test_parse_report(channel.sent[0].payload);
    ASSERT_TRUE(priming.subscription_id.has_value());
    // The priming report asks for a StatusResponse, and the SubscribeResponse follows only after
    // the Success below.
    EXPECT_FALSE(priming.suppress_response);
    ASSERT_EQ(priming.attributes.size(), 1u);
    EXPECT_FALSE(decode_bool(priming.attributes[0].data));
    engine.on_message(channel, MatterImOpcodeStatusResponse,
                      matter_test_status_response(MatterImStatusSuccess));
    ASSERT_EQ(channel.sent.size(), 2u);
    ASSERT_EQ(channel.sent[1].opcode, MatterImOpcodeSubscribeResponse);
    MatterTlvReader r(channel.sent[1].payload);
    std::uint32_t id = 0;
    std::uint16_t max_interval = 0;
    ASSERT_EQ(r.next(), MatterErrorOk);
    ASSERT_EQ(r.enter_container(), MatterErrorOk);
    // Only the subscription id (tag 0) and the maximum interval (tag 2) are picked out; other
    // fields are skipped.
    while (r.next() == MatterErrorOk) {
        if (r.tag() == matter_tlv_context(0)) {
            ASSERT_EQ(r.get(id), MatterErrorOk);
        }
        if (r.tag() == matter_tlv_context(2)) {
            ASSERT_EQ(r.get(max_interval), MatterErrorOk);
        }
    }
    EXPECT_EQ(id, *priming.subscription_id);
    EXPECT_EQ(max_interval, 30);
    EXPECT_TRUE(channel.closed);
    EXPECT_EQ(engine.subscription_count(), 1u);

    // A change is reported on a new exchange, no sooner than the minimum interval.
    ASSERT_EQ(OnOffServer::Instance().setOnOffValue(1, 1, false), MatterImStatusSuccess);
    // The change happens at once, but the report waits until 2000 ms, and the engine opens it on a
    // new channel through the host instead of the subscribe exchange.
    clock.run_for(1999);
    EXPECT_TRUE(host.channels.empty());
    clock.run_for(1);
    ASSERT_EQ(host.channels.size(), 1u);
    MatterTestChannel& change = *host.channels[0];
    ASSERT_EQ(change.sent.size(), 1u);
    const MatterTestReport report = matter_test_parse_report(change.sent[0].payload);
    EXPECT_EQ(report.subscription_id, id);
    ASSERT_EQ(report.attributes.size(), 1u);
    EXPECT_TRUE(decode_bool(report.attributes[0].data));
    engine.on_message(change, MatterImOpcodeStatusResponse,
                      matter_test_status_response(MatterImStatusSuccess));
    EXPECT_TRUE(change.closed);

    // Nothing changes: an empty report keeps the subscription alive within the maximum interval.
    clock.run_for(29999);
    // With no change, the keep-alive comes exactly 30000 ms after the change report, as a report
    // with an id and no attributes.
    EXPECT_EQ(host.channels.size(), 1u);
    clock.run_for(1);
    ASSERT_EQ(host.channels.size(), 2u);
    const MatterTestReport keep_alive = matter_test_parse_report(host.channels[1]->sent.at(0).payload);
    EXPECT_EQ(keep_alive.subscription_id, id);
    EXPECT_TRUE(keep_alive.attributes.empty());
    // The subscriber stops answering: the subscription ends.
    engine.on_channel_failed(*host.channels[1]);
    // A failed keep-alive channel removes the subscription, and the count drops to zero.
    EXPECT_EQ(engine.subscription_count(), 0u);
}

TEST_F(MatterInteractionModelTest, ChangeReportLargerThanAMessageIsChunkedAndComplete) {
    MatterTestChannel& channel = request(MatterImOpcodeSubscribeRequest,
                                         matter_test_subscribe_request({{1, on_off::kCluster, {}}}, 0, 60));
    // Priming chunks are acknowledged until the SubscribeResponse arrives; the minimum interval of
    // 0 lets changes be reported without delay.
    while (channel.sent.back().opcode == MatterImOpcodeReportData)
        engine.on_message(channel, MatterImOpcodeStatusResponse,
                          matter_test_status_response(MatterImStatusSuccess));
    ASSERT_EQ(channel.sent.back().opcode, MatterImOpcodeSubscribeResponse);

    // The 80-byte limit is set only after priming, so three changes cannot fit into one report
    // message.
    engine.set_max_payload_size(80);
    ASSERT_EQ(OnOffServer::Instance().setOnOffValue(1, 1, false), MatterImStatusSuccess);
    ASSERT_EQ(store.set_unsigned({1, on_off::kCluster, on_off::kAttributeOffWaitTime}, 9),
              MatterImStatusSuccess);
    ASSERT_EQ(store.set_unsigned({1, on_off::kCluster, on_off::kAttributeStartUpOnOff}, 1),
              MatterImStatusSuccess);
    // Running the clock for 0 ms lets timers that are already due fire, which produces the change
    // report.
    clock.run_for(0);
    ASSERT_EQ(host.channels.size(), 1u);
    MatterTestChannel& report = *host.channels[0];
    std::set<std::uint32_t> reported;
    for (std::size_t chunk = 0;; chunk++) {
        ASSERT_EQ(report.sent.size(), chunk + 1);
        const MatterTestReport r = matter_test_parse_report(report.sent.back().payload);
        for (const auto& a : r.attributes) reported.insert(a.attribute);
        // A change meanwhile waits for the next report.
        if (chunk == 0) {
            // The OnTime change made while the first chunk is still unacknowledged must not appear
            // in this report's later chunks.
            ASSERT_EQ(store.set_unsigned({1, on_off::kCluster, on_off::kAttributeOnTime}, 4),
                      MatterImStatusSuccess);
        }
        engine.on_message(report, MatterImOpcodeStatusResponse,
                          matter_test_status_response(MatterImStatusSuccess));
        if (!r.more_chunks) break;
    }
    // All three attributes changed before the report are reported across the chunks.
    EXPECT_EQ(reported, (std::set<std::uint32_t>{on_off::kAttributeOnOff, on_off::kAttributeOffWaitTime,
                                                 on_off::kAttributeStartUpOnOff}));
    EXPECT_TRUE(report.closed);
    // The held-back OnTime change goes out on a new channel as a report of its own.
    clock.run_for(0);
    ASSERT_EQ(host.channels.size(), 2u);
    const MatterTestReport next = matter_test_parse_report(host.channels[1]->sent.at(0).payload);
    ASSERT_EQ(next.attributes.size(), 1u);
    EXPECT_EQ(next.attributes[0].attribute, on_off::kAttributeOnTime);
}

TEST_F(MatterInteractionModelTest, MalformedRequestsAreAnsweredWithInvalidAction) {
    // These payloads are not well-formed requests, and each of the five opcodes must answer every
    // one with InvalidAction and close the channel.
    const MatterTestBytes garbage[] = {{}, {0x15}, {0x15, 0x18, 0x18}, {0x17, 0x24, 0x00, 0x01, 0x18}};
    for (std::uint8_t opcode :
         {MatterImOpcodeReadRequest, MatterImOpcodeWriteRequest, MatterImOpcodeInvokeRequest,
          MatterImOpcodeSubscribeRequest, MatterImOpcodeTimedRequest}) {
        for (const MatterTestBytes& payload : garbage) {
            MatterTestChannel& channel = request(opcode, payload);
            ASSERT_EQ(channel.sent.size(), 1u);
            EXPECT_EQ(channel.sent[0].opcode, MatterImOpcodeStatusResponse);
            EXPECT_EQ(matter_test_status_of(channel.sent[0].payload), MatterImStatusInvalidAction);
            EXPECT_TRUE(channel.closed);
        }
    }
}

}  // namespace
