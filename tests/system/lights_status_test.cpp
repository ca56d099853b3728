// The status LED service in the whole firmware: each preset's colours over time, the
// brightness rules, invalid host frames, and the LED going dark when the link fails.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/record.h"
#include "intercom.h"
#include "kernel/kernel.h"
#include "lights_led_trace.h"
#include "status_lights/status_lights.h"
#include "status_lights/status_lights_brightness.h"
#include "system_chip.h"

namespace {

using Registers = std::array<std::uint32_t, 3>;

Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{b, g, r, 255};
}

Registers registers_at(std::uint8_t r, std::uint8_t g, std::uint8_t b, float brightness = 1.0f) {
    return {led_register_for_duty(status_lights_scale_component(r, brightness)),
            led_register_for_duty(status_lights_scale_component(g, brightness)),
            led_register_for_duty(status_lights_scale_component(b, brightness))};
}

// Firmware thread: sleeps until `tick`.
void delay_until(KernelTick tick) {
    const KernelTick now = kernel_get_tick_count();
    if (tick > now) kernel_task_delay(tick - now);
}

bool pwm_running() {
    return soc_pwm_world_channel_running(0) && soc_pwm_world_channel_running(2) &&
           soc_pwm_world_channel_running(3);
}

struct Sample {
    const char* what;
    Registers seen;
    Registers expected;
    bool running;
};

class StatusLightsSystem : public ::testing::Test {
   protected:
    void run(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }
    // Firmware thread: records what the duty registers hold now.
    void sample(const char* what, const Registers& expected) {
        const Registers seen = led_duty_registers();
        const bool running = pwm_running();
        EngineHostScope host;
        samples.push_back({what, seen, expected, running});
    }
    void expect_samples() {
        ASSERT_FALSE(samples.empty());
        for (const Sample& s : samples) {
            EXPECT_EQ(s.seen, s.expected) << s.what;
            EXPECT_TRUE(s.running) << s.what;
        }
    }
    // Firmware thread, host scope inside: the host's 6-byte frame on channel StatusLights.
    void host_send(std::vector<std::uint8_t> frame) {
        EngineHostScope host;
        chip.host.send(IntercomChannelIdStatusLights, frame);
    }
    void wait_for_chip_channel() {
        for (;;) {
            {
                EngineHostScope host;
                if (chip.host.link().channel_open_on_chip(IntercomChannelIdStatusLights)) return;
            }
            kernel_task_delay(1);
        }
    }

    SystemChip chip;
    LedTrace trace;
    std::vector<Sample> samples;
};

// Local callers' presets, sampled mid-tick at chosen ticks of each animation.
TEST_F(StatusLightsSystem, PresetsShowTheirColoursAtTheirTicks) {
    chip.boot([&] {
        auto* lights = static_cast<StatusLights*>(vorn_record_open(kStatusLightsRecordName));
        // Past the start-up log burst: the log UART keeps the threads that log busy meanwhile.
        kernel_task_delay(100);

        KernelTick start = kernel_get_tick_count();
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(255, 0, 10));
        delay_until(start + 1);
        sample("static, at once", registers_at(255, 0, 10));
        delay_until(start + 2500);
        sample("static, 2.5 s", registers_at(255, 0, 10));

        start = kernel_get_tick_count();
        status_lights_run_preset(lights, StatusLightsPresetBlink, rgb(255, 165, 0));
        const struct {
            unsigned ms;
            bool on;
        } blink[] = {{1, true}, {250, true}, {750, false}, {1250, true}, {1750, false}, {4250, true}};
        for (const auto& at : blink) {
            delay_until(start + at.ms);
            sample("blink", at.on ? registers_at(255, 165, 0) : Registers{0, 0, 0});
        }

        // Tick k shows level k + 1 up to 128, then 255 - k; green 100 is below 128 and stays dark.
        start = kernel_get_tick_count();
        status_lights_run_preset(lights, StatusLightsPresetFade, rgb(200, 100, 0));
        const struct {
            unsigned tick;
            std::uint8_t level;
        } fade[] = {{0, 1}, {63, 64}, {127, 128}, {128, 127}, {200, 55}, {255, 0}, {256, 1}, {300, 45}};
        for (const auto& at : fade) {
            delay_until(start + at.tick * 10 + 5);
            sample("fade", registers_at(at.level, 0, 0));
        }

        // Hue k + 1 at tick k, saturation 255, value 16; the command's colour is ignored.
        start = kernel_get_tick_count();
        status_lights_run_preset(lights, StatusLightsPresetRainbowGradient, rgb(0, 0, 255));
        const struct {
            unsigned tick;
            Registers expected;
        } rainbow[] = {{0, registers_at(16, 0, 0)},   {42, registers_at(15, 16, 0)},
                       {85, registers_at(0, 16, 0)},  {128, registers_at(0, 15, 16)},
                       {171, registers_at(0, 0, 16)}, {254, registers_at(16, 0, 1)},
                       {255, registers_at(16, 0, 0)}};
        for (const auto& at : rainbow) {
            delay_until(start + at.tick * 16 + 8);
            sample("rainbow", at.expected);
        }

        // Back to back: the second preset's first colour is out at once.
        start = kernel_get_tick_count();
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(0, 255, 0));
        status_lights_run_preset(lights, StatusLightsPresetBlink, rgb(0, 0, 255));
        delay_until(start + 1);
        sample("second of two", registers_at(0, 0, 255));
        delay_until(start + 600);
        sample("second of two, off phase", Registers{0, 0, 0});
    });
    run(sim_s(20));
    expect_samples();
}

