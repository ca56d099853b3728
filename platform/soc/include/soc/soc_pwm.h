// The motor-control PWM block (MCPWM): four channels, each with a 16-bit time base
// (pre-scaler, period, counter) and a duty register; the high-side output of a channel
// is active while its time base's counter is below the duty. Outputs 0H, 2H and 3H
// reach the RGB LED on HP 7, 11 and 15 when those pins carry the PWM function.
//
// Period and duty writes are buffered: the time base takes them at its next period
// boundary (a duty at once while its channel's immediate-update bit is set), and at
// once while its counter is held in reset. A stopped or reset time base drives its
// outputs to their inactive level. The world reads the LED: each colour's duty, its
// PWM frequency and what a person sees.
#pragma once

#include <cstdint>

constexpr std::uint8_t kSocPwmChannelCount = 4;
// The mux function that puts a channel's high-side output on its pin.
constexpr std::uint8_t kSocPwmPinFunction = 10;
// PWM_TIME_PRD_COMMON_REG bit 0: every channel runs from channel 0's time base.
constexpr std::uint32_t kSocPwmUseTimerZeroOnly = 1;

// A channel's time-period control register. Bit 0 holds the counter in reset
// (PWM_TIME_PRD_CNTR_RST_FRM_REG); the counter-reset call sets it and it stays set
// until the firmware clears it. The field positions beyond bit 0 are chosen.
constexpr std::uint32_t kSocPwmCounterResetFromRegister = 1;
constexpr unsigned kSocPwmTimerModeShift = 4;  // 2 bits, SocPwmTimerMode
constexpr std::uint32_t kSocPwmTimerModeMask = 0x3u << kSocPwmTimerModeShift;
constexpr unsigned kSocPwmPreScaleShift = 8;  // 3 bits: the counter advances every 2^n clocks
constexpr std::uint32_t kSocPwmPreScaleMask = 0x7u << kSocPwmPreScaleShift;
constexpr unsigned kSocPwmPostScaleShift = 12;  // 4 bits: a period event every n + 1 periods
constexpr std::uint32_t kSocPwmPostScaleMask = 0xFu << kSocPwmPostScaleShift;

enum SocPwmTimerMode : std::uint8_t {
    SocPwmTimerModeFreeRunning = 0,         // counts up to the period, wraps to 0
    SocPwmTimerModeSingleEvent = 1,         // one period, then the time base stops
    SocPwmTimerModeUpDown = 2,              // up to the period and back: half the frequency
    SocPwmTimerModeUpDownDoubleUpdate = 3,  // the same, buffered values also load at the top
};

// ---------------------------------------------------------------------------------
// Firmware side: the registers the driver writes itself. A channel above 3 stops the chip.

// PWM_DUTYCYCLE_REG_WR_VALUE: the duty in the low 16 bits, in counter ticks. Reads
// return what was written; the time base compares with the value it last took.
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
// Polarity 1 is active high. Chosen: both reset to 0 (active low).
void mcpwm_set_output_polarity(SocPwmBlock* pwm, bool polarity_low_side, bool polarity_high_side);
// The pre-scale and post-scale fields of the channel's time-period control register.
void mcpwm_period_control_config(SocPwmBlock* pwm, std::uint32_t post_scale, std::uint32_t pre_scale,
                                 std::uint8_t channel);
// Buffers the period and loads the counter with `initial`.
void mcpwm_set_time_period(SocPwmBlock* pwm, std::uint8_t channel, std::uint16_t period,
                           std::uint16_t initial);
// Independent (0) or complementary (1): only the low side differs, which the board leaves open.
void mcpwm_set_output_mode(SocPwmBlock* pwm, bool mode, std::uint8_t channel);
// The timer-mode field of the channel's time-period control register (SocPwmTimerMode).
void mcpwm_set_base_timer_mode(SocPwmBlock* pwm, std::uint8_t mode, std::uint8_t channel);
void mcpwm_start(SocPwmBlock* pwm, std::uint8_t channel);
void mcpwm_stop(SocPwmBlock* pwm, std::uint8_t channel);
// Sets the counter-reset bit: the counter goes to 0 and stays there until it is cleared.
void mcpwm_counter_reset(SocPwmBlock* pwm, std::uint8_t channel);

// ---------------------------------------------------------------------------------
// World side (bench and tests; host context).

// Chosen: below this frequency a person sees the LED blink instead of a steady, dimmer
// colour, so the colour seen is the output's level at that instant.
constexpr double kSocPwmFlickerFusionHz = 100.0;

// Why a colour's output does or does not switch, first cause first.
enum SocPwmLedDrive : std::uint8_t {
    SocPwmLedDriveSwitching = 0,    // the pin carries the waveform of a counting time base
    SocPwmLedDriveStopped = 1,      // its time base is not started
    SocPwmLedDriveHeldInReset = 2,  // its time base's counter is held in reset
    SocPwmLedDriveNoPeriod = 3,     // its time base's period is 0: the counter never leaves 0
    SocPwmLedDrivePinNotMuxed = 4,  // the time base counts, but the pin does not carry the PWM
};

struct SocPwmLedOutput {
    SocPwmLedDrive drive = SocPwmLedDriveStopped;
    // The share of time the colour is lit, 0 (dark) to 1 (always on).
    double duty = 0;
    // The PWM frequency while the time base counts and the pin carries it, else 0.
    double frequency_hz = 0;
    // Whether the colour is lit at this instant.
    bool lit_now = false;
    // What a person sees, 0 to 1: the duty, or the level now while it flickers.
    double seen = 0;
};

struct SocPwmLed {
    SocPwmLedOutput red;
    SocPwmLedOutput green;
    SocPwmLedOutput blue;
};

SocPwmLed soc_pwm_world_led_outputs();

// What a person sees of each colour, 0 (dark) to 1 (fully lit).
struct SocPwmLedColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

SocPwmLedColor soc_pwm_world_led();
// The same colour in 8 bits per component, rounded.
void soc_pwm_world_led_rgb8(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue);
// Whether the channel's own time base is started (a single event ends by itself).
bool soc_pwm_world_channel_running(std::uint8_t channel);
