// Identify on endpoint 1 as the firmware sets it up: start and stop callbacks around the
// countdown of IdentifyTime, whether started by a write, the Identify command or an effect.
#include "matter/matter_identify_server.h"

#include <gtest/gtest.h>

#include "matter/matter_data_model_ids.h"
#include "test/matter_im_test_peer.h"

namespace {

namespace ids = MatterIdsIdentify;
using chip::app::Clusters::Identify::IdentifyTypeEnum;

// Callback log shared by the tests and cleared in SetUp.
std::vector<std::string> g_calls;

void on_start(Identify* identify) {
    g_calls.push_back("start " + std::to_string(identify->mEndpoint));
}
void on_stop(Identify* identify) {
    g_calls.push_back("stop " + std::to_string(identify->mEndpoint));
}

class MatterIdentifyTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_calls.clear();
        store.init(nullptr, random);
        access.init(nullptr);
        ASSERT_EQ(engine.init(store, access, clock, host), MatterErrorOk);
        // The fixture's identify member is constructed before SetUp runs, so it is already in the
        // list bind_all walks.
        ASSERT_EQ(Identify::bind_all(store, clock, engine), MatterErrorOk);
        admin.auth_mode = MatterAuthModePase;
    }
    // Detaches before the members are destroyed; the destructor then unlinks identify from the
    // list.
    void TearDown() override { Identify::unbind_all(); }

    // Invokes a command on endpoint 1 with the given values at context tags 0, 1 and so on, in
    // order, and returns the invoke status.
    std::uint8_t invoke(std::uint32_t command, std::initializer_list<std::uint64_t> fields) {
        MatterTestChannel channel(admin);
        engine.on_message(channel, MatterImOpcodeInvokeRequest,
                          matter_test_invoke_request(1, ids::kCluster, command, [&](MatterTlvWriter& w) {
                              std::uint8_t tag = 0;
                              for (std::uint64_t f : fields)
                                  (void)w.put_unsigned(matter_tlv_context(tag++), f);
                          }));
        return matter_test_single_outcome(channel.sent.at(0).opcode, channel.sent.at(0).payload).status;
    }

    MatterTestRandomBytes random;
    MatterTestClock clock;
    MatterTestHost host;
    MatterAttributeStore store;
    MatterAccessControl access;
    MatterInteractionModel engine;
    // No effect callback, so effects fall back to identifying for kMatterIdentifyEffectSeconds.
    Identify identify{1, on_start, on_stop, IdentifyTypeEnum::kVisibleIndicator};
    MatterImSubject admin;
};

TEST_F(MatterIdentifyTest, IdentifyCommandRunsForItsTimeThenStops) {
    std::uint64_t type = 0;
    ASSERT_EQ(store.get_unsigned({1, ids::kCluster, ids::kAttributeIdentifyType}, type),
              MatterImStatusSuccess);
    // The value bind_all stored from kVisibleIndicator.
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(invoke(ids::kCommandIdentify, {3}), MatterImStatusSuccess);
    EXPECT_EQ(g_calls, std::vector<std::string>{"start 1"});
    // The ticks at 1000 and 2000 ms have run, leaving 1 second.
    clock.run_for(2999);
    EXPECT_EQ(g_calls.size(), 1u);
    std::uint64_t remaining = 0;
    ASSERT_EQ(store.get_unsigned({1, ids::kCluster, ids::kAttributeIdentifyTime}, remaining),
              MatterImStatusSuccess);
    EXPECT_EQ(remaining, 1u);
    // The tick at 3000 ms reaches 0, and the stop callback runs.
    clock.run_for(1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start 1", "stop 1"}));
}

TEST_F(MatterIdentifyTest, EffectsIdentifyBrieflyAndStopEffectEndsIt) {
    EXPECT_EQ(invoke(ids::kCommandTriggerEffect, {0x00, 0}), MatterImStatusSuccess);
    EXPECT_EQ(g_calls, std::vector<std::string>{"start 1"});
    // This effect id ends identifying, so stop follows at once.
    EXPECT_EQ(invoke(ids::kCommandTriggerEffect, {0xFF, 0}), MatterImStatusSuccess);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start 1", "stop 1"}));
    // An effect id outside the accepted ones is a constraint error.
    EXPECT_EQ(invoke(ids::kCommandTriggerEffect, {0x07, 0}), MatterImStatusConstraintError);
    // A write of IdentifyTime starts it as well.
    MatterTestChannel channel(admin);
    // A write of 1 second starts identifying through the store, like the command does.
    engine.on_message(
        channel, MatterImOpcodeWriteRequest,
        matter_test_write_request({1, ids::kCluster, ids::kAttributeIdentifyTime}, [](MatterTlvWriter& w) {
            (void)w.put_unsigned(matter_tlv_context(2), 1);
        }));
    EXPECT_EQ(g_calls.back(), "start 1");
    // One tick brings it to 0.
    clock.run_for(1000);
    EXPECT_EQ(g_calls.back(), "stop 1");
}

}  // namespace