// Brightness from the host: stored while off, applied at once while on, 0 keeps a lit
// channel at duty 4; invalid frames leave the LED alone; preset 0 turns it off.
TEST_F(StatusLightsSystem, HostCommandsBrightnessAndInvalidFrames) {
    chip.host.open_channel(IntercomChannelIdStatusLights);
    bool running_after_brightness_while_off = true;
    Registers after_brightness_while_off{};
    bool running_after_off = true;
    chip.boot([&] {
        wait_for_chip_channel();
        host_send({1, 50, 0, 0, 0, 0});
        kernel_task_delay(20);
        running_after_brightness_while_off = pwm_running();
        after_brightness_while_off = led_duty_registers();

        host_send({0, StatusLightsPresetStaticColor, 0, 0, 255, 255});
        kernel_task_delay(20);
        sample("red at 50 %", {led_register_for_duty(18183), 0, 0});

        host_send({1, 0, 0x11, 0x22, 0x33, 0x44});
        kernel_task_delay(20);
        sample("red at 0 %", {led_register_for_duty(4), 0, 0});

        host_send({1, 100, 0, 0, 0, 0});
        kernel_task_delay(20);
        sample("red at 100 %", {led_register_for_duty(65535), 0, 0});

        const std::vector<std::vector<std::uint8_t>> invalid = {
            {2, 0, 0, 0, 0, 0},          // unknown id
            {0, 5, 255, 255, 255, 255},  // preset above 4
            {1, 101, 0, 0, 0, 0},        // brightness above 100
            {0, 1, 255, 0, 0, 0, 0},     // 7 bytes
            {0, 1, 255, 0, 0},           // 5 bytes
        };
        for (const auto& frame : invalid) host_send(frame);
        kernel_task_delay(50);
        sample("after invalid frames", {led_register_for_duty(65535), 0, 0});

        host_send({0, StatusLightsPresetOff, 0, 0, 0, 0});
        kernel_task_delay(20);
        running_after_off = pwm_running();
    });
    run(sim_s(2));
    EXPECT_FALSE(running_after_brightness_while_off);
    EXPECT_EQ(after_brightness_while_off, (Registers{0, 0, 0}));
    expect_samples();
    EXPECT_FALSE(running_after_off);
    EXPECT_TRUE(chip.log_has("Invalid command dropped: id 2")) << chip.log();
    EXPECT_TRUE(chip.log_has("Invalid command dropped: id 0, argument 5"));
    EXPECT_TRUE(chip.log_has("Invalid command dropped: id 1, argument 101"));
    EXPECT_TRUE(chip.log_has("Frame of 7 bytes dropped"));
    EXPECT_TRUE(chip.log_has("Frame of 5 bytes dropped"));
}

// The LED's PWM as the firmware sets it up: 3 kHz on every colour with the duties the
// brightness curve gives, dark and stopped on preset Off, and running again on the next
// preset (a stop leaves the counters held in reset).
TEST_F(StatusLightsSystem, TheLedRunsAtThreeKilohertzThroughOffAndOnAgain) {
    chip.host.open_channel(IntercomChannelIdStatusLights);
    std::vector<std::pair<const char*, SocPwmLed>> looks;
    const auto look = [&](const char* what) {
        const SocPwmLed led = soc_pwm_world_led_outputs();
        EngineHostScope host;
        looks.emplace_back(what, led);
    };
    chip.boot([&] {
        wait_for_chip_channel();
        host_send({0, StatusLightsPresetStaticColor, 0, 128, 255, 255});
        kernel_task_delay(20);
        look("static");
        host_send({0, StatusLightsPresetOff, 0, 0, 0, 0});
        kernel_task_delay(20);
        look("off");
        host_send({0, StatusLightsPresetStaticColor, 0, 128, 255, 255});
        kernel_task_delay(20);
        look("static again");
    });
    run(sim_s(2));
    ASSERT_EQ(looks.size(), 3u);
    const double duties[] = {led_register_for_duty(status_lights_scale_component(255, 1.0f)) / 60000.0,
                             led_register_for_duty(status_lights_scale_component(128, 1.0f)) / 60000.0, 0};
    for (const auto& [what, led] : looks) {
        const bool on = std::string(what) != "off";
        const SocPwmLedOutput outputs[] = {led.red, led.green, led.blue};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(outputs[i].drive, on ? SocPwmLedDriveSwitching : SocPwmLedDriveStopped)
                << what << " " << i;
            EXPECT_EQ(outputs[i].frequency_hz, on ? 3000.0 : 0.0) << what << " " << i;
            EXPECT_DOUBLE_EQ(outputs[i].seen, on ? duties[i] : 0.0) << what << " " << i;
        }
    }
}

TEST_F(StatusLightsSystem, LinkFailureTurnsTheLedOffAtOnce) {
    chip.host.open_channel(IntercomChannelIdStatusLights);
    trace.start();
    chip.boot([&] {
        wait_for_chip_channel();
        host_send({0, StatusLightsPresetBlink, 255, 0, 0, 255});
        kernel_task_delay(100);
        EngineHostScope host;
        // The next frame from the chip (a heartbeat at the latest) stalls; its watchdog fails the link.
        chip.host.set_reading(false);
    });
    run(sim_s(12));
    const std::string failure = "Other side is not responding";
    ASSERT_TRUE(chip.log_has(failure)) << chip.log();
    const SimTime failed_at = sim_ms(*chip.log_tick(failure));
    EXPECT_NE(trace.first(LedColor{0, 0, 255}), kSimTimeNever);
    // The status changes a tick or two before its log line: from then on the blink's on
    // phases stop and the PWM is off.
    EXPECT_EQ(trace.changes().back().color, (LedColor{0, 0, 0}));
    EXPECT_LT(trace.changes().back().time, failed_at);
    EXPECT_GT(trace.changes().size(), 4u);
    EXPECT_FALSE(pwm_running());
}

}  // namespace
