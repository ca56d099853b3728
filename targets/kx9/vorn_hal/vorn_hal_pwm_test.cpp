/*
 * Checks the RGB LED PWM driver on the simulated chip: init leaves every LED channel stopped and
 * the red pin unrouted, 16-bit duties scale onto the 60000-count period while a duty register's
 * upper half is left alone, duties survive a stop and start, and a channel above 3 halts the chip.
 * Each test boots a fresh VornTestChip, runs its steps on the chip and reads registers or the
 * modelled LED afterwards.
 */
#include "vorn_hal_pwm.h"

#include <gtest/gtest.h>

#include "core/vorn_test_support.h"
#include "soc/soc_gpio.h"
#include "soc/soc_pwm.h"

namespace {

constexpr std::uint32_t kPeriod = 60000;  // 180 MHz / 3 kHz

TEST(VornHalPwm, InitLeavesTheLedDarkWithEveryChannelOnTimerZero) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        vorn_hal_pwm_init();
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(soc_pwm_time_period_common() & kSocPwmUseTimerZeroOnly, kSocPwmUseTimerZeroOnly);
    EXPECT_EQ(soc_pwm_duty_update_enabled() & 1u, 0u);
    for (std::uint8_t channel : {0, 2, 3}) {
        EXPECT_EQ(soc_pwm_duty_register(channel) & 0xFFFF, 0u);
        EXPECT_FALSE(soc_pwm_world_channel_running(channel));
    }
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainHp, 7), 0);
}

TEST(VornHalPwm, DutiesScaleToThePeriodAndSurviveStopAndStart) {
    VornTestChip chip;
    bool done = false;
    std::uint32_t full_red = 0, zero_green = 0;
    SocPwmLedColor while_stopped;
    chip.boot([&] {
        vorn_hal_pwm_init();
        soc_pwm_set_duty_register(2, 0xABCD0000);  // upper half: not the duty's
        vorn_hal_pwm_set_rgb(65535, 0, 0);
        full_red = soc_pwm_duty_register(0);
        zero_green = soc_pwm_duty_register(2);
        vorn_hal_pwm_start();
        vorn_hal_pwm_set_rgb(65535, 32768, 0);
        vorn_hal_pwm_stop();
        while_stopped = soc_pwm_world_led();
        vorn_hal_pwm_start();
        done = true;
    });
    chip.run_until(done);
    // A full duty of 65535 lands at 59999 counts, one short of the period; the 32768 green set
    // later lands at exactly 30000.
    EXPECT_EQ(full_red, kPeriod - 1);
    EXPECT_EQ(zero_green, 0xABCD0000u);
    EXPECT_EQ(while_stopped.red + while_stopped.green + while_stopped.blue, 0.0);
    std::uint8_t r, g, b;
    soc_pwm_world_led_rgb8(&r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 0);
    // Channel 2's preset upper half survived both set_rgb calls, and only its low half took the
    // 30000-count green duty.
    EXPECT_EQ(soc_pwm_duty_register(2), 0xABCD0000u | kPeriod / 2);
    const SocPwmLed led = soc_pwm_world_led_outputs();
    for (const SocPwmLedOutput& colour : {led.red, led.green, led.blue}) {
        EXPECT_EQ(colour.drive, SocPwmLedDriveSwitching);
        EXPECT_EQ(colour.frequency_hz, 3000.0);
    }
}

TEST(VornHalPwm, AChannelAboveThreeStopsTheChip) {
    VornTestChip chip;
    chip.boot([] { vorn_hal_pwm_channel_config(4); });
    chip.expect_halt("Fatal Error");
}

}  // namespace
