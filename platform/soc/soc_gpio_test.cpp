/*
 * Exercises the GPIO model through its public calls. Covered: pad level rules, peripheral reads
 * through the mux, UULP buttons, output latches, edge slots with masking, UULP edge status,
 * contact bounce, and the halt on a bad pin. Each test powers the engine on with an idle main.
 * Tests then move time with run, so any interrupt raised by a drive is taken by the handlers
 * installed at priority 5.
 */
#include "soc/soc_gpio.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "soc/soc_irq.h"

namespace {

// The firmware main does nothing but wait, so the tests alone drive the model.
void idle_forever() {
    engine_advance(kSimTimeNever);
}

const SocGpioPad kInputPullUp = {true, SocGpioPullUp, 0, 0};

class SocGpioTest : public ::testing::Test {
   protected:
    void SetUp() override { engine_power_on(idle_forever); }

    static void install(int exception, EngineIsr isr, void* context) {
        engine_irq_set_handler(exception, isr, context);
        engine_irq_set_priority(exception, 5);
        engine_irq_enable(exception);
    }

    // Fails the test if the run ends for any reason other than reaching the time limit, for
    // example a halt.
    void run(SimTime duration = sim_us(10)) {
        ASSERT_EQ(engine_run_for(duration), EngineRunResult::LimitReached);
    }
};

TEST_F(SocGpioTest, PadLevelFollowsDrivePullAndReceiver) {
    struct Case {
        SocGpioPad pad;
        SocGpioDrive drive;
        bool expected;
    };
    const Case cases[] = {
        {kInputPullUp, SocGpioDriveOpen, true},
        {kInputPullUp, SocGpioDriveLow, false},
        {{true, SocGpioPullDown, 0, 0}, SocGpioDriveOpen, false},
        {{true, SocGpioPullNone, 0, 0}, SocGpioDriveHigh, true},
        {{false, SocGpioPullUp, 0, 0}, SocGpioDriveHigh, false},  // receiver off reads 0
    };
    for (const Case& c : cases) {
        // Pin 50 is reused across cases, so each case overwrites the previous pad and drive.
        soc_gpio_set_pad(SocGpioDomainHp, 50, c.pad);
        soc_gpio_world_drive(SocGpioDomainHp, 50, c.drive);
        EXPECT_EQ(soc_gpio_read(SocGpioDomainHp, 50), c.expected) << int(c.pad.pull) << " " << int(c.drive);
    }
}

// A peripheral reads a ULP pad through its internal HP end (ULP 9 -> HP 73) only while
// the pad is handed to the SoC's peripherals and the end carries the peripheral's
// function; listeners hear of level and mux changes alike.
TEST_F(SocGpioTest, APeripheralReadsAPadOnlyThroughTheMuxAndHearsOfEveryChange) {
    int heard = 0;
    soc_gpio_add_input_listener([](void* context) { ++*static_cast<int*>(context); }, &heard);
    constexpr std::uint8_t kFunction = 3;
    bool level = true;
    soc_gpio_set_pad(SocGpioDomainUlp, 9, kInputPullUp);
    // HP 73 still carries the default GPIO function, so the peripheral sees nothing.
    EXPECT_FALSE(soc_gpio_peripheral_input(SocGpioDomainHp, 73, kFunction, &level));
    soc_gpio_set_mode(SocGpioDomainHp, 73, kFunction, true);
    EXPECT_FALSE(soc_gpio_peripheral_input(SocGpioDomainHp, 73, kFunction, &level));  // pad still a GPIO
    soc_gpio_set_mode(SocGpioDomainUlp, 9, kSocGpioFunctionSocPeripheralOnUlp, true);
    ASSERT_TRUE(soc_gpio_peripheral_input(SocGpioDomainHp, 73, kFunction, &level));
    EXPECT_TRUE(level);
    const int before = heard;
    // The ULP pad goes from high to low: one input change, so one listener call.
    soc_gpio_world_drive(SocGpioDomainUlp, 9, SocGpioDriveLow);
    EXPECT_EQ(heard, before + 1);
    ASSERT_TRUE(soc_gpio_peripheral_input(SocGpioDomainHp, 73, kFunction, &level));
    EXPECT_FALSE(level);
    soc_gpio_world_drive(SocGpioDomainUlp, 9, SocGpioDriveLow);  // no change, nothing to hear
    EXPECT_EQ(heard, before + 1);
    // Another function on the end: the peripheral is cut off from the pad.
    soc_gpio_set_mode(SocGpioDomainHp, 73, 0, true);
    EXPECT_EQ(heard, before + 2);
    EXPECT_FALSE(soc_gpio_peripheral_input(SocGpioDomainHp, 73, kFunction, &level));
    // A pad read directly by its own peripheral function.
    soc_gpio_set_pad(SocGpioDomainHp, 8, kInputPullUp);
    soc_gpio_set_mode(SocGpioDomainHp, 8, 2, true);
    ASSERT_TRUE(soc_gpio_peripheral_input(SocGpioDomainHp, 8, 2, &level));
    EXPECT_TRUE(level);
}

TEST_F(SocGpioTest, UulpButtonsReadThroughTheInputWordWithTheBoardPullUp) {
    // Receiver on, mode 0, output disabled: the board pull-up makes each of the four pads read
    // high.
    for (std::uint8_t pin = 0; pin < 4; pin++) soc_gpio_uulp_set_control(pin, true, 0, true, false);
    EXPECT_EQ(soc_gpio_uulp_inputs() & 0xF, 0xFu);
    soc_gpio_world_drive(SocGpioDomainUulp, 1, SocGpioDriveLow);  // "Ok" pressed
    EXPECT_EQ(soc_gpio_uulp_inputs() & 0xF, 0xDu);
    EXPECT_FALSE(soc_gpio_read(SocGpioDomainUulp, 1));
    EXPECT_TRUE(soc_gpio_read(SocGpioDomainUulp, 2));
}

TEST_F(SocGpioTest, OutputLatchDrivesThePadUnlessTheWorldOverridesIt) {
    // Receiver on with no pull; the last two pad fields are given as 1 and 0.
    soc_gpio_set_pad(SocGpioDomainHp, 7, {true, SocGpioPullNone, 1, 0});
    soc_gpio_set_mode(SocGpioDomainHp, 7, kSocGpioFunctionGpio, false);
    soc_gpio_set_output(SocGpioDomainHp, 7, true);
    EXPECT_TRUE(soc_gpio_world_is_output(SocGpioDomainHp, 7));
    EXPECT_TRUE(soc_gpio_world_level(SocGpioDomainHp, 7));
    soc_gpio_set_output(SocGpioDomainHp, 7, false);
    EXPECT_FALSE(soc_gpio_world_level(SocGpioDomainHp, 7));
    // Function 10 as an input: the chip stops driving, and the function reads back unchanged.
    soc_gpio_set_mode(SocGpioDomainHp, 7, 10, true);
    EXPECT_FALSE(soc_gpio_world_is_output(SocGpioDomainHp, 7));
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainHp, 7), 10);
}

