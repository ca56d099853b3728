/*
 * Drives the RGB LED from three PWM channels (0, 2 and 3) at 3 kHz. init sets the output polarity,
 * gives each channel a period derived from the core clock and zero duty, sets period control, then
 * toggles channel 0's immediate duty-update bit. start clears each counter's reset-from-register
 * bit, starts the channels, then muxes the LED pins to PWM; stop turns the pins back to inputs
 * before stopping and resetting the counters. set_rgb scales each 16-bit duty to the period.
 */
#include "vorn_hal_pwm.h"

#include "core/check.h"
#include "soc/soc_clock.h"
#include "soc/soc_pwm.h"
#include "vorn_hal_resources.h"

namespace {

constexpr std::uint32_t kVornHalPwmFrequencyHz = 3000;
constexpr std::uint8_t kVornHalPwmChannelRed = 0;
constexpr std::uint8_t kVornHalPwmChannelGreen = 2;
constexpr std::uint8_t kVornHalPwmChannelBlue = 3;
constexpr std::uint8_t kVornHalPwmLedChannels[] = {kVornHalPwmChannelRed, kVornHalPwmChannelGreen,
                                                   kVornHalPwmChannelBlue};
constexpr std::uint32_t kVornHalPwmDutyMask = 0xFFFF;
// IMDT_DUTYCYCLE_UPDATE_EN of the first channel.
constexpr std::uint32_t kVornHalPwmImmediateUpdateChannel0 = 1;
constexpr int kVornHalPwmImmediateUpdateToggles = 3;

// The period register is 16 bits wide, which bounds the core clock below 196.6 MHz.
std::uint16_t vorn_hal_pwm_period(void) {
    // For example, a 180 MHz core clock gives 180000000 / 3000 = 60000 ticks per period.
    const std::uint32_t period = SystemCoreClock / kVornHalPwmFrequencyHz;
    vorn_check(period <= 0xFFFF);
    return static_cast<std::uint16_t>(period);
}

const GpioPin* const kVornHalPwmLedPins[] = {&gpio_pwm_red, &gpio_pwm_green, &gpio_pwm_blue};

void vorn_hal_pwm_set_duty(std::uint8_t channel, std::uint16_t duty) {
    // The 16-bit duty is a fraction of the period: with a 60000 period, 0x8000 gives 30000 and
    // 0xFFFF gives 59999; the product stays below 2^32.
    const std::uint32_t value = (std::uint32_t{duty} * vorn_hal_pwm_period()) >> 16;
    // Only the low 16 bits hold the duty; the upper bits of the register are kept.
    const std::uint32_t kept = soc_pwm_duty_register(channel) & ~kVornHalPwmDutyMask;
    soc_pwm_set_duty_register(channel, kept | value);
}

}  // namespace

void vorn_hal_pwm_channel_config(std::uint8_t channel) {
    // An out-of-range channel crashes with the fatal message.
    if (channel >= kSocPwmChannelCount) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    SocPwmBlock* pwm = soc_pwm_block();
    mcpwm_set_time_period(pwm, channel, vorn_hal_pwm_period(), 0);
    mcpwm_set_output_mode(pwm, false, channel);
    // Duty starts at zero until set_rgb writes one.
    soc_pwm_set_duty_register(channel, soc_pwm_duty_register(channel) & ~kVornHalPwmDutyMask);
    mcpwm_set_base_timer_mode(pwm, 0, channel);
    // ORed in, so other bits of the common period register stay as they were.
    soc_pwm_set_time_period_common(soc_pwm_time_period_common() | kSocPwmUseTimerZeroOnly);
}

// The block's clock runs from reset on this board.
void vorn_hal_pwm_init(void) {
    SocPwmBlock* pwm = soc_pwm_block();
    mcpwm_set_output_polarity(pwm, true, true);
    for (std::uint8_t channel : kVornHalPwmLedChannels) vorn_hal_pwm_channel_config(channel);
    // Period control is set only after all three channels are configured.
    for (std::uint8_t channel : kVornHalPwmLedChannels) mcpwm_period_control_config(pwm, 0, 0, channel);
    // Three times, channel 0's immediate duty-update bit is set and then reset.
    for (int i = 0; i < kVornHalPwmImmediateUpdateToggles; i++) {
        soc_pwm_duty_update_set(kVornHalPwmImmediateUpdateChannel0);
        soc_pwm_duty_update_reset(kVornHalPwmImmediateUpdateChannel0);
    }
}

void vorn_hal_pwm_start(void) {
    SocPwmBlock* pwm = soc_pwm_block();
    for (std::uint8_t channel : kVornHalPwmLedChannels) {
        // Clears kSocPwmCounterResetFromRegister on each channel before any channel starts.
        soc_pwm_set_time_period_control(
            channel, soc_pwm_time_period_control(channel) & ~kSocPwmCounterResetFromRegister);
    }
    for (std::uint8_t channel : kVornHalPwmLedChannels) mcpwm_start(pwm, channel);
    for (const GpioPin* pin : kVornHalPwmLedPins) {
        // GpioAltFn10PWM_0H shares function 10 with PWM_2H and PWM_3H, so one value serves all
        // three pins; they switch to PWM only after the counters run.
        vorn_hal_gpio_init_ex(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_0H);
    }
}

void vorn_hal_pwm_stop(void) {
    SocPwmBlock* pwm = soc_pwm_block();
    // Pins become inputs first, so the pads stop driving before the counters stop and reset.
    for (const GpioPin* pin : kVornHalPwmLedPins) vorn_hal_gpio_init_simple(pin, GpioModeInput);
    for (std::uint8_t channel : kVornHalPwmLedChannels) mcpwm_stop(pwm, channel);
    for (std::uint8_t channel : kVornHalPwmLedChannels) mcpwm_counter_reset(pwm, channel);
}

void vorn_hal_pwm_set_rgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    // Each call recomputes the period from the current core clock.
    vorn_hal_pwm_set_duty(kVornHalPwmChannelRed, red);
    vorn_hal_pwm_set_duty(kVornHalPwmChannelGreen, green);
    vorn_hal_pwm_set_duty(kVornHalPwmChannelBlue, blue);
}
