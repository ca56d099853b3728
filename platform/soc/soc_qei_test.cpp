#include "soc/soc_qei.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_irq.h"

namespace {

void idle_forever() {
    engine_advance(kSimTimeNever);
}

// A decoder driver in the shape the firmware uses: one delta when movement starts,
// one per velocity window while turning, counter back to 0 when it stops.
struct Decoder {
    bool idle = true;
    std::int32_t pos = 0;
    std::vector<int> deltas;
    int stops = 0;

    void process() {
        const auto now = static_cast<std::int32_t>(soc_qei_read(SocQeiRegisterPositionCount) & 0xFFFF);
        if (idle) {
            pos = 0;
            return;
        }
        const auto delta = static_cast<std::int16_t>(now - pos);
        if (delta != 0) deltas.push_back(delta);
        pos = now;
    }
};

Decoder g_decoder;

void decoder_isr(void*) {
    if ((soc_qei_read(SocQeiRegisterInterruptStatus) & 0x11) != 0) {
        if (g_decoder.idle) {
            g_decoder.idle = false;
            g_decoder.process();
            soc_qei_write(SocQeiRegisterInterruptMask, 0x11);
            soc_qei_write(SocQeiRegisterInterruptUnmask, 0x28);
            soc_qei_write(SocQeiRegisterControlSet, kSocQeiStartVelocityCounter);
            soc_qei_write(SocQeiRegisterInterruptAck, 0x28);
        }
        soc_qei_write(SocQeiRegisterInterruptAck, 0x11);
    }
    if ((soc_qei_read(SocQeiRegisterInterruptStatus) & 0x20) != 0) {
        g_decoder.process();
        soc_qei_write(SocQeiRegisterInterruptAck, 0x20);
    }
    if ((soc_qei_read(SocQeiRegisterInterruptStatus) & 0x08) != 0) {
        g_decoder.idle = true;
        g_decoder.stops++;
        g_decoder.process();
        soc_qei_write(SocQeiRegisterControlReset, kSocQeiStartVelocityCounter);
        soc_qei_write(SocQeiRegisterInterruptAck, 0x28);
        soc_qei_write(SocQeiRegisterInterruptMask, 0x28);
        soc_qei_write(SocQeiRegisterPositionCount, 0);
        soc_qei_write(SocQeiRegisterInterruptUnmask, 0x11);
    }
}

class SocQeiTest : public ::testing::Test {
   protected:
    void SetUp() override {
        engine_power_on(idle_forever);
        soc_qei_write(SocQeiRegisterControllerInit, 1);
        soc_qei_write(SocQeiRegisterClockFrequency, 511);
        soc_qei_write(SocQeiRegisterDeltaTime, 10000);
        soc_qei_write(SocQeiRegisterPositionMatch, 1);
        soc_qei_write(SocQeiRegisterVelocity, 1);
    }

    void attach_decoder() {
        engine_irq_set_handler(kSocIrqQei, decoder_isr, nullptr);
        engine_irq_set_priority(kSocIrqQei, 10);
        engine_irq_enable(kSocIrqQei);
        soc_qei_write(SocQeiRegisterInterruptUnmask, 0x11);
        soc_qei_write(SocQeiRegisterInterruptMask, 0x20);
    }
};

TEST_F(SocQeiTest, CounterWrapsBothWaysAndFlagsTheReset) {
    soc_qei_world_turn(-1, sim_ms(1));
    ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterPositionCount), 0xFFFFu);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), SocQeiInterruptCounterReset);
    soc_qei_write(SocQeiRegisterInterruptAck, SocQeiInterruptCounterReset);
    soc_qei_world_turn(2, sim_ms(1));
    ASSERT_EQ(engine_run_for(sim_ms(3)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterPositionCount), 1u);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus),
              SocQeiInterruptCounterReset | SocQeiInterruptPositionMatch);
    EXPECT_FALSE(engine_irq_is_pending(kSocIrqQei));  // everything masked at reset
}

TEST_F(SocQeiTest, VelocityWindowsReportTurningThenStandstill) {
    EXPECT_NEAR(static_cast<double>(soc_qei_velocity_window()), 28.444e6, 1e3);
    soc_qei_write(SocQeiRegisterControlSet, kSocQeiStartVelocityCounter);
    soc_qei_world_turn(3, sim_ms(5));
    ASSERT_EQ(engine_run_for(soc_qei_velocity_window() + 1), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus) & 0x28, SocQeiInterruptVelocityOver);
    soc_qei_write(SocQeiRegisterInterruptAck, 0xFF);
    ASSERT_EQ(engine_run_for(soc_qei_velocity_window()), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus) & 0x28, SocQeiInterruptVelocityLess);
    soc_qei_write(SocQeiRegisterInterruptAck, 0xFF);
    soc_qei_write(SocQeiRegisterControlReset, kSocQeiStartVelocityCounter);
    ASSERT_EQ(engine_run_for(3 * soc_qei_velocity_window()), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), 0u);
}

TEST_F(SocQeiTest, ADecoderSeesOneDeltaAtTheStartOnePerWindowAndResetsWhenTurningStops) {
    attach_decoder();
    soc_qei_world_turn(12, sim_ms(5));  // 60 ms of turning: about two windows
    ASSERT_EQ(engine_run_for(sim_ms(200)), EngineRunResult::LimitReached);
    ASSERT_GE(g_decoder.deltas.size(), 3u);
    EXPECT_EQ(g_decoder.deltas.front(), 1);
    EXPECT_EQ(std::accumulate(g_decoder.deltas.begin(), g_decoder.deltas.end(), 0), 12);
    EXPECT_EQ(g_decoder.stops, 1);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterPositionCount), 0u);

    // Backwards from 0 the counter wraps to 0xFFFF: a delta of -1, not 65535.
    g_decoder.deltas.clear();
    soc_qei_world_turn(-3, sim_ms(2));
    ASSERT_EQ(engine_run_for(sim_ms(200)), EngineRunResult::LimitReached);
    EXPECT_EQ(g_decoder.deltas, (std::vector<int>{-1, -2}));
    EXPECT_EQ(g_decoder.stops, 2);
}

TEST_F(SocQeiTest, CountsAreLostWhileTheDecoderIsOff) {
    soc_qei_write(SocQeiRegisterControllerInit, 0);
    soc_qei_world_turn(4, sim_ms(1));
    ASSERT_EQ(engine_run_for(sim_ms(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterPositionCount), 0u);
}

}  // namespace