struct SlotRecord {
    SocGpioDomain domain;
    std::uint8_t slot;
    std::vector<std::uint8_t> statuses;
};

// Records the status, then clears all three flags (7) so the next edge raises afresh.
void record_slot_isr(void* context) {
    auto* record = static_cast<SlotRecord*>(context);
    const std::uint8_t status = soc_gpio_slot_status(record->domain, record->slot);
    record->statuses.push_back(status);
    soc_gpio_slot_clear(record->domain, record->slot, 7);
}

// Slot n watches pin 20+n. Drives Low, Open, Low give fall, rise, fall. Slot 0 (rise only) records
// one rise, slot 1 (fall only) two falls, slot 2 (both) all three.
TEST_F(SocGpioTest, HpSlotsInterruptOnTheirOwnLineForTheirConditions) {
    struct Case {
        bool rise, fall;
        std::vector<std::uint8_t> expected;
    };
    const std::uint8_t fall = SocGpioSlotStatusPending | SocGpioSlotStatusFall;
    const std::uint8_t rise = SocGpioSlotStatusPending | SocGpioSlotStatusRise;
    const Case cases[] = {
        {true, false, {rise}},
        {false, true, {fall, fall}},
        {true, true, {fall, rise, fall}},
    };
    SlotRecord records[3];
    for (std::uint8_t slot = 0; slot < 3; slot++) {
        const std::uint8_t pin = static_cast<std::uint8_t>(20 + slot);
        records[slot] = {SocGpioDomainHp, slot, {}};
        install(soc_gpio_slot_irq(SocGpioDomainHp, slot), record_slot_isr, &records[slot]);
        // The pad is set before the slot exists, so the initial rise from last_input false to the
        // pulled-up high is not caught.
        soc_gpio_set_pad(SocGpioDomainHp, pin, kInputPullUp);
        soc_gpio_slot_set(SocGpioDomainHp, slot, pin, cases[slot].rise, cases[slot].fall);
        soc_gpio_slot_mask(SocGpioDomainHp, slot, false);
    }
    for (SocGpioDrive drive : {SocGpioDriveLow, SocGpioDriveOpen, SocGpioDriveLow}) {
        for (std::uint8_t slot = 0; slot < 3; slot++) soc_gpio_world_drive(SocGpioDomainHp, 20 + slot, drive);
        run();
    }
    for (std::uint8_t slot = 0; slot < 3; slot++)
        EXPECT_EQ(records[slot].statuses, cases[slot].expected) << slot;
    EXPECT_EQ(soc_irq_name(soc_gpio_slot_irq(SocGpioDomainHp, 2)), std::string("EGPIO_PIN_2"));
}

