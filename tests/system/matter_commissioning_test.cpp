// The Matter node commissioned over the simulated air by a controller on our own stack's
// pieces: PASE (a wrong passcode first), attestation, CSR, root and NOC, CASE,
// CommissioningComplete, then the switch toggled from the fabric and seen by the host.
#include <gtest/gtest.h>

#include "core/memmgr.h"
#include "matter_commissioning.h"

namespace {

using namespace zoz::host;

constexpr std::uint32_t kPasscode = kMatterTestPasscode;

class MatterCommissioningSystem : public MatterCommissioningFixture {
   protected:
    MatterTestCommissioner alice{0x99, 0x2906C908D115D362, 0x000000000001B669, 0x0000000012344321,
                                 "CACACACA00000001"};
};

TEST_F(MatterCommissioningSystem, ControllerCommissionsOverTheAirAndTogglesTheHostsSwitch) {
    std::size_t heap_low_water = 0;
    run([&] {
        ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
        // A second declaration is ignored: the attestation below still carries the first.
        host_send(kHostMatterChannelId,
                  *host_matter_initialization(std::vector<std::uint8_t>(64, 0x5A), 3, "rev C"));
        ASSERT_FALSE(alice.controller.pase(kPasscode + 1)) << "a wrong passcode must not open a session";
        ASSERT_NO_FATAL_FAILURE(commission(alice, 1));

        EXPECT_EQ(alice.controller.invoke(1, kMatterOnOff, 2).status, MatterImStatusSuccess);  // Toggle
        ASSERT_TRUE(wait_for([&] { return saw("switch on"); }, 1000));
        heap_low_water = memmgr_get_minimum_free_heap();

        // A factory reset from the host removes the fabric: the count goes back to 0.
        host_send(kHostMatterChannelId, host_matter_reset());
        ASSERT_TRUE(wait_for([&] { return lines().back() == "fabrics 0"; }, 1000));
        EXPECT_TRUE(wait_for([&] { return device.log_has("Matter", "Performing factory reset"); }, 1000));
    });
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 0", "backend ready", kMatterTestCodes,
                                                 "commissioning started", "commissioning complete",
                                                 "fabrics 1", "switch on", "fabrics 0"}));
    EXPECT_TRUE(device.log_has("MatterSrv", "PASE established"));
    EXPECT_TRUE(device.log_has("MatterSrv", "Commissioning complete"));
    const auto started = device.chip.log_tick("PASE established");
    const auto complete = device.chip.log_tick("Commissioning complete");
    ASSERT_TRUE(started && complete);
    std::printf(
        "commissioning from PASE to CommissioningComplete: %u ms of device time, heap low-water %zu bytes "
        "free\n",
        *complete - *started, heap_low_water);
}

TEST_F(MatterCommissioningSystem, AnExpiredFailSafeIsReportedAndTheWindowTakesTheNextCommissioner) {
    run([&] {
        ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
        ASSERT_TRUE(alice.controller.pase(kPasscode));
        // The commissioner goes silent; the fail-safe PASE armed runs out after 60 s.
        EXPECT_FALSE(wait_for([&] { return saw("commissioning failed"); }, 59000));
        EXPECT_TRUE(wait_for([&] { return saw("commissioning failed"); }, 2000));
        EXPECT_TRUE(alice.controller.pase(kPasscode)) << "the window is still open for the next one";
    });
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 0", "backend ready", kMatterTestCodes,
                                                 "commissioning started", "commissioning failed",
                                                 "commissioning started"}));
}

}  // namespace
