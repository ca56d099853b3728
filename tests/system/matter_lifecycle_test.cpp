// The Matter node's life with its fabrics, in virtual time: a power cycle keeps the fabric (the
// controller comes back over CASE), a second commissioner adds a fabric and one is removed, the
// host's Reset counts the fabrics down and leaves the chip commissionable with the same codes,
// and Identify from the fabric blinks the status lights.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lights_led_trace.h"
#include "matter_commissioning.h"

namespace {

using namespace zoz::host;

class MatterLifecycleSystem : public MatterCommissioningFixture {
   protected:
    // Test thread: RemoveFabric from `by`'s session; true when the device answered OK.
    bool remove_fabric(MatterTestCommissioner& by, std::uint64_t fabric_index) {
        MatterTestOutcome removed = by.controller.invoke(
            0, kMatterOperationalCredentials, 10,
            [&](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), fabric_index); });
        return removed.response_command == 8u && MatterFields(removed.fields).numbers[0] == 0u;
    }

    // Test thread: alice commissions the chip, then bob on a second fabric through the host's window.
    void commission_alice_then_bob() {
        ASSERT_NO_FATAL_FAILURE(bring_up({&alice, &bob}));
        ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
        ASSERT_NO_FATAL_FAILURE(open_commissioning_window());
        ASSERT_NO_FATAL_FAILURE(commission(bob, 2));
    }

    // A first power-on in a child process, as a chip powers on once per process: `body` runs on the
    // test thread, then `checks` after it; the flash it leaves comes back in `image`. A failure in
    // the child is a fatal failure here.
    void first_power_on(const std::string& image_name, const std::function<void()>& body,
                        const std::function<void()>& checks, std::vector<std::uint8_t>& image) {
        const std::string image_path = ::testing::TempDir() + image_name;
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            run(body);
            checks();
            const bool written = matter_test_write_file(image_path, matter_test_flash_image());
            std::_Exit(::testing::Test::HasFailure() || !written ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first power-on failed";
        image = matter_test_read_file(image_path);
        std::remove(image_path.c_str());
    }

    MatterTestCommissioner alice{0x99, 0x2906C908D115D362, 0x000000000001B669, 0x0000000012344321,
                                 "CACACACA00000001"};
    MatterTestCommissioner bob{0x9A, 0x00000000000B0B0B, 0x0000000000000B0B, 0x0000000000004242,
                               "CACACACA00000002"};
};

// The first power-on commissions, switches on and sets the start-up mode; the second starts from
// the flash it left.
TEST_F(MatterLifecycleSystem, APowerCycleKeepsTheFabricAndTheSwitchFollowsItsStartUpMode) {
    std::vector<std::uint8_t> image;
    first_power_on(
        "matter_power_cycle_flash.bin",
        [&] {
            ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
            ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
            EXPECT_EQ(alice.controller.invoke(1, kMatterOnOff, 1).status, MatterImStatusSuccess);  // On
            ASSERT_TRUE(wait_for([&] { return lines().back() == "switch on"; }, 1000));
            host_send(kHostMatterChannelId, host_matter_startup_mode(HostMatterStartupMode::Toggle));
            kernel_task_delay(1000);
        },
        [&] { EXPECT_TRUE(device.log_has("MatterSrv", "SwitchStartupMode frame")); }, image);
    if (HasFatalFailure()) return;

    run(
        [&] {
            ASSERT_NO_FATAL_FAILURE(bring_up({&alice}, false));
            ASSERT_TRUE(alice.case_session()) << "the fabric survived: CASE without commissioning again";
            EXPECT_EQ(alice.controller.invoke(1, kMatterOnOff, 2).status, MatterImStatusSuccess);  // Toggle
            ASSERT_TRUE(wait_for([&] { return lines().back() == "switch on"; }, 1000));
        },
        &image);
    // Start-up mode Toggle turned the stored "on" into "off"; CASE is no commissioning.
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 1", "backend ready", "switch on"}));
    EXPECT_FALSE(device.log_has("MatterSrv", "PASE established"));
}

