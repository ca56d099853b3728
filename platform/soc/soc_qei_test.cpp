#include "soc/soc_qei.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"
#include "soc/soc_qei_encoder.h"

namespace {

// The board's encoder pads and the internal pins that carry them to the decoder.
constexpr std::uint8_t kPadA = 9;
constexpr std::uint8_t kPadB = 10;
constexpr std::uint8_t kSocPeripheralOnUlp = 6;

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

// Every step of the firmware's set-up, each of which a case may leave out or get wrong.
struct DecoderSetup {
    bool pads_handed_over = true;  // ULP pads 9 and 10 in mux function 6
    bool phases_muxed = true;      // HP 73 and 74 in mux function 3 (QEI_PHA, QEI_PHB)
    std::uint32_t controller_init = SocQeiEncodingModeX1;
    std::uint32_t delta_time = 10000;
};

class SocQeiTest : public ::testing::Test {
   protected:
    void SetUp() override { engine_power_on(idle_forever); }

    void set_up(const DecoderSetup& setup = {}) {
        SocGpioPad pad;
        pad.receiver_enable = true;
        pad.slew_rate = 1;
        for (std::uint8_t ulp : {kPadA, kPadB}) {
            pad.pull = SocGpioPullUp;
            soc_gpio_set_pad(SocGpioDomainUlp, ulp, pad);
            soc_gpio_set_mode(SocGpioDomainUlp, ulp, setup.pads_handed_over ? kSocPeripheralOnUlp : 0, true);
        }
        for (std::uint8_t hp : {kSocQeiPhaseAPin, kSocQeiPhaseBPin}) {
            pad.pull = SocGpioPullNone;
            soc_gpio_set_pad(SocGpioDomainHp, hp, pad);
            soc_gpio_set_mode(SocGpioDomainHp, hp, setup.phases_muxed ? kSocQeiPhaseFunction : 0, true);
        }
        soc_qei_write(SocQeiRegisterControllerInit, setup.controller_init);
        soc_qei_write(SocQeiRegisterClockFrequency, 511);
        soc_qei_write(SocQeiRegisterDeltaTime, setup.delta_time);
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

    void turn(int detents, SimTime detent_time, unsigned bounces = 0, SimTime bounce_gap = 0) {
        encoder.turn({detents, detent_time, bounces, bounce_gap});
    }

    void run(SimTime duration) { ASSERT_EQ(engine_run_for(duration), EngineRunResult::LimitReached); }

    static std::uint32_t position() { return soc_qei_read(SocQeiRegisterPositionCount); }

    SocQeiEncoder encoder{{SocGpioDomainUlp, kPadA}, {SocGpioDomainUlp, kPadB}};
};

// What a driver saw of one turn: the delta it reported first and the sum of all.
struct Seen {
    int first = 0;  // 0: nothing reported
    int sum = 0;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.first == b.first && a.sum == b.sum;
}

void PrintTo(const Seen& s, std::ostream* out) {
    *out << "{first " << s.first << ", sum " << s.sum << "}";
}

Seen seen(const std::vector<int>& deltas) {
    if (deltas.empty()) return {};
    return {deltas.front(), std::accumulate(deltas.begin(), deltas.end(), 0)};
}

struct SetupCase {
    const char* name;
    DecoderSetup setup;
    SimTime bounce_gap;  // three bounces on every edge when non-zero
    Seen forward;        // three detents forward
    Seen backward;       // then three back
};

void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

class SocQeiSetupTest : public SocQeiTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SocQeiSetupTest, CountsTheKnobOrFailsAsTheSiliconWould) {
    const SetupCase& c = GetParam();
    set_up(c.setup);
    attach_decoder();
    turn(3, sim_ms(4), 3, c.bounce_gap);
    run(sim_ms(200));
    EXPECT_EQ(seen(g_decoder.deltas), c.forward);
    g_decoder.deltas.clear();
    turn(-3, sim_ms(4), 3, c.bounce_gap);
    run(sim_ms(200));
    EXPECT_EQ(seen(g_decoder.deltas), c.backward);
}

constexpr SimTime kShortBounce = sim_us(10);  // well inside the 45.5 µs filter
constexpr Seen kNothing{};
constexpr DecoderSetup kCorrect{};

INSTANTIATE_TEST_SUITE_P(
    Setups, SocQeiSetupTest,
    ::testing::Values(
        SetupCase{"Correct", kCorrect, 0, {1, 3}, {-1, -3}},
        SetupCase{"CorrectWithBounce", kCorrect, kShortBounce, {1, 3}, {-1, -3}},
        // The pads stay plain GPIOs, or the internal pins carry another function.
        SetupCase{"PadsNotHandedOver", {false, true}, kShortBounce, kNothing, kNothing},
        SetupCase{"PhasesNotMuxed", {true, false}, kShortBounce, kNothing, kNothing},
        SetupCase{"DecoderOff", {true, true, SocQeiEncodingModeOff}, 0, kNothing, kNothing},
        // Two or four counts per detent where the driver expects one.
        SetupCase{"CountsPerDetentX2", {true, true, SocQeiEncodingModeX2}, kShortBounce, {1, 6}, {-1, -6}},
        SetupCase{"CountsPerDetentX4", {true, true, SocQeiEncodingModeX4}, kShortBounce, {1, 12}, {-1, -12}},
        // Unfiltered, the first bounce of A's closing edge steps back: a forward turn starts backwards.
        SetupCase{"FilterBypassedWithBounce",
                  {true, true, SocQeiEncodingModeX1 | kSocQeiFilterBypass},
                  kShortBounce,
                  {-1, 3},
                  {1, -3}},
        SetupCase{"FilterBypassedClean",
                  {true, true, SocQeiEncodingModeX1 | kSocQeiFilterBypass},
                  0,
                  {1, 3},
                  {-1, -3}},
        // No window ever ends: the start of movement is all the driver hears, and it
        // never goes back to waiting for the next one.
        SetupCase{"VelocityWindowUnset", {true, true, SocQeiEncodingModeX1, 0}, 0, {1, 1}, kNothing}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// The filter's edge: a glitch one nanosecond shorter than the filter is dropped; one
// that holds a nanosecond longer counts (in x4 every accepted change counts).
TEST_F(SocQeiTest, TheFilterDropsGlitchesShorterThanItsTimeAndPassesTheRest) {
    set_up({true, true, SocQeiEncodingModeX4});
    const SimTime filter = soc_qei_filter_time();
    EXPECT_NEAR(static_cast<double>(filter), 45.5e3, 0.1e3);
    const auto glitch = [](SimTime length) {
        soc_gpio_world_drive(SocGpioDomainUlp, kPadA, SocGpioDriveLow);
        ASSERT_EQ(engine_run_for(length), EngineRunResult::LimitReached);
        soc_gpio_world_drive(SocGpioDomainUlp, kPadA, SocGpioDriveOpen);
        ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    };
    glitch(filter - 1);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), 0u);
    glitch(filter + 1);
    // A step forward as A closed (the match at 1), and back as it opened.
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), SocQeiInterruptPositionMatch);
    EXPECT_EQ(position(), 0u);
}

