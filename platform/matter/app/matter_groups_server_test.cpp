// Groups on endpoint 1 and their keys on the root, as an administrator sets them up: a key
// set, the group's mapping to it, then the group itself.
#include "matter/matter_groups_server.h"

#include <gtest/gtest.h>

#include "matter/matter_data_model_ids.h"
#include "test/matter_im_test_peer.h"

namespace {

namespace groups = MatterIdsGroups;
namespace gkm = MatterIdsGroupKeyManagement;

// Any nonzero group id passes add's checks.
constexpr std::uint16_t kGroup = 0x0101;
// Not 0, since the key map refuses key set 0.
constexpr std::uint16_t kKeySet = 0x0042;

// Builds the stack for each test; both servers take the same MatterGroupData, so a mapping written
// through one is seen by the other.
class MatterGroupsTest : public ::testing::Test {
   protected:
    // Groups is served on endpoint 1 and Group Key Management on endpoint 0; admin is a PASE
    // subject on fabric 1, because both servers refuse fabric index 0.
    void SetUp() override {
        store.init(nullptr, random);
        access.init(nullptr);
        data.init(&storage);
        ASSERT_EQ(engine.init(store, access, clock, host), MatterErrorOk);
        ASSERT_EQ(engine.register_server(1, groups::kCluster, &groups_server), MatterErrorOk);
        ASSERT_EQ(engine.register_server(0, gkm::kCluster, &keys_server), MatterErrorOk);
        admin.auth_mode = MatterAuthModePase;
        admin.fabric_index = 1;
    }

    // Sends one invoke request through the engine and decodes the first message sent back into a
    // status or a response.
    MatterTestOutcome invoke(std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t command,
                             const std::function<void(MatterTlvWriter&)>& fields) {
        MatterTestChannel channel(admin);
        engine.on_message(channel, MatterImOpcodeInvokeRequest,
                          matter_test_invoke_request(endpoint, cluster, command, fields));
        return matter_test_single_outcome(channel.sent.at(0).opcode, channel.sent.at(0).payload);
    }

    // Returns the response's context tag 0 field, where Groups responses carry their status;
    // 0xFFFF stays if the field is absent, so a missing status fails any comparison.
    std::uint64_t status_field(const MatterTestOutcome& out) {
        MatterTlvReader r(out.fields);
        EXPECT_EQ(r.next(), MatterErrorOk);
        EXPECT_EQ(r.enter_container(), MatterErrorOk);
        std::uint64_t status = 0xFFFF;
        while (r.next() == MatterErrorOk) {
            if (r.tag() == matter_tlv_context(0)) {
                EXPECT_EQ(r.get(status), MatterErrorOk);
            }
        }
        return status;
    }

    // AddGroup on endpoint 1 for kGroup, named desk.
    MatterTestOutcome add_group() {
        return invoke(1, groups::kCluster, groups::kCommandAddGroup, [](MatterTlvWriter& w) {
            (void)w.put_unsigned(matter_tlv_context(0), kGroup);
            (void)w.put_string(matter_tlv_context(1), "desk");
        });
    }

    MatterTestStorage storage;
    MatterTestRandomBytes random;
    MatterTestClock clock;
    MatterTestHost host;
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterGroupData data;
    MatterInteractionModel engine;
    MatterGroupsServer groups_server{data, store};
    MatterGroupKeyManagementServer keys_server{data};
    MatterImSubject admin;
};

TEST_F(MatterGroupsTest, GroupNeedsAKeyMappingAndThenAppearsInTheGroupTable) {
    // No mapping names kGroup yet, so the response carries UnsupportedAccess even though the
    // invoke itself succeeds.
    EXPECT_EQ(status_field(add_group()), MatterImStatusUnsupportedAccess);

    // One epoch: policy 0 and a 16-byte key starting at 1000; the null second pair ends the list.
    const MatterTestOutcome written =
        invoke(0, gkm::kCluster, gkm::kCommandKeySetWrite, [](MatterTlvWriter& w) {
            (void)w.start_structure(matter_tlv_context(0));
            (void)w.put_unsigned(matter_tlv_context(0), kKeySet);
            (void)w.put_unsigned(matter_tlv_context(1), 0);
            (void)w.put_bytes(matter_tlv_context(2), MatterTestBytes(16, 0x77));
            (void)w.put_unsigned(matter_tlv_context(3), 1000);
            (void)w.put_null(matter_tlv_context(4));
            (void)w.put_null(matter_tlv_context(5));
            (void)w.end_container();
        });
    EXPECT_EQ(written.status, MatterImStatusSuccess);
    // A whole-list write of GroupKeyMap (an array at tag 2), which takes the non-append path and
    // replaces the map.
    MatterTestChannel map(admin);
    engine.on_message(
        map, MatterImOpcodeWriteRequest,
        matter_test_write_request({0, gkm::kCluster, gkm::kAttributeGroupKeyMap}, [](MatterTlvWriter& w) {
            (void)w.start_array(matter_tlv_context(2));
            (void)w.start_structure(matter_tlv_anonymous());
            (void)w.put_unsigned(matter_tlv_context(1), kGroup);
            (void)w.put_unsigned(matter_tlv_context(2), kKeySet);
            (void)w.end_container();
            (void)w.end_container();
        }));
    EXPECT_EQ(matter_test_single_outcome(map.sent.at(0).opcode, map.sent.at(0).payload).status,
              MatterImStatusSuccess);

    // With the mapping in place, the same add succeeds and answers with AddGroupResponse.
    const MatterTestOutcome added = add_group();
    EXPECT_EQ(added.response_command, groups::kCommandAddGroupResponse);
    EXPECT_EQ(status_field(added), MatterImStatusSuccess);
    const MatterTestOutcome viewed =
        invoke(1, groups::kCluster, groups::kCommandViewGroup,
               [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), kGroup); });
    EXPECT_EQ(status_field(viewed), MatterImStatusSuccess);

    // The key set reads back without its key.
    const MatterTestOutcome read = invoke(0, gkm::kCluster, gkm::kCommandKeySetRead, [](MatterTlvWriter& w) {
        (void)w.put_unsigned(matter_tlv_context(0), kKeySet);
    });
    ASSERT_EQ(read.response_command, gkm::kCommandKeySetReadResponse);
    // The raw response bytes are searched for the key; a match anywhere would fail the test.
    const MatterTestBytes secret(16, 0x77);
    EXPECT_EQ(std::search(read.fields.begin(), read.fields.end(), secret.begin(), secret.end()),
              read.fields.end());

    // Removing the key set removes the mapping: the group cannot be added again.
    EXPECT_EQ(invoke(0, gkm::kCluster, gkm::kCommandKeySetRemove,
                     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), kKeySet); })
                  .status,
              MatterImStatusSuccess);
    // Only the response command is checked; the entry is freed once its last endpoint is removed.
    EXPECT_EQ(invoke(1, groups::kCluster, groups::kCommandRemoveGroup,
                     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), kGroup); })
                  .response_command,
              groups::kCommandRemoveGroupResponse);
    // The key set's removal took the mapping with it.
    EXPECT_EQ(status_field(add_group()), MatterImStatusUnsupportedAccess);
    // NotFound is the invoke status itself, since KeySetRead sends no response when the set is
    // missing.
    EXPECT_EQ(invoke(0, gkm::kCluster, gkm::kCommandKeySetRead,
                     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), kKeySet); })
                  .status,
              MatterImStatusNotFound);
}

}  // namespace
