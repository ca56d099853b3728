// Session parameters as both handshakes carry them.
#include "matter/matter_secure_channel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MatterSessionParameters, EveryMemberSurvivesAndLaterMembersAreSkipped) {
    MatterSessionParameters sent;
    sent.has_idle_interval = sent.has_active_interval = sent.has_active_threshold = true;
    sent.has_data_model_revision = sent.has_interaction_model_revision = true;
    sent.has_specification_version = sent.has_max_paths_per_invoke = true;
    sent.idle_interval_ms = 500;
    sent.active_interval_ms = 300;
    sent.active_threshold_ms = 4000;
    sent.data_model_revision = 17;
    sent.interaction_model_revision = 11;
    sent.specification_version = 0x01030000;
    sent.max_paths_per_invoke = 1;

    // The parameters are written under context tag 5 inside an anonymous outer structure, as a
    // handshake message nests them, so the read is tested one level deep.
    std::vector<std::uint8_t> buffer(100);
    MatterTlvWriter writer(buffer);
    writer.start_structure(matter_tlv_anonymous());
    ASSERT_EQ(matter_session_parameters_write(writer, matter_tlv_context(5), sent), MatterErrorOk);
    writer.end_container();
    ASSERT_EQ(writer.finalize(), MatterErrorOk);
    // A later revision's members (supported transports, TCP message size) appended by hand.
    std::vector<std::uint8_t> encoded(buffer.begin(), buffer.begin() + static_cast<long>(writer.length()));
    // The bytes are inserted two bytes before the end, ahead of the end-of-container markers from
    // the two end_container calls, so the added members land inside the session-parameter
    // structure and the reader has to skip them.
    encoded.insert(encoded.end() - 2, {0x24, 0x08, 0x01, 0x25, 0x09, 0x00, 0x10});

    MatterTlvReader reader(encoded);
    // The sequence next, enter, next leaves the reader on the inner structure, which
    // matter_session_parameters_read requires.
    ASSERT_EQ(reader.next(), MatterErrorOk);
    ASSERT_EQ(reader.enter_container(), MatterErrorOk);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    MatterSessionParameters received;
    ASSERT_EQ(matter_session_parameters_read(reader, received), MatterErrorOk);
    EXPECT_EQ(received.idle_interval_ms, 500u);
    EXPECT_EQ(received.active_interval_ms, 300u);
    EXPECT_EQ(received.active_threshold_ms, 4000u);
    EXPECT_EQ(received.data_model_revision, 17u);
    EXPECT_EQ(received.interaction_model_revision, 11u);
    EXPECT_EQ(received.specification_version, 0x01030000u);
    EXPECT_EQ(received.max_paths_per_invoke, 1u);
    EXPECT_TRUE(received.has_max_paths_per_invoke);
    // Getting only EndOfTlv here shows that the read left the inner structure cleanly, past the
    // appended members.
    EXPECT_EQ(reader.next(), MatterErrorEndOfTlv);

    // An empty parameter set must fall back to the default for every MRP field.
    const MatterMrpParameters mrp = matter_session_parameters_mrp(MatterSessionParameters{});
    EXPECT_EQ(mrp.idle_interval_ms, kMatterMrpDefaults.idle_interval_ms);
    EXPECT_EQ(mrp.active_threshold_ms, kMatterMrpDefaults.active_threshold_ms);
}

}  // namespace
