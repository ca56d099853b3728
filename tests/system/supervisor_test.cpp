// The supervisor in the whole firmware: its once-a-second signing check, the error count,
// the 10 s cool-down and the threshold crash, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_services.h"
#include "nwp/nwp_crypto_world.h"

namespace {

constexpr std::uint32_t kDeviceKeyId = 0x11;

class SupervisorSystem : public ::testing::Test {
   protected:
    std::size_t failures() const { return count("Health check failed: TlsCrypto"); }
    // The firmware's tick stamps of every line holding `text`.
    std::vector<std::uint32_t> ticks(const std::string& text) const {
        std::vector<std::uint32_t> out;
        const std::string& log = device.chip.log();
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            const std::size_t line = log.rfind('\n', at);
            out.push_back(
                static_cast<std::uint32_t>(std::stoul(log.substr(line == std::string::npos ? 0 : line + 1))));
        }
        return out;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = device.chip.log().find(text); at != std::string::npos;
             at = device.chip.log().find(text, at + 1))
            n++;
        return n;
    }
    // The signing fails from now on for `count` accelerator operations.
    void fail_signing(std::uint32_t count) {
        engine_post([count] { nwp_crypto_world_fail(count); });
    }

    DeviceServicesChip device;
};

TEST_F(SupervisorSystem, AChipWithoutTheTlsKeyIsHealthy) {
    // Other keys, but not the device key 0x11 of type ECDSA-256 private.
    device.start({}, {{VornHalCryptoKeyTypeEcdsaPriv256, 0x10, {}},
                      {VornHalCryptoKeyTypeEcdsaPub256, kDeviceKeyId, std::vector<std::uint8_t>(65, 4)}});
    device.run_for(sim_s(30));
    EXPECT_EQ(failures(), 0u);
}

TEST_F(SupervisorSystem, PermanentSigningFailureStopsTheChipOnTheEleventhPoll) {
    device.start({}, {{VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    device.run_for(sim_s(3));
    EXPECT_EQ(failures(), 0u);
    fail_signing(1000);
    EXPECT_EQ(device.chip.run_for(sim_s(20)), EngineRunResult::Halted) << device.chip.log();
    EXPECT_EQ(failures(), 11u);
    EXPECT_TRUE(device.chip.log_has("Error threshold exceeded"));
    // One failing poll a second: the eleventh comes 10 s after the first, and the crash with it.
    const auto failed = ticks("Health check failed");
    ASSERT_EQ(failed.size(), 11u);
    EXPECT_NEAR(static_cast<double>(failed[10] - failed[0]), 10000.0, 20.0);
}

TEST_F(SupervisorSystem, TheCountIsClearedAfterTenQuietSeconds) {
    device.start({}, {{VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    device.run_for(sim_ms(2500));
    fail_signing(5);
    device.run_until([&] { return device.log_has("Supervisor", "Resetting error count"); }, sim_s(20));
    EXPECT_EQ(failures(), 5u);
    const auto first = device.chip.log_tick("Health check failed");
    const auto reset = device.chip.log_tick("Resetting error count");
    ASSERT_TRUE(first && reset);
    // Ten seconds after the last of five failing polls.
    EXPECT_NEAR(static_cast<double>(*reset - *first), 14000.0, 20.0);
    fail_signing(8);
    device.run_for(sim_s(30));
    EXPECT_EQ(failures(), 13u);
    EXPECT_EQ(count("Resetting error count"), 2u);
}

TEST_F(SupervisorSystem, FailuresWithoutATenSecondGapAddUp) {
    device.start({}, {{VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    device.run_for(sim_ms(2500));
    fail_signing(6);
    device.run_for(sim_s(9));  // six failures, three good polls: no cool-down yet
    EXPECT_EQ(count("Resetting error count"), 0u);
    fail_signing(5);
    EXPECT_EQ(device.chip.run_for(sim_s(10)), EngineRunResult::Halted);
    EXPECT_EQ(failures(), 11u);
}

}  // namespace
