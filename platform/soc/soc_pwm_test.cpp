#include "soc/soc_pwm.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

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
// One period of the 3 kHz time base: 1/3 ms.
constexpr SimTime period_boundary(unsigned n) {
    return sim_us(1000) * n / 3;
}

// The set-up of the LED's three channels as the firmware does it; each field is one
// step a wrong set-up can get wrong. Duties are raw register values.
struct PwmSetup {
    bool polarity_high = true;
    std::uint32_t pre_scale = 0;
    std::uint16_t period = kPeriod;
    std::uint8_t timer_mode = SocPwmTimerModeFreeRunning;
    bool clear_counter_reset = true;
    std::uint8_t pin_function = kSocPwmPinFunction;
    bool pin_output = true;
    std::uint16_t red_duty = kPeriod / 4;
};

class SocPwmTest : public ::testing::Test {
   protected:
    void SetUp() override { engine_power_on(idle_forever); }

    static void configure(const PwmSetup& setup) {
        SocPwmBlock* pwm = soc_pwm_block();
        mcpwm_set_output_polarity(pwm, setup.polarity_high, setup.polarity_high);
        for (std::uint8_t channel : kLedChannels) {
            mcpwm_set_time_period(pwm, channel, setup.period, 0);
            mcpwm_set_base_timer_mode(pwm, setup.timer_mode, channel);
            soc_pwm_set_time_period_common(soc_pwm_time_period_common() | kSocPwmUseTimerZeroOnly);
            mcpwm_period_control_config(pwm, 0, setup.pre_scale, channel);
        }
        soc_pwm_set_duty_register(0, setup.red_duty);
        // As a stop leaves the block: counters held in reset.
        for (std::uint8_t channel : kLedChannels) mcpwm_counter_reset(pwm, channel);
        start(setup);
    }

    static void start(const PwmSetup& setup = {}) {
        for (std::uint8_t channel : kLedChannels) {
            if (setup.clear_counter_reset)
                soc_pwm_set_time_period_control(
                    channel, soc_pwm_time_period_control(channel) & ~kSocPwmCounterResetFromRegister);
            mcpwm_start(soc_pwm_block(), channel);
        }
        for (std::uint8_t pin : kLedPins) {
            soc_gpio_set_pad(SocGpioDomainHp, pin, {true, SocGpioPullNone, 1, 0});
            soc_gpio_set_mode(SocGpioDomainHp, pin, setup.pin_function, !setup.pin_output);
        }
    }

    static void stop() {
        for (std::uint8_t pin : kLedPins) soc_gpio_set_mode(SocGpioDomainHp, pin, 0, true);
        for (std::uint8_t channel : kLedChannels) {
            mcpwm_stop(soc_pwm_block(), channel);
            mcpwm_counter_reset(soc_pwm_block(), channel);
        }
    }

    // As the firmware scales a 16-bit duty to the period.
    static void set_rgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
        const std::uint16_t duties[] = {red, green, blue};
        for (int i = 0; i < 3; i++) {
            const std::uint32_t value = (std::uint32_t{duties[i]} * kPeriod) >> 16;
            soc_pwm_set_duty_register(kLedChannels[i],
                                      (soc_pwm_duty_register(kLedChannels[i]) & 0xFFFF0000u) | value);
        }
    }

    static void run_until(SimTime time) {
        ASSERT_EQ(engine_run_for(time - engine_now()), EngineRunResult::LimitReached);
    }
};

struct SetupCase {
    const char* name;
    PwmSetup setup;
    SocPwmLedDrive drive;
    double frequency_hz;
    double red_seen;
};

std::ostream& operator<<(std::ostream& os, const SetupCase& c) {
    return os << c.name;
}

class SocPwmSetup : public SocPwmTest, public ::testing::WithParamInterface<SetupCase> {};

