// The decoder sees the phases only through the pad mux: every change of a pad's level or
// a mux setting makes it re-read its two inputs. A new level waits out the filter before
// the decoder takes it, so bounce shorter than the filter never reaches the counter.
#include "soc/soc_qei.h"

#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"
#include "soc_model_gate.h"

namespace {

enum SocQeiPhase : std::uint8_t { SocQeiPhaseA, SocQeiPhaseB, SocQeiPhaseCount };

constexpr std::uint8_t kSocQeiPhasePins[SocQeiPhaseCount] = {kSocQeiPhaseAPin, kSocQeiPhaseBPin};

SimTime soc_qei_clocks(std::uint64_t clocks, std::uint32_t clock_frequency) {
    const std::uint64_t cycles = clocks * (clock_frequency + 1ull);
    return cycles * 1000000000ull / kSocCoreClockHz;
}

// Forward turning has A leading B: (A, B) runs 00, 10, 11, 01 and round again.
unsigned soc_qei_gray_index(const bool (&levels)[SocQeiPhaseCount]) {
    static constexpr unsigned kIndex[2][2] = {{0, 3}, {1, 2}};  // [A][B]
    return kIndex[levels[SocQeiPhaseA]][levels[SocQeiPhaseB]];
}

bool soc_qei_phase_level(SocQeiPhase phase) {
    bool level = false;
    // An input not muxed to the decoder reads low and never moves.
    if (!soc_gpio_peripheral_input(SocGpioDomainHp, kSocQeiPhasePins[phase], kSocQeiPhaseFunction, &level))
        return false;
    return level;
}

class SocQei;
SocModelGate<SocQei> soc_qei();

class SocQei {
   public:
    SocQei() {
        for (std::uint8_t phase = 0; phase < SocQeiPhaseCount; phase++) {
            raw_[phase] = filtered_[phase] = soc_qei_phase_level(static_cast<SocQeiPhase>(phase));
        }
        soc_gpio_add_input_listener(&SocQei::on_inputs, this);
    }

    std::uint32_t read(SocQeiRegister reg) const {
        switch (reg) {
            case SocQeiRegisterInterruptMask:
                return masked_;
            case SocQeiRegisterInterruptStatus:
                return status_;
            case SocQeiRegisterPositionCount:
                return position_;
            case SocQeiRegisterControlSet:
            case SocQeiRegisterControlReset:
                return control_;
            default:
                return registers_[reg];
        }
    }

    void write(SocQeiRegister reg, std::uint32_t value) {
        switch (reg) {
            case SocQeiRegisterInterruptUnmask:
                masked_ &= ~value;
                break;
            case SocQeiRegisterInterruptMask:
                masked_ |= value;
                break;
            case SocQeiRegisterInterruptAck:
                status_ &= ~value;
                break;
            case SocQeiRegisterControlSet:
                control_ |= value;
                if ((value & kSocQeiStartVelocityCounter) != 0 && !window_event_.valid()) start_window();
                break;
            case SocQeiRegisterControlReset:
                control_ &= ~value;
                if ((value & kSocQeiStartVelocityCounter) != 0) {
                    engine_cancel(window_event_);
                    window_event_ = {};
                }
                break;
            case SocQeiRegisterPositionCount:
                position_ = static_cast<std::uint16_t>(value);
                break;
            case SocQeiRegisterInterruptStatus:
                break;  // read only
            default:
                registers_[reg] = value;
                break;
        }
        update_irq();
    }

    SimTime window() const {
        const std::uint32_t delta_time = registers_[SocQeiRegisterDeltaTime];
        if (delta_time == 0) return kSimTimeNever;
        return soc_qei_clocks(delta_time, registers_[SocQeiRegisterClockFrequency]);
    }

    SimTime filter_time() const {
        if ((registers_[SocQeiRegisterControllerInit] & kSocQeiFilterBypass) != 0) return 0;
        return soc_qei_clocks(kSocQeiFilterClocks, registers_[SocQeiRegisterClockFrequency]);
    }

