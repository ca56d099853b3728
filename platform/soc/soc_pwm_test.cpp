#include "soc/soc_pwm.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"

namespace {

void idle_forever() {
    engine_advance(kSimTimeNever);
}

constexpr std::uint8_t kLedChannels[] = {0, 2, 3};
constexpr std::uint8_t kLedPins[] = {7, 11, 15};
constexpr std::uint16_t kPeriod = kSocCoreClockHz / 3000;  // 60000 ticks: 3 kHz

class SocPwmTest : public ::testing::Test {
   protected:
    void SetUp() override {
        engine_power_on(idle_forever);
        SocPwmBlock* pwm = soc_pwm_block();
        mcpwm_set_output_polarity(pwm, true, true);
        for (std::uint8_t channel : kLedChannels) {
            mcpwm_set_time_period(pwm, channel, kPeriod, 0);
            soc_pwm_set_duty_register(channel, soc_pwm_duty_register(channel) & 0xFFFF0000u);
            soc_pwm_set_time_period_common(soc_pwm_time_period_common() | kSocPwmUseTimerZeroOnly);
        }
    }

    static void set_rgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
        const std::uint16_t duties[] = {red, green, blue};
        for (int i = 0; i < 3; i++) {
            const std::uint32_t value = (std::uint32_t{duties[i]} * kPeriod) >> 16;
            soc_pwm_set_duty_register(kLedChannels[i],
                                      (soc_pwm_duty_register(kLedChannels[i]) & 0xFFFF0000u) | value);
        }
    }

    static void start() {
        for (std::uint8_t channel : kLedChannels) mcpwm_start(soc_pwm_block(), channel);
        for (std::uint8_t pin : kLedPins) {
            soc_gpio_set_pad(SocGpioDomainHp, pin, {true, SocGpioPullNone, 1, 0});
            soc_gpio_set_mode(SocGpioDomainHp, pin, kSocPwmPinFunction, false);
        }
    }

    static void stop() {
        for (std::uint8_t pin : kLedPins) soc_gpio_set_mode(SocGpioDomainHp, pin, 0, true);
        for (std::uint8_t channel : kLedChannels) {
            mcpwm_stop(soc_pwm_block(), channel);
            mcpwm_counter_reset(soc_pwm_block(), channel);
        }
    }
};

TEST_F(SocPwmTest, LedShowsTheDutySharesWhileStartedAndIsDarkWhileStopped) {
    set_rgb(65535, 32768, 0);  // may be written while stopped
    EXPECT_EQ(soc_pwm_duty_register(0) & 0xFFFF, kPeriod - 1u);
    SocPwmLedColor color = soc_pwm_world_led();
    EXPECT_EQ(color.red + color.green + color.blue, 0.0);

    start();
    color = soc_pwm_world_led();
    EXPECT_NEAR(color.red, 1.0, 1e-4);
    EXPECT_NEAR(color.green, 0.5, 1e-4);
    EXPECT_EQ(color.blue, 0.0);
    std::uint8_t r, g, b;
    soc_pwm_world_led_rgb8(&r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 0);

    stop();
    color = soc_pwm_world_led();
    EXPECT_EQ(color.red + color.green + color.blue, 0.0);

    start();  // the duties last written come back
    EXPECT_NEAR(soc_pwm_world_led().green, 0.5, 1e-4);
}

TEST_F(SocPwmTest, APinWithoutThePwmFunctionKeepsItsColourDark) {
    set_rgb(0, 0, 65535);
    start();
    soc_gpio_set_mode(SocGpioDomainHp, 15, 0, true);  // blue pin back to a plain input
    EXPECT_EQ(soc_pwm_world_led().blue, 0.0);
}

TEST_F(SocPwmTest, ChannelsFollowChannelZerosTimeBase) {
    set_rgb(0, 65535, 0);
    start();
    mcpwm_stop(soc_pwm_block(), 0);  // channel 2 runs, but its time base is channel 0's
    EXPECT_TRUE(soc_pwm_world_channel_running(2));
    EXPECT_EQ(soc_pwm_world_led().green, 0.0);
}

TEST_F(SocPwmTest, AChannelAboveThreeHaltsTheChip) {
    engine_schedule_after(0, [] { mcpwm_start(soc_pwm_block(), 4); });
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "soc: pwm has no channel 4");
}

}  // namespace