// Contact bounce longer than the filter reaches the counter as real steps.
TEST_F(SocQeiTest, BounceLongerThanTheFilterMiscounts) {
    set_up();
    attach_decoder();
    // A closes and bounces open for 100 µs before it settles: the decoder sees it open again.
    soc_gpio_world_drive(SocGpioDomainUlp, kPadA, SocGpioDriveLow);
    run(sim_us(100));
    soc_gpio_world_drive(SocGpioDomainUlp, kPadA, SocGpioDriveOpen);
    run(sim_us(100));
    soc_gpio_world_drive(SocGpioDomainUlp, kPadA, SocGpioDriveLow);
    run(sim_ms(1));
    EXPECT_EQ(g_decoder.deltas, (std::vector<int>{-1}));
}

TEST_F(SocQeiTest, CounterWrapsBothWaysAndFlagsTheReset) {
    set_up();
    turn(-1, sim_ms(1));
    run(sim_ms(2));
    EXPECT_EQ(position(), 0xFFFFu);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), SocQeiInterruptCounterReset);
    soc_qei_write(SocQeiRegisterInterruptAck, SocQeiInterruptCounterReset);
    turn(2, sim_ms(1));
    run(sim_ms(3));
    EXPECT_EQ(position(), 1u);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus),
              SocQeiInterruptCounterReset | SocQeiInterruptPositionMatch);
    EXPECT_FALSE(engine_irq_is_pending(kSocIrqQei));  // everything masked at reset
}

TEST_F(SocQeiTest, VelocityWindowsReportTurningThenStandstill) {
    set_up();
    EXPECT_NEAR(static_cast<double>(soc_qei_velocity_window()), 28.444e6, 1e3);
    soc_qei_write(SocQeiRegisterControlSet, kSocQeiStartVelocityCounter);
    turn(3, sim_ms(5));
    run(soc_qei_velocity_window() + 1);
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus) & 0x28, SocQeiInterruptVelocityOver);
    soc_qei_write(SocQeiRegisterInterruptAck, 0xFF);
    run(soc_qei_velocity_window());
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus) & 0x28, SocQeiInterruptVelocityLess);
    soc_qei_write(SocQeiRegisterInterruptAck, 0xFF);
    soc_qei_write(SocQeiRegisterControlReset, kSocQeiStartVelocityCounter);
    run(3 * soc_qei_velocity_window());
    EXPECT_EQ(soc_qei_read(SocQeiRegisterInterruptStatus), 0u);
}

TEST_F(SocQeiTest, ADecoderSeesOneDeltaAtTheStartOnePerWindowAndResetsWhenTurningStops) {
    set_up();
    attach_decoder();
    turn(12, sim_ms(5));  // 60 ms of turning: about two windows
    run(sim_ms(200));
    ASSERT_GE(g_decoder.deltas.size(), 3u);
    EXPECT_EQ(g_decoder.deltas.front(), 1);
    EXPECT_EQ(std::accumulate(g_decoder.deltas.begin(), g_decoder.deltas.end(), 0), 12);
    EXPECT_EQ(g_decoder.stops, 1);
    EXPECT_EQ(position(), 0u);

    // Backwards from 0 the counter wraps to 0xFFFF: a delta of -1, not 65535.
    g_decoder.deltas.clear();
    turn(-3, sim_ms(2));
    run(sim_ms(200));
    EXPECT_EQ(g_decoder.deltas, (std::vector<int>{-1, -2}));
    EXPECT_EQ(g_decoder.stops, 2);
}

// A pad handed back to GPIO mid-turn cuts the decoder off: it counts nothing more.
TEST_F(SocQeiTest, UnmuxingThePadsMidTurnStopsTheCount) {
    set_up({true, true, SocQeiEncodingModeX4});
    turn(4, sim_ms(4));
    run(sim_us(6500));  // six edges of sixteen: both contacts closed
    EXPECT_EQ(position(), 6u);
    soc_gpio_set_mode(SocGpioDomainUlp, kPadA, 0, true);
    soc_gpio_set_mode(SocGpioDomainUlp, kPadB, 0, true);
    run(sim_ms(20));
    EXPECT_EQ(position(), 6u);
}

}  // namespace
