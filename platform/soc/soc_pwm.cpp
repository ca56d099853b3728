#include "soc/soc_pwm.h"

#include <cstdio>

#include "engine/engine.h"
#include "soc/soc_gpio.h"

struct SocPwmBlock {
    struct Channel {
        std::uint16_t period = 0;
        std::uint16_t initial = 0;
        std::uint32_t duty = 0;
        std::uint32_t time_period_control = 0;
        std::uint32_t post_scale = 0;
        std::uint32_t pre_scale = 0;
        bool output_mode = false;
        std::uint8_t base_timer_mode = 0;
        bool running = false;
    };
    Channel channels[kSocPwmChannelCount];
    bool polarity_low_side = false;
    bool polarity_high_side = false;
    std::uint32_t time_period_common = 0;
    std::uint32_t duty_update_enabled = 0;
};

namespace {

// The board's LED: MCPWM channel and HP pin per colour.
struct SocPwmLedWire {
    std::uint8_t channel;
    std::uint8_t hp_pin;
};
constexpr SocPwmLedWire kSocPwmRed = {0, 7};
constexpr SocPwmLedWire kSocPwmGreen = {2, 11};
constexpr SocPwmLedWire kSocPwmBlue = {3, 15};

SocPwmBlock soc_pwm;

SocPwmBlock::Channel& soc_pwm_channel(std::uint8_t channel) {
    if (channel >= kSocPwmChannelCount) {
        char message[48];
        std::snprintf(message, sizeof message, "soc: pwm has no channel %u", channel);
        engine_halt(message);
    }
    return soc_pwm.channels[channel];
}

double soc_pwm_lit_fraction(const SocPwmLedWire& wire) {
    if (soc_gpio_world_function(SocGpioDomainHp, wire.hp_pin) != kSocPwmPinFunction ||
        !soc_gpio_world_is_output(SocGpioDomainHp, wire.hp_pin)) {
        return 0;
    }
    const SocPwmBlock::Channel& timer =
        soc_pwm.channels[(soc_pwm.time_period_common & kSocPwmUseTimerZeroOnly) != 0 ? 0 : wire.channel];
    if (!timer.running || timer.period == 0) return 0;
    const std::uint32_t duty = soc_pwm.channels[wire.channel].duty & 0xFFFF;
    double fraction = duty >= timer.period ? 1.0 : static_cast<double>(duty) / timer.period;
    if (!soc_pwm.polarity_high_side) fraction = 1.0 - fraction;
    return fraction;
}

std::uint8_t soc_pwm_rgb8(double fraction) {
    return static_cast<std::uint8_t>(fraction * 255.0 + 0.5);
}

}  // namespace

std::uint32_t soc_pwm_duty_register(std::uint8_t channel) {
    EngineHostScope host;
    return soc_pwm_channel(channel).duty;
}

void soc_pwm_set_duty_register(std::uint8_t channel, std::uint32_t value) {
    EngineHostScope host;
    soc_pwm_channel(channel).duty = value;
}

std::uint32_t soc_pwm_time_period_control(std::uint8_t channel) {
    EngineHostScope host;
    return soc_pwm_channel(channel).time_period_control;
}

void soc_pwm_set_time_period_control(std::uint8_t channel, std::uint32_t value) {
    EngineHostScope host;
    soc_pwm_channel(channel).time_period_control = value;
}

std::uint32_t soc_pwm_time_period_common() {
    EngineHostScope host;
    return soc_pwm.time_period_common;
}

void soc_pwm_set_time_period_common(std::uint32_t value) {
    EngineHostScope host;
    soc_pwm.time_period_common = value;
}

void soc_pwm_duty_update_set(std::uint32_t bits) {
    EngineHostScope host;
    soc_pwm.duty_update_enabled |= bits;
}

void soc_pwm_duty_update_reset(std::uint32_t bits) {
    EngineHostScope host;
    soc_pwm.duty_update_enabled &= ~bits;
}

std::uint32_t soc_pwm_duty_update_enabled() {
    EngineHostScope host;
    return soc_pwm.duty_update_enabled;
}

SocPwmBlock* soc_pwm_block() {
    return &soc_pwm;
}

void mcpwm_set_output_polarity(SocPwmBlock* pwm, bool polarity_low_side, bool polarity_high_side) {
    EngineHostScope host;
    pwm->polarity_low_side = polarity_low_side;
    pwm->polarity_high_side = polarity_high_side;
}

void mcpwm_period_control_config(SocPwmBlock* pwm, std::uint32_t post_scale, std::uint32_t pre_scale,
                                 std::uint8_t channel) {
    EngineHostScope host;
    SocPwmBlock::Channel& ch = soc_pwm_channel(channel);
    ch.post_scale = post_scale;
    ch.pre_scale = pre_scale;
}

void mcpwm_set_time_period(SocPwmBlock* pwm, std::uint8_t channel, std::uint16_t period,
                           std::uint16_t initial) {
    EngineHostScope host;
    SocPwmBlock::Channel& ch = soc_pwm_channel(channel);
    ch.period = period;
    ch.initial = initial;
}

void mcpwm_set_output_mode(SocPwmBlock* pwm, bool mode, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel).output_mode = mode;
}

void mcpwm_set_base_timer_mode(SocPwmBlock* pwm, std::uint8_t mode, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel).base_timer_mode = mode;
}

void mcpwm_start(SocPwmBlock* pwm, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel).running = true;
}

void mcpwm_stop(SocPwmBlock* pwm, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel).running = false;
}

void mcpwm_counter_reset(SocPwmBlock* pwm, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel);  // the counter itself is not modelled: only its duty share shows
}

SocPwmLedColor soc_pwm_world_led() {
    return {soc_pwm_lit_fraction(kSocPwmRed), soc_pwm_lit_fraction(kSocPwmGreen),
            soc_pwm_lit_fraction(kSocPwmBlue)};
}

void soc_pwm_world_led_rgb8(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
    const SocPwmLedColor color = soc_pwm_world_led();
    *red = soc_pwm_rgb8(color.red);
    *green = soc_pwm_rgb8(color.green);
    *blue = soc_pwm_rgb8(color.blue);
}

bool soc_pwm_world_channel_running(std::uint8_t channel) {
    return soc_pwm_channel(channel).running;
}
