// The motor-control PWM block (MCPWM): four channels with 16-bit time periods and
// duty registers, whose high-side outputs 0H, 2H and 3H reach the RGB LED on HP 7, 11
// and 15 when those pins carry the PWM function. The world reads the LED's colour.
#pragma once

#include <cstdint>

constexpr std::uint8_t kSocPwmChannelCount = 4;
// The mux function that puts a channel's high-side output on its pin.
constexpr std::uint8_t kSocPwmPinFunction = 10;
// PWM_TIME_PRD_COMMON_REG bit 0: every channel runs from channel 0's time base.
constexpr std::uint32_t kSocPwmUseTimerZeroOnly = 1;
// Time-period control bit 0: the counter resets from the register (PWM_TIME_PRD_CNTR_RST_FRM_REG).
constexpr std::uint32_t kSocPwmCounterResetFromRegister = 1;

// ---------------------------------------------------------------------------------
// Firmware side: the registers the driver writes itself. A channel above 3 stops the chip.

std::uint32_t soc_pwm_duty_register(std::uint8_t channel);
void soc_pwm_set_duty_register(std::uint8_t channel, std::uint32_t value);
std::uint32_t soc_pwm_time_period_control(std::uint8_t channel);
void soc_pwm_set_time_period_control(std::uint8_t channel, std::uint32_t value);
std::uint32_t soc_pwm_time_period_common();
void soc_pwm_set_time_period_common(std::uint32_t value);
// PWM_DUTYCYCLE_CTRL_SET_REG / _RESET_REG: immediate duty update enables, one bit per channel.
void soc_pwm_duty_update_set(std::uint32_t bits);
void soc_pwm_duty_update_reset(std::uint32_t bits);
std::uint32_t soc_pwm_duty_update_enabled();

// The vendor's peripheral driver calls, with the block as their first argument.
struct SocPwmBlock;
SocPwmBlock* soc_pwm_block();
void mcpwm_set_output_polarity(SocPwmBlock* pwm, bool polarity_low_side, bool polarity_high_side);
void mcpwm_period_control_config(SocPwmBlock* pwm, std::uint32_t post_scale, std::uint32_t pre_scale,
                                 std::uint8_t channel);
void mcpwm_set_time_period(SocPwmBlock* pwm, std::uint8_t channel, std::uint16_t period,
                           std::uint16_t initial);
void mcpwm_set_output_mode(SocPwmBlock* pwm, bool mode, std::uint8_t channel);
void mcpwm_set_base_timer_mode(SocPwmBlock* pwm, std::uint8_t mode, std::uint8_t channel);
void mcpwm_start(SocPwmBlock* pwm, std::uint8_t channel);
void mcpwm_stop(SocPwmBlock* pwm, std::uint8_t channel);
void mcpwm_counter_reset(SocPwmBlock* pwm, std::uint8_t channel);

// ---------------------------------------------------------------------------------
// World side.

// Each colour's share of time lit, 0 (dark) to 1 (always on): the duty over the period
// of the channel's time base while it runs and its pin carries the PWM output.
struct SocPwmLedColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

SocPwmLedColor soc_pwm_world_led();
// The same colour in 8 bits per component, rounded.
void soc_pwm_world_led_rgb8(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue);
bool soc_pwm_world_channel_running(std::uint8_t channel);
