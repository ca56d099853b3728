/*
 * Exercises the GPIO layer on a simulated chip. Each test boots the board through the early and
 * full resource initialization, runs its body on the chip, then checks pad, mux, direction and
 * interrupt-controller state from outside. world_drive moves a line as the outside world would.
 * record_edge logs each edge callback and whether it ran in interrupt context. Each misuse case
 * makes one wrong call after boot and expects the chip to halt with a given message before the
 * body can set done.
 */
#include "vorn_hal_gpio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log_test_support.h"
#include "core/vorn_test_support.h"
#include "engine/engine.h"
#include "kernel/kernel.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"
#include "vorn_hal_resources.h"

namespace {

// The pin's GpioType is cast straight to the SOC domain, so the two enumerations must number HP,
// ULP and UULP alike.
void world_drive(const GpioPin& pin, SocGpioDrive drive) {
    EngineHostScope host;
    soc_gpio_world_drive(static_cast<SocGpioDomain>(pin.type), pin.pin, drive);
}

class VornHalGpioTest : public ::testing::Test {
   protected:
    // The board as the start-up leaves it: pins set up early, interrupt lines enabled.
    void boot(std::function<void()> body) {
        // The body runs only after both resource inits, and done is set only if it returns, so a
        // halt inside it leaves done false.
        chip.boot([this, body] {
            {
                // The log is attached before the inits so their "Init OK" lines are captured.
                EngineHostScope host;
                log.attach();
            }
            vorn_hal_resources_init_early();
            vorn_hal_resources_init();
            body();
            done = true;
        });
    }

    VornTestChip chip;
    LogCapture log;
    // run_until waits on this flag; the misuse tests check that it stays false.
    bool done = false;
};

TEST_F(VornHalGpioTest, InputControlsAreConfiguredAsPulledUpInputsAndTheLinesEnabled) {
    boot([] {});
    chip.run_until(done);
    // Asserted rather than expected so the loop below never indexes past the eight labels.
    ASSERT_EQ(input_pins_count, 8u);
    const char* labels[] = {"Ok",         "Back",        "Start/Pause",    "Switch Zorv", "Switch Status",
                            "Switch Off", "Switch Apps", "Switch Settings"};
    for (std::size_t i = 0; i < input_pins_count; i++) {
        const InputPin& row = input_pins[i];
        EXPECT_STREQ(row.name, labels[i]);
        const auto domain = static_cast<SocGpioDomain>(row.gpio->type);
        EXPECT_FALSE(soc_gpio_world_is_output(domain, row.gpio->pin)) << row.name;
        // Nothing presses anything: every active-low control reads released.
        EXPECT_TRUE(soc_gpio_world_level(domain, row.gpio->pin)) << row.name;
        // UULP pins take no pull (one is a misuse case below), so only HP and ULP pads are read
        // back.
        if (domain != SocGpioDomainUulp) {
            const SocGpioPad pad = soc_gpio_get_pad(domain, row.gpio->pin);
            EXPECT_TRUE(pad.receiver_enable) << row.name;
            EXPECT_EQ(pad.pull, SocGpioPullUp) << row.name;
        }
    }
    // One button row and one switch row are spot-checked beyond the names.
    EXPECT_EQ(input_pins[2].device, InputDeviceButton);
    EXPECT_EQ(input_pins[2].button, InputButtonStart);
    EXPECT_EQ(input_pins[7].cond, GpioConditionFall);
    EXPECT_EQ(input_pins[7].pos, InputSwitchPositionSettings);
    // Two HP slot lines, the ULP pin line and the UULP line, all at priority 5 and enabled, as the
    // start-up leaves them.
    for (int irq : {soc_irq_hp_gpio_pin(0), soc_irq_hp_gpio_pin(7), kSocIrqUlpGpioPin, kSocIrqUulpGpio}) {
        EXPECT_EQ(soc_nvic_get_priority(irq), 5) << irq;
        EXPECT_TRUE(soc_nvic_is_enabled(irq)) << irq;
    }
    EXPECT_NE(log.text.find("[VornHalResources] \x1b[0mInit OK"), std::string::npos) << log.text;
}

TEST_F(VornHalGpioTest, ConfigurationSetsPadMuxAndDirection) {
    boot([] {
        vorn_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullDown, GpioSpeedHigh,
                              GpioAltFn2USART0_TX);
        vorn_hal_gpio_init(&gpio_ulp_2, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
        vorn_hal_gpio_init_simple(&gpio_sw_ok, GpioModeInput);
    });
    chip.run_until(done);
    // gpio_usart0_tx is read back as HP pin 54: the pull-down is set, GpioSpeedHigh shows as slew
    // rate 1, and the drive strength stays 0.
    const SocGpioPad pad = soc_gpio_get_pad(SocGpioDomainHp, 54);
    EXPECT_TRUE(pad.receiver_enable);
    EXPECT_EQ(pad.pull, SocGpioPullDown);
    EXPECT_EQ(pad.slew_rate, 1);
    EXPECT_EQ(pad.drive_strength, 0);
    // 2 is the mux number that GpioAltFn2USART0_TX shares with the other USART0 names.
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainHp, 54), 2);
    EXPECT_TRUE(soc_gpio_world_is_output(SocGpioDomainHp, 54));
    // Open drain: an input whose latch holds 0, so the line floats high on its own.
    EXPECT_FALSE(soc_gpio_world_is_output(SocGpioDomainUlp, 2));
    // vorn_hal_gpio_init without an alt function leaves the ULP mux at function 0.
    EXPECT_EQ(soc_gpio_world_function(SocGpioDomainUlp, 2), 0);
    // gpio_sw_ok is UULP pin 1, left an input by init_simple.
    EXPECT_FALSE(soc_gpio_world_is_output(SocGpioDomainUulp, 1));
}