TEST_F(SocGpioTest, AMaskedSlotLatchesTheEdgeAndInterruptsOnUnmask) {
    SlotRecord record{SocGpioDomainUlp, 4, {}};
    install(kSocIrqUlpGpioPin, record_slot_isr, &record);
    soc_gpio_set_pad(SocGpioDomainUlp, 7, kInputPullUp);
    soc_gpio_slot_set(SocGpioDomainUlp, 4, 7, false, true);
    soc_gpio_world_drive(SocGpioDomainUlp, 7, SocGpioDriveLow);
    run();
    EXPECT_TRUE(record.statuses.empty());
    EXPECT_EQ(soc_gpio_slot_status(SocGpioDomainUlp, 4), SocGpioSlotStatusPending | SocGpioSlotStatusFall);
    soc_gpio_slot_mask(SocGpioDomainUlp, 4, false);
    run();
    EXPECT_EQ(record.statuses.size(), 1u);
    EXPECT_EQ(soc_gpio_slot_status(SocGpioDomainUlp, 4), 0);
}

// Global because the UULP handler is installed with a null context.
std::vector<std::uint32_t> g_uulp_statuses;

void record_uulp_isr(void*) {
    const std::uint32_t status = soc_gpio_uulp_status();
    g_uulp_statuses.push_back(status);
    soc_gpio_uulp_clear(status);
}

TEST_F(SocGpioTest, UulpEdgesSetStatusBitPinPlusOneOnTheSharedLine) {
    install(kSocIrqUulpGpio, record_uulp_isr, nullptr);
    for (std::uint8_t pin = 0; pin < 4; pin++) soc_gpio_uulp_set_control(pin, true, 0, true, false);
    // Pin 2 is enabled for both edges (bits 2 and 10); pin 0 for falling only (bit 8).
    soc_gpio_uulp_set_edges((1u << 2) | (1u << (2 + 8)) | (1u << (0 + 8)));  // pin 2 both, pin 0 fall
    // Bits 3 and 1 are the status bits of pins 2 and 0.
    soc_gpio_uulp_unmask((1u << 3) | (1u << 1));
    soc_gpio_world_drive(SocGpioDomainUulp, 2, SocGpioDriveLow);
    run();
    soc_gpio_world_drive(SocGpioDomainUulp, 0, SocGpioDriveLow);
    run();
    soc_gpio_world_drive(SocGpioDomainUulp, 0, SocGpioDriveOpen);  // rise on pin 0: not configured
    run();
    soc_gpio_world_drive(SocGpioDomainUulp, 2, SocGpioDriveOpen);
    run();
    // Pin 2 falls (bit 3), pin 0 falls (bit 1), the pin 0 rise is not enabled, then pin 2 rises
    // (bit 3).
    EXPECT_EQ(g_uulp_statuses, (std::vector<std::uint32_t>{1u << 3, 1u << 1, 1u << 3}));
}

TEST_F(SocGpioTest, ContactBounceProducesExtraEdgesAndSettlesOnTheNewLevel) {
    SlotRecord record{SocGpioDomainHp, 0, {}};
    install(soc_gpio_slot_irq(SocGpioDomainHp, 0), record_slot_isr, &record);
    soc_gpio_set_pad(SocGpioDomainHp, 51, kInputPullUp);
    soc_gpio_slot_set(SocGpioDomainHp, 0, 51, true, true);
    soc_gpio_slot_mask(SocGpioDomainHp, 0, false);

    // 3 bounces: one fall now, then 6 flips with gaps of at most 500 µs, all done within 3 ms.
    soc_gpio_world_drive_bouncing(SocGpioDomainHp, 51, SocGpioDriveLow, 3, sim_us(500));
    run(sim_us(100));
    run(sim_ms(5));                         // 6 flips of at most 500 µs each
    EXPECT_EQ(record.statuses.size(), 7u);  // the press, then three bounces of two edges each
    EXPECT_FALSE(soc_gpio_read(SocGpioDomainHp, 51));

    // A new drive cancels what is left of a bounce.
    record.statuses.clear();
    // The plain drive right after cancels all 10 scheduled flips and leaves the level unchanged.
    // The only record is the rise from the bouncing call itself.
    soc_gpio_world_drive_bouncing(SocGpioDomainHp, 51, SocGpioDriveOpen, 5, sim_ms(1));
    soc_gpio_world_drive(SocGpioDomainHp, 51, SocGpioDriveOpen);
    run(sim_ms(20));
    EXPECT_EQ(record.statuses.size(), 1u);
    EXPECT_TRUE(soc_gpio_read(SocGpioDomainHp, 51));
}

TEST_F(SocGpioTest, AnUnknownPinHaltsTheChip) {
    // Only meaningful on the CPU: a second power-on is not allowed, so reuse the
    // running one through an event.
    engine_schedule_after(0, [] { soc_gpio_read(SocGpioDomainUlp, kSocGpioUlpPinCount); });
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "soc: gpio no such pin (domain 1, 12)");
}

}  // namespace
