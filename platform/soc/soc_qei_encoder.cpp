/*
 * Turns a knob rotation into timed drives on the two contact pads. Each detent becomes four edges
 * spread evenly over detent_time, and each edge either pulls a pad low or releases it, optionally
 * with bounce. busy_until_ holds the last scheduled edge, so back-to-back turns queue rather than
 * overlap.
 */
#include "soc/soc_qei_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "engine/engine.h"

namespace {

struct SocQeiEncoderEdge {
    std::uint8_t contact;  // 0 = A, 1 = B
    bool closed;
};

// One detent forward; backwards runs the same edges in reverse order with each inverted.
constexpr SocQeiEncoderEdge kSocQeiEncoderForward[kSocQeiEncoderEdgesPerDetent] = {
    {0, true}, {1, true}, {0, false}, {1, false}};

}  // namespace

void SocQeiEncoder::turn(const SocQeiEncoderTurn& turn) {
    const SimTime start = std::max(engine_now(), busy_until_);
    const int edges = std::abs(turn.detents) * kSocQeiEncoderEdgesPerDetent;
    for (int i = 0; i < edges; i++) {
        const int step = i % kSocQeiEncoderEdgesPerDetent;
        SocQeiEncoderEdge edge = kSocQeiEncoderForward[step];
        if (turn.detents < 0) {
            // Backward step 0 takes forward entry 3, {1, false}, and inverts it: B closes first,
            // then A closes, B opens and A opens.
            edge = kSocQeiEncoderForward[kSocQeiEncoderEdgesPerDetent - 1 - step];
            edge.closed = !edge.closed;
        }
        const SocQeiEncoderPad pad = pads_[edge.contact];
        const SocGpioDrive drive = edge.closed ? SocGpioDriveLow : SocGpioDriveOpen;
        // From the start, so that rounding never drifts over a long turn.
        const SimTime at =
            start + turn.detent_time * static_cast<SimTime>(i + 1) / kSocQeiEncoderEdgesPerDetent;
        const unsigned bounces = turn.bounce_gap > 0 ? turn.bounces : 0;
        const SimTime gap = turn.bounce_gap;
        engine_schedule_at(at, [pad, drive, bounces, gap] {
            if (bounces > 0) {
                soc_gpio_world_drive_bouncing(pad.domain, pad.pin, drive, bounces, gap);
            } else {
                soc_gpio_world_drive(pad.domain, pad.pin, drive);
            }
        });
        busy_until_ = at;
    }
}