TEST_F(VornHalGpioTest, ReadingFollowsTheLineInEachDomain) {
    std::vector<bool> levels;
    boot([&] {
        // Each pin reads high while released, then low once driven, giving alternating levels per
        // pin.
        for (const GpioPin* pin : {&gpio_sw_ok, &gpio_sw_status, &gpio_sw_zorv}) {
            levels.push_back(vorn_hal_gpio_read(pin));
            world_drive(*pin, SocGpioDriveLow);
            levels.push_back(vorn_hal_gpio_read(pin));
        }
    });
    chip.run_until(done);
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false, true, false}));
}

// all_in_isr starts true and is ANDed per call, so it passes with no calls; the calls vector
// catches that case.
struct EdgeLog {
    std::vector<std::string> calls;
    bool all_in_isr = true;
};

struct EdgeTarget {
    EdgeLog* log;
    const char* name;
};

// Records the interrupt-context flag first, then appends the target's name inside a host scope.
void record_edge(void* context) {
    auto* target = static_cast<EdgeTarget*>(context);
    target->log->all_in_isr &= kernel_is_in_isr();
    EngineHostScope host;
    target->log->calls.push_back(target->name);
}

TEST_F(VornHalGpioTest, EdgeCallbacksRunForTheirConditionInEachDomain) {
    EdgeLog edges;
    EdgeTarget hp{&edges, "hp"}, ulp{&edges, "ulp"}, uulp{&edges, "uulp"};
    boot([&] {
        // Zorv is the HP pin, apps the ULP pin and back the UULP pin, each with a different
        // condition.
        vorn_hal_gpio_add_int_callback(&gpio_sw_zorv, GpioConditionFall, record_edge, &hp);
        vorn_hal_gpio_add_int_callback(&gpio_sw_apps, GpioConditionRiseFall, record_edge, &ulp);
        vorn_hal_gpio_add_int_callback(&gpio_sw_back, GpioConditionRise, record_edge, &uulp);
        const GpioPin* pins[] = {&gpio_sw_zorv, &gpio_sw_apps, &gpio_sw_back};
        for (const GpioPin* pin : pins) {
            world_drive(*pin, SocGpioDriveLow);
            // Each press and each release is followed by 1 ms so the edge interrupt runs before
            // the line changes again.
            vorn_delay_ms(1);
            world_drive(*pin, SocGpioDriveOpen);
            vorn_delay_ms(1);
        }
    });
    chip.run_until(done);
    // Press then release per pin: falling-only HP logs at the press, rise-and-fall ULP logs at
    // both, rising-only UULP logs at the release, giving hp, ulp, ulp, uulp.
    EXPECT_EQ(edges.calls, (std::vector<std::string>{"hp", "ulp", "ulp", "uulp"}));
    EXPECT_TRUE(edges.all_in_isr);
}