TEST_F(MatterLifecycleSystem, ASecondFabricIsAddedThroughTheHostsWindowAndOneRemoved) {
    run([&] {
        ASSERT_NO_FATAL_FAILURE(commission_alice_then_bob());
        EXPECT_NE(alice.device_fabric_index, bob.device_fabric_index);

        ASSERT_TRUE(alice.case_session());
        ASSERT_TRUE(remove_fabric(alice, bob.device_fabric_index));
        ASSERT_TRUE(wait_for([&] { return lines().back() == "fabrics 1"; }, 1000));
        EXPECT_FALSE(bob.case_session()) << "the removed fabric no longer opens a session";
        ASSERT_TRUE(alice.case_session()) << "the other fabric stays";
        EXPECT_EQ(alice.controller.invoke(1, kMatterOnOff, 2).status, MatterImStatusSuccess);
        EXPECT_TRUE(wait_for([&] { return lines().back() == "switch on"; }, 1000));
    });
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"switch off", "fabrics 0", "backend ready", kMatterTestCodes,
                                        "commissioning started", "commissioning complete", "fabrics 1",
                                        kMatterTestCodes, "commissioning started", "commissioning complete",
                                        "fabrics 2", "fabrics 1", "switch on"}));
}

TEST_F(MatterLifecycleSystem, ResetCountsTheFabricsDownAndTheChipCommissionsAgainWithTheSameCodes) {
    run([&] {
        ASSERT_NO_FATAL_FAILURE(commission_alice_then_bob());

        host_send(kHostMatterChannelId, host_matter_reset());
        ASSERT_TRUE(wait_for([&] { return lines().back() == "fabrics 0"; }, 1000));
        ASSERT_TRUE(wait_for([&] { return device.log_has("Matter", "Performing factory reset"); }, 1000));
        EXPECT_FALSE(alice.case_session());
        EXPECT_FALSE(bob.case_session());

        ASSERT_NO_FATAL_FAILURE(open_commissioning_window());
        ASSERT_NO_FATAL_FAILURE(commission(bob, 1));
        EXPECT_TRUE(bob.case_session());
    });
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"switch off", "fabrics 0", "backend ready", kMatterTestCodes,
                                        "commissioning started", "commissioning complete", "fabrics 1",
                                        kMatterTestCodes, "commissioning started", "commissioning complete",
                                        "fabrics 2", "fabrics 1", "fabrics 0", kMatterTestCodes,
                                        "commissioning started", "commissioning complete", "fabrics 1"}));
}

// What Reset erased stays erased: the next power-on has no fabric and commissions afresh.
TEST_F(MatterLifecycleSystem, AfterResetAPowerCycleFindsNoFabricAndCommissionsAgain) {
    std::vector<std::uint8_t> image;
    first_power_on(
        "matter_reset_flash.bin",
        [&] {
            ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
            ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
            host_send(kHostMatterChannelId, host_matter_reset());
            ASSERT_TRUE(wait_for([&] { return device.log_has("Matter", "Performing factory reset"); }, 1000));
            kernel_task_delay(1000);
        },
        [&] { EXPECT_EQ(lines().back(), "fabrics 0"); }, image);
    if (HasFatalFailure()) return;

    run(
        [&] {
            ASSERT_NO_FATAL_FAILURE(bring_up({&alice, &bob}));
            EXPECT_FALSE(alice.case_session()) << "the erased fabric opens no session";
            ASSERT_NO_FATAL_FAILURE(commission(bob, 1));
        },
        &image);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"switch off", "fabrics 0", "backend ready", kMatterTestCodes,
                                        "commissioning started", "commissioning complete", "fabrics 1"}));
}

TEST_F(MatterLifecycleSystem, IdentifyFromTheFabricBlinksTheStatusLightsUntilItsTimeRunsOut) {
    constexpr LedColor kAmber{255, 170, 0}, kDark{0, 0, 0};
    std::vector<LedColor> during, after;
    run([&] {
        ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
        ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
        // Identify for 3 s.
        EXPECT_EQ(alice.controller
                      .invoke(1, kMatterIdentify, 0,
                              [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), 3u); })
                      .status,
                  MatterImStatusSuccess);
        for (int i = 0; i < 10; i++) {  // every 250 ms, a blink's half period apart
            kernel_task_delay(250);
            EngineHostScope host;
            during.push_back(led_now());
        }
        kernel_task_delay(1500);
        for (int i = 0; i < 8; i++) {
            kernel_task_delay(250);
            EngineHostScope host;
            after.push_back(led_now());
        }
    });
    EXPECT_NE(std::find(during.begin(), during.end(), kAmber), during.end())
        << "blinks in the identify colour";
    EXPECT_NE(std::find(during.begin(), during.end(), kDark), during.end()) << "and dark in between";
    EXPECT_EQ(after, std::vector<LedColor>(after.size(), kDark)) << "off once identifying ends";
}

}  // namespace
