// World side: a mechanical rotary encoder on two pads. Its contacts A and B close to
// ground as the knob turns (the pads' pull-ups hold them high while open) and run one
// full quadrature cycle per detent: both open at rest, A leading B when turned forward.
// Each contact may bounce on every edge.
#pragma once

#include <cstdint>

#include "engine/engine_time.h"
#include "soc/soc_gpio.h"

struct SocQeiEncoderPad {
    SocGpioDomain domain;
    std::uint8_t pin;
};

// Four edges per detent: forward A closes, B closes, A opens, B opens.
constexpr int kSocQeiEncoderEdgesPerDetent = 4;

struct SocQeiEncoderTurn {
    int detents = 0;                   // negative: backwards
    SimTime detent_time = sim_ms(20);  // one detent takes this long; its edges are evenly spread
    unsigned bounces = 0;              // contact bounces on every edge
    SimTime bounce_gap = 0;            // the longest gap between two bounces (seeded random)
};

class SocQeiEncoder {
   public:
    SocQeiEncoder(SocQeiEncoderPad a, SocQeiEncoderPad b) : pads_{a, b} {}

    // Host context. The turn starts when the one in progress ends (now if none), its first
    // edge a quarter detent later.
    void turn(const SocQeiEncoderTurn& turn);
    // The time of the last edge asked for so far.
    SimTime busy_until() const { return busy_until_; }

   private:
    SocQeiEncoderPad pads_[2];
    SimTime busy_until_ = 0;
};
