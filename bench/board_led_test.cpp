// The console's "led" and the LED trace against PWM set-ups made register by register:
// a wrong frequency, a flickering one and a dark LED each say what is wrong.
#include "board_led.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"

namespace {

void idle_forever() {
    engine_advance(kSimTimeNever);
}

constexpr std::uint16_t kPeriod = kSocCoreClockHz / 3000;
constexpr std::uint8_t kLedChannels[] = {0, 2, 3};
constexpr std::uint8_t kLedPins[] = {7, 11, 15};

struct LedSetup {
    bool configured = true;
    std::uint32_t pre_scale = 0;
    bool release_counters = true;
    std::uint8_t green_pin_function = kSocPwmPinFunction;
};

// Red fully on, green at half, blue off, every channel on channel 0's time base.
void start_led(const LedSetup& setup) {
    SocPwmBlock* pwm = soc_pwm_block();
    mcpwm_set_output_polarity(pwm, true, true);
    soc_pwm_set_time_period_common(kSocPwmUseTimerZeroOnly);
    const std::uint16_t duties[] = {kPeriod, kPeriod / 2, 0};
    // Duties written while the counters are held in reset are in use from the start.
    for (int i = 0; i < 3; i++) {
        const std::uint8_t channel = kLedChannels[i];
        mcpwm_set_time_period(pwm, channel, kPeriod, 0);
        mcpwm_period_control_config(pwm, 0, setup.pre_scale, channel);
        mcpwm_counter_reset(pwm, channel);
        soc_pwm_set_duty_register(channel, duties[i]);
    }
    for (int i = 0; i < 3; i++) {
        const std::uint8_t channel = kLedChannels[i];
        if (setup.release_counters)
            soc_pwm_set_time_period_control(
                channel, soc_pwm_time_period_control(channel) & ~kSocPwmCounterResetFromRegister);
        mcpwm_start(pwm, channel);
        const std::uint8_t function = kLedPins[i] == 11 ? setup.green_pin_function : kSocPwmPinFunction;
        soc_gpio_set_mode(SocGpioDomainHp, kLedPins[i], function, function != kSocPwmPinFunction);
    }
}

struct ShowCase {
    const char* name;
    LedSetup setup;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ShowCase& c) {
    return os << c.name;
}

class BoardLedShow : public ::testing::TestWithParam<ShowCase> {};

// At the start of a period, so a flickering LED shows every colour with a duty lit.
TEST_P(BoardLedShow, SaysHowThePwmDrivesTheLed) {
    engine_power_on(idle_forever);
    if (GetParam().setup.configured) start_led(GetParam().setup);
    EXPECT_EQ(board_led_show(false), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, BoardLedShow,
    ::testing::Values(ShowCase{"PowerOn", {.configured = false}, "LED rgb(0, 0, 0) #000000, PWM stopped"},
                      ShowCase{"Correct", {}, "LED rgb(255, 128, 0) #FF8000, PWM 3000 Hz"},
                      ShowCase{"HalfTheFrequency",
                               {.pre_scale = 1},
                               "LED rgb(255, 128, 0) #FF8000, PWM 1500 Hz (the board's LED wants 3000 Hz)"},
                      ShowCase{"Flickering",
                               {.pre_scale = 6},
                               "LED rgb(255, 255, 0) #FFFF00, PWM 46.875 Hz flickers (below 100 Hz)"},
                      ShowCase{"CountersHeldInReset",
                               {.release_counters = false},
                               "LED rgb(0, 0, 0) #000000, PWM counter held in reset"},
                      ShowCase{
                          "GreenPadNotMuxed",
                          {.green_pin_function = 0},
                          "LED rgb(255, 0, 0) #FF0000, PWM red 3000 Hz; green pin not on PWM; blue 3000 Hz"}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

// A flickering PWM shows in the trace as the colour switching every few milliseconds.
TEST(BoardLedTrace, RecordsTheColourSeenAndThePwm) {
    engine_power_on(idle_forever);
    const std::string path = ::testing::TempDir() + "board_led_trace.csv";
    ASSERT_EQ(board_led_start_trace(path), "");
    engine_schedule_at(sim_ms(10), [] { start_led({.pre_scale = 6}); });  // 46.875 Hz
    ASSERT_EQ(engine_run_for(sim_ms(100)), EngineRunResult::LimitReached);

    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::remove(path.c_str());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time_s,red,green,blue,pwm");
    EXPECT_EQ(lines[1], "0.000000,0,0,0,stopped");
    EXPECT_EQ(lines[2], "0.010000,255,255,0,46.875 Hz flickers (below 100 Hz)");
    // Green is lit for the first half of each 21.3 ms period: on at 10, 31.3, 52.7, 74 and
    // 95.3 ms and off in between, each change seen within the trace's millisecond.
    const std::vector<std::string> changes(lines.begin() + 2, lines.end());
    ASSERT_EQ(changes.size(), 9u) << lines.size();
    for (std::size_t i = 0; i < changes.size(); i++) {
        const std::string colour = i % 2 == 0 ? ",255,255,0," : ",255,0,0,";
        EXPECT_NE(changes[i].find(colour), std::string::npos) << changes[i];
    }
    EXPECT_EQ(changes[1].substr(0, 5), "0.021");
    EXPECT_EQ(changes[8].substr(0, 5), "0.096");
}

}  // namespace