void ignore_edge(void*) {}

// act runs after boot; message must appear both in the halt and in the captured log.
struct MisuseCase {
    const char* name;
    void (*act)();
    const char* message;
};

// Test output shows the case's name instead of the struct's bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

// A UULP pin on which an interrupt callback is a misuse.
const GpioPin kUulpPin4 = {GpioTypeUulp, 4};
// Domain 3 lies past the three GpioType values.
const GpioPin kNoDomain = {static_cast<GpioType>(3), 0};

const MisuseCase kMisuseCases[] = {
    {"NinthHpInterrupt",
     [] {
         // Nine HP pins, 20 to 28: the ninth registration exceeds the interrupt count.
         for (std::uint8_t pin = 20; pin < 29; pin++) {
             static GpioPin pins[9];
             pins[pin - 20] = {GpioTypeHp, pin};
             vorn_hal_gpio_add_int_callback(&pins[pin - 20], GpioConditionFall, ignore_edge, nullptr);
         }
     },
     "Maximum HP/ULP interrupt count exceeded"},
    {"UulpInterruptOnPin4",
     [] { vorn_hal_gpio_add_int_callback(&kUulpPin4, GpioConditionFall, ignore_edge, nullptr); },
     "Fatal Error"},
    {"PullOnUulp", [] { vorn_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); },
     "Fatal Error"},
    {"UnknownDomain", [] { vorn_hal_gpio_read(&kNoDomain); }, "Fatal Error"},
    {"UnknownMode", [] { vorn_hal_gpio_init_simple(&gpio_ulp_2, static_cast<GpioMode>(3)); }, "Fatal Error"},
    {"NullCallback",
     [] { vorn_hal_gpio_add_int_callback(&gpio_sw_zorv, GpioConditionFall, nullptr, nullptr); },
     "vorn_check failed"},
    {"RouteOfAnHpPin", [] { vorn_hal_gpio_enable_ulp_on_hp(&gpio_sw_zorv, GpioAltFn6UART1_RX); },
     "Fatal Error"},
    {"GroupInterrupt", [] { soc_nvic_set_pending(kSocIrqHpGpioGroup0); }, "Not implemented"},
};

class VornHalGpioMisuseTest : public VornHalGpioTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(VornHalGpioMisuseTest, StopsTheChip) {
    boot([] {
        // Only for GroupInterrupt: boot enables the slot lines but not this group line, so it is
        // enabled here at priority 5 for the pended interrupt to reach its handler.
        soc_nvic_set_priority(kSocIrqHpGpioGroup0, 5);
        soc_nvic_enable(kSocIrqHpGpioGroup0);
        GetParam().act();
        // Gives a pended interrupt 1 ms to run before the body could return and set done.
        vorn_delay_ms(1);
    });
    chip.expect_halt(GetParam().message);
    EXPECT_FALSE(done);
    EXPECT_NE(log.text.find(GetParam().message), std::string::npos) << log.text;
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Gpio, VornHalGpioMisuseTest, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