// Each wrong step shows what the LED on the board would show, 10 ms after the start.
TEST_P(SocPwmSetup, ShowsOnTheLed) {
    const SetupCase& c = GetParam();
    configure(c.setup);
    run_until(sim_ms(10));
    const SocPwmLedOutput red = soc_pwm_world_led_outputs().red;
    EXPECT_EQ(red.drive, c.drive);
    EXPECT_DOUBLE_EQ(red.frequency_hz, c.frequency_hz);
    EXPECT_NEAR(red.seen, c.red_seen, 1e-9);
    EXPECT_NEAR(soc_pwm_world_led().red, c.red_seen, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SocPwmSetup,
    ::testing::Values(
        SetupCase{"Correct", {}, SocPwmLedDriveSwitching, 3000, 0.25},
        SetupCase{"CounterLeftHeldInReset", {.clear_counter_reset = false}, SocPwmLedDriveHeldInReset, 0, 0},
        SetupCase{"PreScalerOneToSixteen", {.pre_scale = 4}, SocPwmLedDriveSwitching, 187.5, 0.25},
        SetupCase{"ZeroPeriod", {.period = 0}, SocPwmLedDriveNoPeriod, 0, 0},
        SetupCase{
            "PadLeftAPlainInput", {.pin_function = 0, .pin_output = false}, SocPwmLedDrivePinNotMuxed, 0, 0},
        SetupCase{"PadOnAnotherFunction", {.pin_function = 3}, SocPwmLedDrivePinNotMuxed, 0, 0},
        // A 16-bit duty written unscaled: everything above the period is fully on.
        SetupCase{"DutyBeyondThePeriod", {.red_duty = 0xFFFF}, SocPwmLedDriveSwitching, 3000, 1},
        SetupCase{"PolarityLeftActiveLow", {.polarity_high = false}, SocPwmLedDriveSwitching, 3000, 0.75},
        SetupCase{"UpDownTimer",
                  {.timer_mode = SocPwmTimerModeUpDown},
                  SocPwmLedDriveSwitching,
                  1500,
                  (2.0 * (kPeriod / 4) - 1) / (2.0 * kPeriod)},
        SetupCase{
            "SingleEventTimer", {.timer_mode = SocPwmTimerModeSingleEvent}, SocPwmLedDriveStopped, 0, 0}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// Below the flicker-fusion frequency a person sees the pulses, not a dimmer colour.
TEST_F(SocPwmTest, BelowFlickerFusionTheLedBlinks) {
    configure({.pre_scale = 6});  // 1:64, 46.875 Hz
    EXPECT_DOUBLE_EQ(soc_pwm_world_led_outputs().red.frequency_hz, 46.875);
    std::set<double> seen;
    for (SimTime t = sim_us(500); t < sim_ms(100); t += sim_ms(1)) {
        run_until(t);
        seen.insert(soc_pwm_world_led().red);
    }
    EXPECT_EQ(seen, (std::set<double>{0.0, 1.0}));
}

// New duties and periods take effect at the next period boundary, not mid-period.
TEST_F(SocPwmTest, UpdatesTakeEffectAtThePeriodBoundary) {
    configure({});
    run_until(period_boundary(3) + sim_us(100));
    soc_pwm_set_duty_register(0, kPeriod / 2);
    mcpwm_set_time_period(soc_pwm_block(), 0, kPeriod / 2, 0);
    EXPECT_EQ(soc_pwm_duty_register(0), kPeriod / 2u);  // the register reads back what was written
    EXPECT_EQ(soc_pwm_world_led().red, 0.25);
    EXPECT_DOUBLE_EQ(soc_pwm_world_led_outputs().red.frequency_hz, 3000);
    // The write restarted the counter at 0: the boundary comes a whole period later.
    const SimTime written = engine_now();
    run_until(written + sim_us(333));
    EXPECT_EQ(soc_pwm_world_led().red, 0.25);
    run_until(written + sim_us(334));
    // The new duty against the new period: always on.
    EXPECT_EQ(soc_pwm_world_led().red, 1.0);
    EXPECT_DOUBLE_EQ(soc_pwm_world_led_outputs().red.frequency_hz, 6000);

    // With the channel's immediate-update bit set, a duty applies at once.
    soc_pwm_duty_update_set(1);
    soc_pwm_set_duty_register(0, kPeriod / 8);
    EXPECT_EQ(soc_pwm_world_led().red, 0.25);
}

TEST_F(SocPwmTest, StoppedTheLedIsDarkAndStartBringsTheLastDutiesBack) {
    configure({});
    stop();
    set_rgb(65535, 32768, 0);  // may be written while stopped
    EXPECT_EQ(soc_pwm_duty_register(0) & 0xFFFF, kPeriod - 1u);
    SocPwmLedColor color = soc_pwm_world_led();
    EXPECT_EQ(color.red + color.green + color.blue, 0.0);
    EXPECT_EQ(soc_pwm_world_led_outputs().green.drive, SocPwmLedDriveStopped);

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
}

TEST_F(SocPwmTest, ChannelsFollowChannelZerosTimeBase) {
    configure({});
    set_rgb(0, 65535, 0);
    run_until(sim_ms(1));
    mcpwm_stop(soc_pwm_block(), 0);  // channel 2 runs, but its time base is channel 0's
    EXPECT_TRUE(soc_pwm_world_channel_running(2));
    const SocPwmLedOutput green = soc_pwm_world_led_outputs().green;
    EXPECT_EQ(green.drive, SocPwmLedDriveStopped);
    EXPECT_EQ(green.seen, 0.0);
}

// A day of counting between two looks costs no more than a millisecond's.
TEST_F(SocPwmTest, CounterKeepsItsPhaseOverLongRuns) {
    configure({});
    run_until(sim_s(86400) + period_boundary(1) / 8);  // an eighth into a period: below the duty
    EXPECT_TRUE(soc_pwm_world_led_outputs().red.lit_now);
    run_until(sim_s(86400) + period_boundary(1) / 2);
    EXPECT_FALSE(soc_pwm_world_led_outputs().red.lit_now);
}

TEST_F(SocPwmTest, AChannelAboveThreeHaltsTheChip) {
    engine_schedule_after(0, [] { mcpwm_start(soc_pwm_block(), 4); });
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "soc: pwm has no channel 4");
}

}  // namespace