    // The filter stage: a change restarts the phase's hold time; a level back at the
    // accepted one before the time is up was a glitch.
    void inputs_changed() {
        for (std::uint8_t phase = 0; phase < SocQeiPhaseCount; phase++) {
            const bool level = soc_qei_phase_level(static_cast<SocQeiPhase>(phase));
            if (level == raw_[phase]) continue;
            raw_[phase] = level;
            engine_cancel(filter_events_[phase]);
            filter_events_[phase] = {};
            if (level == filtered_[phase]) continue;
            const SimTime hold = filter_time();
            if (hold == 0) {
                accept(phase);
                continue;
            }
            filter_events_[phase] = engine_schedule_after(hold, [phase] {
                const auto qei = soc_qei();
                qei->filter_events_[phase] = {};
                qei->accept(phase);
            });
        }
    }

   private:
    static void on_inputs(void* context) { static_cast<SocQei*>(context)->inputs_changed(); }

    // The decoder stage: one phase moved, so the Gray sequence took one step either way.
    void accept(std::uint8_t phase) {
        const unsigned before = soc_qei_gray_index(filtered_);
        filtered_[phase] = raw_[phase];
        const std::uint32_t mode = registers_[SocQeiRegisterControllerInit] & kSocQeiEncodingModeMask;
        if (mode == SocQeiEncodingModeOff) return;
        const int direction = soc_qei_gray_index(filtered_) == (before + 1) % 4 ? 1 : -1;
        const bool on_a = phase == SocQeiPhaseA;
        const bool counts = mode == SocQeiEncodingModeX4 || (mode == SocQeiEncodingModeX2 && on_a) ||
                            (mode == SocQeiEncodingModeX1 && on_a && filtered_[phase]);
        if (counts) count(direction);
    }

    void count(int direction) {
        const std::uint16_t before = position_;
        position_ = static_cast<std::uint16_t>(position_ + direction);
        if ((before == 0xFFFF && position_ == 0) || (before == 0 && position_ == 0xFFFF)) {
            status_ |= SocQeiInterruptCounterReset;
        }
        if (position_ == (registers_[SocQeiRegisterPositionMatch] & 0xFFFF))
            status_ |= SocQeiInterruptPositionMatch;
        window_counts_ += direction;
        update_irq();
    }

    void start_window() {
        window_counts_ = 0;
        const SimTime length = window();
        if (length == kSimTimeNever) return;  // a window of 0 clocks never completes
        window_event_ = engine_schedule_after(length, [] { soc_qei()->end_window(); });
    }

    void end_window() {
        window_event_ = {};
        const std::uint32_t velocity = static_cast<std::uint32_t>(std::abs(window_counts_));
        status_ |= velocity < registers_[SocQeiRegisterVelocity] ? SocQeiInterruptVelocityLess
                                                                 : SocQeiInterruptVelocityOver;
        start_window();
        update_irq();
    }

    void update_irq() {
        if ((status_ & ~masked_) != 0) engine_irq_raise(kSocIrqQei);
    }

    std::uint32_t registers_[SocQeiRegisterCount] = {};
    std::uint32_t masked_ = 0xFFFFFFFF;  // every interrupt masked at reset
    std::uint32_t status_ = 0;
    std::uint32_t control_ = 0;
    std::uint16_t position_ = 0;
    int window_counts_ = 0;
    EngineEventId window_event_;
    bool raw_[SocQeiPhaseCount] = {};       // the phases as the pads give them
    bool filtered_[SocQeiPhaseCount] = {};  // the phases the decoder has taken
    EngineEventId filter_events_[SocQeiPhaseCount];
};

// The only way to the decoder: register calls from firmware, the pads' changes and the
// decoder's own events alike enter host context here.
SocModelGate<SocQei> soc_qei() {
    return SocModelGate<SocQei>([]() -> SocQei& {
        static SocQei qei;
        return qei;
    });
}

SocQeiRegister soc_qei_register(SocQeiRegister reg) {
    if (reg >= SocQeiRegisterCount) {
        char message[48];
        std::snprintf(message, sizeof message, "soc: qei has no register %d", static_cast<int>(reg));
        engine_halt(message);
    }
    return reg;
}

}  // namespace

std::uint32_t soc_qei_read(SocQeiRegister reg) {
    return soc_qei()->read(soc_qei_register(reg));
}

void soc_qei_write(SocQeiRegister reg, std::uint32_t value) {
    soc_qei()->write(soc_qei_register(reg), value);
}

SimTime soc_qei_velocity_window() {
    return soc_qei()->window();
}

SimTime soc_qei_filter_time() {
    return soc_qei()->filter_time();
}
