#include "soc/soc_qei.h"

#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_irq.h"
#include "soc_model_gate.h"

namespace {

// Chosen: the velocity window lasts delta time × (clock register + 1) processor
// cycles, 28.4 ms with the firmware's 10000 and 511.
SimTime soc_qei_window(std::uint32_t delta_time, std::uint32_t clock_frequency) {
    const std::uint64_t cycles = std::uint64_t{delta_time} * (clock_frequency + 1ull);
    return cycles * 1000000000ull / kSocCoreClockHz;
}

class SocQei {
   public:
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
        return soc_qei_window(registers_[SocQeiRegisterDeltaTime], registers_[SocQeiRegisterClockFrequency]);
    }

    void step(int direction) {
        if ((registers_[SocQeiRegisterControllerInit] & 3) == 0) return;  // decoder off: counts are lost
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

   private:
    void start_window() {
        window_counts_ = 0;
        const SimTime length = window();
        window_event_ = engine_schedule_after(length == 0 ? 1 : length, [this] { end_window(); });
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
};

// The only way to the decoder: register calls from firmware and the world's turns alike
// enter host context here.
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

void soc_qei_world_turn(int detents, SimTime interval) {
    const int direction = detents < 0 ? -1 : 1;
    const int counts = std::abs(detents) * kSocQeiCountsPerDetent;
    SimTime at = engine_now();
    for (int i = 0; i < counts; i++) {
        if (i % kSocQeiCountsPerDetent == 0) at += interval;
        engine_schedule_at(at, [direction] { soc_qei()->step(direction); });
    }
}
