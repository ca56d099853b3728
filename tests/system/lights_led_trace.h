// The status LED as the world sees it, sampled by engine events: every change of its
// 8-bit colour with the simulated time it was first seen, and the raw duty registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_pwm.h"

struct LedColor {
    std::uint8_t r, g, b;
    bool operator==(const LedColor&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LedColor& c) {
    return os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

struct LedChange {
    SimTime time;
    LedColor color;
};

// Host context only.
inline LedColor led_now() {
    LedColor c{};
    soc_pwm_world_led_rgb8(&c.r, &c.g, &c.b);
    return c;
}

// The low 16 bits of the red, green and blue duty registers (channels 0, 2, 3).
inline std::array<std::uint32_t, 3> led_duty_registers() {
    return {soc_pwm_duty_register(0) & 0xFFFF, soc_pwm_duty_register(2) & 0xFFFF,
            soc_pwm_duty_register(3) & 0xFFFF};
}

// The register a 16-bit duty becomes at the board's 180 MHz clock (period 60000 ticks).
inline std::uint32_t led_register_for_duty(std::uint32_t duty16) {
    return duty16 * 60000u >> 16;
}

class LedTrace {
   public:
    // Samples every `period`, half a period off the tick grid so a sample never races a tick.
    void start(SimTime period = sim_us(500)) {
        period_ = period;
        engine_schedule_at(period / 2, [this] { sample(); });
    }
    const std::vector<LedChange>& changes() const { return changes_; }
    // The colour shown at `time`, from the samples.
    LedColor at(SimTime time) const {
        LedColor c{};
        for (const LedChange& change : changes_)
            if (change.time <= time) c = change.color;
        return c;
    }
    // When `color` was first seen at or after `from`; kSimTimeNever if never.
    SimTime first(LedColor color, SimTime from = 0) const {
        for (const LedChange& change : changes_)
            if (change.time >= from && change.color == color) return change.time;
        return kSimTimeNever;
    }

   private:
    void sample() {
        const LedColor c = led_now();
        if (changes_.empty() || !(changes_.back().color == c)) changes_.push_back({engine_now(), c});
        engine_schedule_after(period_, [this] { sample(); });
    }

    SimTime period_ = 0;
    std::vector<LedChange> changes_;
};
