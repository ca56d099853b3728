/*
 * Drives the quadrature decoder through the simulated encoder on ULP pads 9 and 10. One test turns
 * forward, backward and briefly, checking each movement's deltas, that every callback runs in
 * interrupt context, that the counter is back at 0 after a stop, and how the pins are routed. The
 * other checks that a null callback halts the chip.
 */
#include "vorn_hal_qei.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/kernel.h"
#include "core/vorn_test_support.h"
#include "engine/engine.h"
#include "kernel/kernel.h"
#include "soc/soc_gpio.h"
#include "soc/soc_qei.h"
#include "soc/soc_qei_encoder.h"
#include "vorn_hal_interrupt.h"

namespace {

// Holds one movement's record; each movement gets its own instance through the callback context,
// and all_in_isr stays true only if every call came from an interrupt.
struct Deltas {
    std::vector<int> values;
    bool all_in_isr = true;
};

void record_delta(std::int32_t delta, void* context) {
    auto* deltas = static_cast<Deltas*>(context);
    deltas->all_in_isr &= kernel_is_in_isr();
    EngineHostScope host;
    deltas->values.push_back(delta);
}

// The board's encoder on its pads, ULP 9 and 10.
void turn(int detents, SimTime detent_time) {
    EngineHostScope host;
    // Static, so one encoder model stays attached across calls and keeps its position.
    static SocQeiEncoder encoder({SocGpioDomainUlp, 9}, {SocGpioDomainUlp, 10});
    encoder.turn({detents, detent_time});
}

TEST(VornHalQei, MovementsReportDeltasPerWindowAndRestartFromZero) {
    VornTestChip chip;
    Deltas first, second, third;
    std::uint32_t counter_after_stop = 1;
    bool done = false;
    chip.boot([&] {
        vorn_hal_interrupt_init();
        vorn_hal_qei_init();
        vorn_hal_qei_set_delta_pos_callback(record_delta, &first);
        turn(12, sim_ms(5));  // about two velocity windows of turning
        // The pause lets the velocity fall below its compare value, which ends the movement and
        // zeroes the counter before the next turn.
        vorn_delay_ms(200);
        counter_after_stop = soc_qei_read(SocQeiRegisterPositionCount);
        // Backwards from 0 the counter wraps to 0xFFFF: a delta of -1, not 65535.
        vorn_hal_qei_set_delta_pos_callback(record_delta, &second);
        turn(-3, sim_ms(2));
        vorn_delay_ms(200);
        // A movement within the first window: the first delta, then the rest at its end.
        vorn_hal_qei_set_delta_pos_callback(record_delta, &third);
        turn(2, sim_ms(1));
        vorn_delay_ms(200);
        done = true;
    });
    chip.run_until(done);
    ASSERT_GE(first.values.size(), 3u);
    EXPECT_EQ(first.values.front(), 1);
    EXPECT_EQ(std::accumulate(first.values.begin(), first.values.end(), 0), 12);
    EXPECT_TRUE(first.all_in_isr);
    EXPECT_EQ(counter_after_stop, 0u);
    EXPECT_EQ(second.values, (std::vector<int>{-1, -2}));
    EXPECT_EQ(third.values, (std::vector<int>{1, 1}));
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainUlp, 9), 6);
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainHp, 73), 3);
}

TEST(VornHalQei, ANullCallbackStopsTheChip) {
    VornTestChip chip;
    chip.boot([] { vorn_hal_qei_set_delta_pos_callback(nullptr, nullptr); });
    chip.expect_halt("Fatal Error");
}

}  // namespace
