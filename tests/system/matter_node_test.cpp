// The Matter node in the whole firmware: start-up with the host's Initialization frame, the
// pairing codes for the test commissioning data, and the switch mirrored both ways.
#include <gtest/gtest.h>

#include "device_services.h"
#include "host_matter.h"
#include "matter_test_records.h"

namespace {

using namespace zoz::host;

class MatterNodeSystem : public ::testing::Test {
   protected:
    void start() { device.start({kHostMatterChannelId}, matter_test_commissioning_records()); }

    void send(const HostMatterFrame& frame) { device.send(kHostMatterChannelId, frame); }

    void initialize() {
        send(*host_matter_initialization(host_matter_test_certification_declaration(), 2, "rev B"));
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        auto it = device.received.find(kHostMatterChannelId);
        if (it == device.received.end()) return out;
        for (const auto& frame : it->second) {
            const auto event = host_matter_decode(frame);
            out.push_back(event ? host_matter_describe(*event) : "malformed");
        }
        return out;
    }

    void await_lines(std::size_t count) { device.await(kHostMatterChannelId, count); }

    DeviceServicesChip device;
};

TEST_F(MatterNodeSystem, AfterInitializationTheHostSeesSwitchFabricsAndReady) {
    start();
    initialize();
    await_lines(3);
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 0", "backend ready"}));
}

TEST_F(MatterNodeSystem, CommissionAnswersWithTheVectorsCodesHyphenated) {
    start();
    initialize();
    await_lines(3);
    send(host_matter_commission());
    await_lines(4);
    EXPECT_EQ(lines().back(), "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332");
    // Still commissionable on a second ask; the window is already open, the codes the same.
    send(host_matter_commission());
    await_lines(5);
    EXPECT_EQ(lines().back(), "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332");
}

TEST_F(MatterNodeSystem, HostSwitchComesBackThroughTheAttributeAndUnknownMeansOff) {
    start();
    initialize();
    await_lines(3);
    send(host_matter_switch(HostMatterSwitch::On));
    await_lines(4);
    EXPECT_EQ(lines().back(), "switch on");
    send(host_matter_switch(HostMatterSwitch::Unknown));
    await_lines(5);
    EXPECT_EQ(lines().back(), "switch off");
}

TEST_F(MatterNodeSystem, WithoutInitializationTheNodeNeverStarts) {
    start();
    device.run_until([&] { return device.log_has("MatterSrv", "Failed to start: 0x32"); }, sim_s(10));
    device.run_for(sim_s(2));
    EXPECT_TRUE(lines().empty());
    // 5000 ms after the channel opened, not before.
    const auto failed = device.chip.log_tick("Failed to start: 0x32");
    ASSERT_TRUE(failed);
    EXPECT_GE(*failed, 5000u);
}

}  // namespace
