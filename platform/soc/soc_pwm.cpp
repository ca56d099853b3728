#include "soc/soc_pwm.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"

namespace {

// A channel's time base. The counter is kept as its position in the counting cycle
// (up and, in the up/down modes, back down), advanced lazily from the core clock.
struct SocPwmTimeBase {
    bool running = false;
    std::uint32_t control = 0;  // time-period control register
    std::uint16_t period = 0;   // the period the counter runs with
    std::uint16_t period_buffer = 0;
    bool period_pending = false;
    std::uint32_t phase = 0;   // position in the cycle at `anchor`
    std::uint64_t anchor = 0;  // core clock cycle up to which the counter is accounted for
};

}  // namespace

struct SocPwmBlock {
    struct Channel {
        SocPwmTimeBase time_base;
        std::uint32_t duty = 0;         // as written
        std::uint16_t duty_active = 0;  // what the compare uses
        bool duty_pending = false;
        bool output_mode = false;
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

// The 16-bit counter wraps past 0xFFFF when it starts beyond its period.
constexpr std::uint32_t kSocPwmCounterWrap = 0x10000;

SocPwmBlock soc_pwm;

SocPwmBlock::Channel& soc_pwm_channel(std::uint8_t channel) {
    if (channel >= kSocPwmChannelCount) engine_haltf("soc: pwm has no channel %u", channel);
    return soc_pwm.channels[channel];
}

// The block runs on the core clock: simulated nanoseconds to whole clock cycles.
std::uint64_t soc_pwm_cycles_now() {
    constexpr std::uint64_t kGcd = std::gcd(std::uint64_t{kSocCoreClockHz}, std::uint64_t{1000000000});
    constexpr std::uint64_t kNum = kSocCoreClockHz / kGcd;
    constexpr std::uint64_t kDen = 1000000000 / kGcd;
    const SimTime now = engine_now();
    return now / kDen * kNum + now % kDen * kNum / kDen;
}

bool soc_pwm_held_in_reset(const SocPwmTimeBase& tb) {
    return (tb.control & kSocPwmCounterResetFromRegister) != 0;
}

bool soc_pwm_counting(const SocPwmTimeBase& tb) {
    return tb.running && !soc_pwm_held_in_reset(tb);
}

SocPwmTimerMode soc_pwm_mode(const SocPwmTimeBase& tb) {
    return static_cast<SocPwmTimerMode>((tb.control & kSocPwmTimerModeMask) >> kSocPwmTimerModeShift);
}

bool soc_pwm_up_down(const SocPwmTimeBase& tb) {
    return soc_pwm_mode(tb) >= SocPwmTimerModeUpDown;
}

std::uint64_t soc_pwm_divider(const SocPwmTimeBase& tb) {
    return std::uint64_t{1} << ((tb.control & kSocPwmPreScaleMask) >> kSocPwmPreScaleShift);
}

// Counter ticks in one output period.
std::uint32_t soc_pwm_cycle_length(const SocPwmTimeBase& tb) {
    return soc_pwm_up_down(tb) ? 2u * tb.period : tb.period;
}

std::uint32_t soc_pwm_counter(const SocPwmTimeBase& tb) {
    return soc_pwm_up_down(tb) && tb.phase > tb.period ? 2u * tb.period - tb.phase : tb.phase;
}

// Ticks from the counter's position to the next point where buffered values load.
std::uint32_t soc_pwm_ticks_to_update(const SocPwmTimeBase& tb) {
    const std::uint32_t length = soc_pwm_cycle_length(tb);
    if (tb.phase >= length) return kSocPwmCounterWrap - tb.phase;
    if (soc_pwm_mode(tb) == SocPwmTimerModeUpDownDoubleUpdate && tb.phase < tb.period)
        return tb.period - tb.phase;
    return length - tb.phase;
}

std::uint8_t soc_pwm_time_base_of(std::uint8_t channel) {
    return (soc_pwm.time_period_common & kSocPwmUseTimerZeroOnly) != 0 ? 0 : channel;
}

bool soc_pwm_pending(std::uint8_t base) {
    if (soc_pwm.channels[base].time_base.period_pending) return true;
    for (std::uint8_t channel = 0; channel < kSocPwmChannelCount; channel++)
        if (soc_pwm_time_base_of(channel) == base && soc_pwm.channels[channel].duty_pending) return true;
    return false;
}

// The buffered period and duties of the channels on this time base become the ones in use.
void soc_pwm_load(std::uint8_t base) {
    SocPwmTimeBase& tb = soc_pwm.channels[base].time_base;
    if (tb.period_pending) tb.period = tb.period_buffer;
    tb.period_pending = false;
    for (std::uint8_t channel = 0; channel < kSocPwmChannelCount; channel++) {
        SocPwmBlock::Channel& c = soc_pwm.channels[channel];
        if (soc_pwm_time_base_of(channel) != base || !c.duty_pending) continue;
        c.duty_active = static_cast<std::uint16_t>(c.duty & 0xFFFF);
        c.duty_pending = false;
    }
}

// Brings the time base's counter to `now`, loading buffered values at every update point
// it passes.
void soc_pwm_advance(std::uint8_t base, std::uint64_t now) {
    SocPwmTimeBase& tb = soc_pwm.channels[base].time_base;
    if (!soc_pwm_counting(tb)) {
        // A counter held in reset sits at the period boundary: buffered values load at once.
        if (soc_pwm_held_in_reset(tb)) {
            tb.phase = 0;
            soc_pwm_load(base);
        }
        tb.anchor = now;
        return;
    }
    for (;;) {
        if (tb.period == 0) {
            // Every tick is a period boundary: the counter stays at 0.
            soc_pwm_load(base);
            tb.phase = 0;
            tb.anchor = now;
            if (tb.period == 0) return;
            continue;
        }
        const std::uint64_t divider = soc_pwm_divider(tb);
        const std::uint64_t ticks = (now - tb.anchor) / divider;
        const std::uint32_t to_update = soc_pwm_ticks_to_update(tb);
        if (ticks < to_update) {
            tb.phase += static_cast<std::uint32_t>(ticks);
            tb.anchor += ticks * divider;
            return;
        }
        tb.anchor += std::uint64_t{to_update} * divider;
        const std::uint32_t length = soc_pwm_cycle_length(tb);
        tb.phase = tb.phase >= length ? 0 : (tb.phase + to_update) % length;
        if (tb.phase == 0 && soc_pwm_mode(tb) == SocPwmTimerModeSingleEvent) {
            tb.running = false;
            soc_pwm_load(base);
            tb.anchor = now;
            return;
        }
        if (soc_pwm_pending(base)) {
            soc_pwm_load(base);
            // Loaded at the top (double update): the counter turns at the new period.
            if (tb.phase != 0) tb.phase = tb.period;
        } else {
            // Nothing to load: whole cycles pass unchanged.
            const std::uint64_t cycles = (now - tb.anchor) / divider / length;
            tb.anchor += cycles * length * divider;
        }
    }
}

void soc_pwm_catch_up() {
    const std::uint64_t now = soc_pwm_cycles_now();
    for (std::uint8_t base = 0; base < kSocPwmChannelCount; base++) soc_pwm_advance(base, now);
}

// A change of the time-period control register: counting resumes, or runs at a new
// rate, from now.
void soc_pwm_set_control(std::uint8_t channel, std::uint32_t value) {
    soc_pwm_catch_up();
    SocPwmTimeBase& tb = soc_pwm_channel(channel).time_base;
    tb.control = value;
    tb.anchor = soc_pwm_cycles_now();
    soc_pwm_catch_up();
}

// The share of an output period the channel's compare is active.
double soc_pwm_active_share(const SocPwmTimeBase& tb, std::uint16_t duty) {
    if (duty == 0) return 0;
    if (duty >= tb.period + (soc_pwm_up_down(tb) ? 1u : 0u)) return 1;
    // Up/down: the counter passes 0 and the top once, every value between twice.
    if (soc_pwm_up_down(tb)) return (2.0 * duty - 1) / (2.0 * tb.period);
    return static_cast<double>(duty) / tb.period;
}

SocPwmLedOutput soc_pwm_output(const SocPwmLedWire& wire) {
    const SocPwmTimeBase& tb = soc_pwm.channels[soc_pwm_time_base_of(wire.channel)].time_base;
    SocPwmLedOutput out;
    bool switching = false;
    if (!tb.running) {
        out.drive = SocPwmLedDriveStopped;
    } else if (soc_pwm_held_in_reset(tb)) {
        out.drive = SocPwmLedDriveHeldInReset;
    } else if (tb.period == 0) {
        out.drive = SocPwmLedDriveNoPeriod;
    } else {
        out.drive = SocPwmLedDriveSwitching;
        switching = true;
    }
    // Without a counting time base the compare stays inactive.
    double active_share = 0;
    bool active_now = false;
    if (switching) {
        const std::uint16_t duty = soc_pwm.channels[wire.channel].duty_active;
        active_share = soc_pwm_active_share(tb, duty);
        active_now = soc_pwm_counter(tb) < duty;
    }
    if (!soc_pwm.polarity_high_side) {
        active_share = 1 - active_share;
        active_now = !active_now;
    }
    const std::uint8_t function = soc_gpio_world_function(SocGpioDomainHp, wire.hp_pin);
    const bool output = soc_gpio_world_is_output(SocGpioDomainHp, wire.hp_pin);
    if (function == kSocPwmPinFunction && output) {
        out.duty = active_share;
        out.lit_now = active_now;
        if (switching)
            out.frequency_hz = static_cast<double>(kSocCoreClockHz) /
                               static_cast<double>(soc_pwm_divider(tb) * soc_pwm_cycle_length(tb));
    } else {
        // The LED follows the pin as a plain GPIO output; any other function leaves it dark.
        out.lit_now =
            function == kSocGpioFunctionGpio && output && soc_gpio_world_level(SocGpioDomainHp, wire.hp_pin);
        out.duty = out.lit_now ? 1 : 0;
        if (switching) out.drive = SocPwmLedDrivePinNotMuxed;
    }
    const bool flickers = out.frequency_hz > 0 && out.frequency_hz < kSocPwmFlickerFusionHz;
    out.seen = flickers ? (out.lit_now ? 1 : 0) : out.duty;
    return out;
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
    soc_pwm_catch_up();
    SocPwmBlock::Channel& c = soc_pwm_channel(channel);
    c.duty = value;
    if ((soc_pwm.duty_update_enabled & (1u << channel)) != 0) {
        c.duty_active = static_cast<std::uint16_t>(value & 0xFFFF);
        c.duty_pending = false;
    } else {
        c.duty_pending = true;
    }
    soc_pwm_catch_up();
}

std::uint32_t soc_pwm_time_period_control(std::uint8_t channel) {
    EngineHostScope host;
    return soc_pwm_channel(channel).time_base.control;
}

void soc_pwm_set_time_period_control(std::uint8_t channel, std::uint32_t value) {
    EngineHostScope host;
    soc_pwm_set_control(channel, value);
}

std::uint32_t soc_pwm_time_period_common() {
    EngineHostScope host;
    return soc_pwm.time_period_common;
}

void soc_pwm_set_time_period_common(std::uint32_t value) {
    EngineHostScope host;
    soc_pwm_catch_up();
    soc_pwm.time_period_common = value;
    soc_pwm_catch_up();
}

void soc_pwm_duty_update_set(std::uint32_t bits) {
    EngineHostScope host;
    soc_pwm_catch_up();
    soc_pwm.duty_update_enabled |= bits;
}

void soc_pwm_duty_update_reset(std::uint32_t bits) {
    EngineHostScope host;
    soc_pwm_catch_up();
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

void mcpwm_period_control_config(SocPwmBlock*, std::uint32_t post_scale, std::uint32_t pre_scale,
                                 std::uint8_t channel) {
    EngineHostScope host;
    const std::uint32_t control = soc_pwm_channel(channel).time_base.control;
    soc_pwm_set_control(channel, (control & ~(kSocPwmPreScaleMask | kSocPwmPostScaleMask)) |
                                     ((pre_scale << kSocPwmPreScaleShift) & kSocPwmPreScaleMask) |
                                     ((post_scale << kSocPwmPostScaleShift) & kSocPwmPostScaleMask));
}

void mcpwm_set_time_period(SocPwmBlock*, std::uint8_t channel, std::uint16_t period, std::uint16_t initial) {
    EngineHostScope host;
    soc_pwm_catch_up();
    SocPwmTimeBase& tb = soc_pwm_channel(channel).time_base;
    tb.period_buffer = period;
    tb.period_pending = true;
    // Up/down: a counter loaded beyond the period counts down from the top.
    tb.phase = soc_pwm_up_down(tb) ? std::min<std::uint32_t>(initial, tb.period) : initial;
    tb.anchor = soc_pwm_cycles_now();
    soc_pwm_catch_up();
}

void mcpwm_set_output_mode(SocPwmBlock* pwm, bool mode, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_channel(channel);
    pwm->channels[channel].output_mode = mode;
}

void mcpwm_set_base_timer_mode(SocPwmBlock*, std::uint8_t mode, std::uint8_t channel) {
    EngineHostScope host;
    const std::uint32_t control = soc_pwm_channel(channel).time_base.control;
    soc_pwm_set_control(channel, (control & ~kSocPwmTimerModeMask) |
                                     ((std::uint32_t{mode} << kSocPwmTimerModeShift) & kSocPwmTimerModeMask));
}

void mcpwm_start(SocPwmBlock*, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_catch_up();
    SocPwmTimeBase& tb = soc_pwm_channel(channel).time_base;
    if (tb.running) return;
    tb.running = true;
    tb.anchor = soc_pwm_cycles_now();
    soc_pwm_catch_up();
}

void mcpwm_stop(SocPwmBlock*, std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_catch_up();
    soc_pwm_channel(channel).time_base.running = false;
}

void mcpwm_counter_reset(SocPwmBlock*, std::uint8_t channel) {
    EngineHostScope host;
    const std::uint32_t control = soc_pwm_channel(channel).time_base.control;
    soc_pwm_set_control(channel, control | kSocPwmCounterResetFromRegister);
}

SocPwmLed soc_pwm_world_led_outputs() {
    EngineHostScope host;
    soc_pwm_catch_up();
    return {soc_pwm_output(kSocPwmRed), soc_pwm_output(kSocPwmGreen), soc_pwm_output(kSocPwmBlue)};
}

SocPwmLedColor soc_pwm_world_led() {
    const SocPwmLed led = soc_pwm_world_led_outputs();
    return {led.red.seen, led.green.seen, led.blue.seen};
}

void soc_pwm_world_led_rgb8(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
    const SocPwmLedColor color = soc_pwm_world_led();
    *red = soc_pwm_rgb8(color.red);
    *green = soc_pwm_rgb8(color.green);
    *blue = soc_pwm_rgb8(color.blue);
}

bool soc_pwm_world_channel_running(std::uint8_t channel) {
    EngineHostScope host;
    soc_pwm_catch_up();
    return soc_pwm_channel(channel).time_base.running;
}
