// The input service in the whole firmware: debouncing with bouncing contacts, the slide
// switch, a button held at power-on, encoder deltas, and local delivery when the host
// never listens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pubsub.h"
#include "core/record.h"
#include "input/input.h"
#include "intercom.h"
#include "kernel/kernel.h"
#include "soc/soc_gpio.h"
#include "soc/soc_qei.h"
#include "soc/soc_qei_encoder.h"
#include "system_chip.h"

namespace {

using Payload = std::vector<std::uint8_t>;
using zoz::host::HostLinkDirection;

const Payload kOkPress = {0, 0, InputButtonOk, InputActionPress};
const Payload kOkRelease = {0, 0, InputButtonOk, InputActionRelease};
const Payload kBackPress = {0, 0, InputButtonBack, InputActionPress};
const Payload kStartPress = {0, 0, InputButtonStart, InputActionPress};

// The board's wiring of the controls used here.
constexpr std::uint8_t kUulpOk = 1;
constexpr std::uint8_t kUulpStart = 2;
constexpr std::uint8_t kUulpBack = 3;
constexpr std::uint8_t kUlpStatus = 7;
constexpr std::uint8_t kUlpApps = 6;
constexpr std::uint8_t kUlpEncoderA = 9;
constexpr std::uint8_t kUlpEncoderB = 10;

struct TimedPayload {
    SimTime time;
    Payload payload;
};

struct LocalEvents {
    std::vector<std::pair<SimTime, InputCommonEvent>> events;
    static void callback(const void* message, void* context) {
        EngineHostScope host;
        static_cast<LocalEvents*>(context)->events.emplace_back(
            engine_now(), *static_cast<const InputCommonEvent*>(message));
    }
};

class InputSystem : public ::testing::Test {
   protected:
    void run(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }
    // What the host received on the Input channel, in order.
    std::vector<TimedPayload> host_events() const {
        std::vector<TimedPayload> out;
        for (const auto& [time, trace] : chip.frames(HostLinkDirection::FromChip))
            if (trace.channel_id == IntercomChannelIdInput) out.push_back({time, trace.payload});
        return out;
    }
    std::vector<Payload> host_payloads() const {
        std::vector<Payload> out;
        for (const auto& e : host_events()) out.push_back(e.payload);
        return out;
    }
    // Firmware thread: until both ends have the Input channel open.
    void wait_for_input_channel() {
        for (;;) {
            {
                EngineHostScope host;
                if (chip.host.link().channel_open_on_chip(IntercomChannelIdInput)) break;
            }
            kernel_task_delay(1);
        }
        kernel_task_delay(20);
    }
    static void drive(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive level) {
        EngineHostScope host;
        soc_gpio_world_drive(domain, pin, level);
    }
    static void drive_bouncing(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive level, unsigned bounces) {
        EngineHostScope host;
        soc_gpio_world_drive_bouncing(domain, pin, level, bounces, sim_ms(1));
    }
    static SimTime now() { return engine_now(); }
    void turn(const SocQeiEncoderTurn& turn) {
        EngineHostScope host;
        encoder.turn(turn);
    }

    SystemChip chip;
    // The board's knob on its pads.
    SocQeiEncoder encoder{{SocGpioDomainUlp, kUlpEncoderA}, {SocGpioDomainUlp, kUlpEncoderB}};
};

TEST_F(InputSystem, BouncingContactsReportOnceAndShortGlitchesNotAtAll) {
    chip.host.open_channel(IntercomChannelIdInput);
    SimTime back_pressed = 0;
    chip.boot([&] {
        wait_for_input_channel();
        drive_bouncing(SocGpioDomainUulp, kUulpOk, SocGpioDriveLow, 6);
        kernel_task_delay(100);
        drive_bouncing(SocGpioDomainUulp, kUulpOk, SocGpioDriveHigh, 6);
        kernel_task_delay(100);
        // Low for 8 ms: the counter never reaches 10.
        drive(SocGpioDomainUulp, kUulpBack, SocGpioDriveLow);
        kernel_task_delay(8);
        drive(SocGpioDomainUulp, kUulpBack, SocGpioDriveHigh);
        kernel_task_delay(100);
        // A clean press reports on the eleventh 2 ms sample after the edge.
        back_pressed = now();
        drive(SocGpioDomainUulp, kUulpBack, SocGpioDriveLow);
        kernel_task_delay(100);
    });
    run(sim_s(1));
    const auto events = host_events();
    ASSERT_EQ(host_payloads(), (std::vector<Payload>{kOkPress, kOkRelease, kBackPress})) << chip.log();
    EXPECT_GE(events[2].time, back_pressed + sim_ms(20));
    EXPECT_LE(events[2].time, back_pressed + sim_ms(26));
}

TEST_F(InputSystem, BackPressedWhileOkBouncesReportsAfterOkSettles) {
    chip.host.open_channel(IntercomChannelIdInput);
    chip.boot([&] {
        wait_for_input_channel();
        // Ok keeps bouncing for several ms; Back goes down cleanly in the meantime.
        drive_bouncing(SocGpioDomainUulp, kUulpOk, SocGpioDriveLow, 12);
        kernel_task_delay(2);
        drive(SocGpioDomainUulp, kUulpBack, SocGpioDriveLow);
        kernel_task_delay(200);
    });
    run(sim_s(1));
    const auto events = host_events();
    ASSERT_EQ(host_payloads(), (std::vector<Payload>{kOkPress, kBackPress})) << chip.log();
    // Back settled first (a clean edge) but waits for the pass in which Ok no longer counts.
    EXPECT_LE(events[1].time - events[0].time, sim_ms(3));
}

TEST_F(InputSystem, SwitchFromStatusToAppsReportsOnlyTheNewPosition) {
    chip.host.open_channel(IntercomChannelIdInput);
    drive(SocGpioDomainUlp, kUlpStatus, SocGpioDriveLow);
    InputAbsoluteState before{};
    InputAbsoluteState after{};
    chip.boot([&] {
        auto* input = static_cast<Input*>(vorn_record_open(kInputRecordName));
        wait_for_input_channel();
        before = input_get_absolute_state(input);
        drive(SocGpioDomainUlp, kUlpStatus, SocGpioDriveHigh);
        drive(SocGpioDomainUlp, kUlpApps, SocGpioDriveLow);
        kernel_task_delay(100);
        after = input_get_absolute_state(input);
    });
    run(sim_s(1));
    EXPECT_EQ(before.switch_position, InputSwitchPositionStatus);
    EXPECT_EQ(after.switch_position, InputSwitchPositionApps);
    EXPECT_EQ(after.buttons, 0);
    const Payload status = {1, 0, InputSwitchPositionStatus, 0};
    const Payload apps = {1, 0, InputSwitchPositionApps, 0};
    // The position held at start is announced twice (at the first reading and once the link is up).
    EXPECT_EQ(host_payloads(), (std::vector<Payload>{status, status, apps}));
}

TEST_F(InputSystem, StartHeldAtPowerOnIsInTheStateAtOnceAndAnnouncedTwice) {
    chip.host.open_channel(IntercomChannelIdInput);
    drive(SocGpioDomainUulp, kUulpStart, SocGpioDriveLow);
    InputAbsoluteState at_open{};
    SimTime opened = kSimTimeNever;
    chip.boot([&] {
        auto* input = static_cast<Input*>(vorn_record_open(kInputRecordName));
        at_open = input_get_absolute_state(input);
        opened = now();
    });
    run(sim_s(1));
    EXPECT_EQ(at_open.buttons, InputButtonMaskStart);
    // The record exists before the link is up.
    EXPECT_LT(opened, chip.event_times<zoz::host::LinkUp>().at(0));
    EXPECT_EQ(host_payloads(), (std::vector<Payload>{kStartPress, kStartPress}));
}

// Backwards from rest the counter wraps 0x0000 -> 0xFFFF (-1); then three counts per
// velocity window come out as -3 each (FD FF on the wire).
TEST_F(InputSystem, EncoderDeltasAreSignedAndPerWindow) {
    chip.host.open_channel(IntercomChannelIdInput);
    chip.boot([&] {
        wait_for_input_channel();
        SimTime window = 0;
        {
            EngineHostScope host;
            window = soc_qei_velocity_window();
        }
        // Just under a third of a window per detent, so every window holds three counts.
        turn({-10, window * 32 / 100});
    });
    run(sim_s(1));
    const Payload minus1 = {2, 0, 0xFF, 0xFF};
    const Payload minus3 = {2, 0, 0xFD, 0xFF};
    EXPECT_EQ(host_payloads(), (std::vector<Payload>{minus1, minus3, minus3, minus3})) << chip.log();
}

// The knob turned slowly one way and quickly back, its contacts bouncing on every edge:
// the decoder's filter takes the bounce out, so the host hears each detent once, in the
// right direction, and the movements add up to where the knob is.
TEST_F(InputSystem, TurningTheBouncingKnobReportsEachDetentOnce) {
    chip.host.open_channel(IntercomChannelIdInput);
    LocalEvents local;
    chip.boot([&] {
        vorn_pubsub_subscribe(static_cast<VornPubSub*>(vorn_record_open(kInputEventsRecordName)),
                              &LocalEvents::callback, &local);
        wait_for_input_channel();
        // A detent every 20 ms, slower than a velocity window: one event per detent.
        turn({4, sim_ms(20), 4, sim_us(20)});
        kernel_task_delay(300);
        // Two detents within one window: the start of movement, then the rest at its end.
        turn({-3, sim_ms(2), 4, sim_us(20)});
        kernel_task_delay(300);
    });
    run(sim_s(2));
    const Payload plus1 = {2, 0, 0x01, 0x00};
    const Payload minus1 = {2, 0, 0xFF, 0xFF};
    const Payload minus2 = {2, 0, 0xFE, 0xFF};
    EXPECT_EQ(host_payloads(), (std::vector<Payload>{plus1, plus1, plus1, plus1, minus1, minus2}))
        << chip.log();
    int sum = 0;
    for (const auto& [time, event] : local.events) {
        EXPECT_EQ(event.device, InputDeviceEncoder);
        sum += event.encoder_delta;
    }
    EXPECT_EQ(sum, 1);
}

// A host that never opens the Input channel costs each event one send timeout, not the
// service: local subscribers keep getting every event.
TEST_F(InputSystem, LocalSubscribersKeepGettingEventsWhenTheHostNeverListens) {
    LocalEvents local;
    std::vector<SimTime> edges;
    chip.boot([&] {
        vorn_pubsub_subscribe(static_cast<VornPubSub*>(vorn_record_open(kInputEventsRecordName)),
                              &LocalEvents::callback, &local);
        kernel_task_delay(200);
        for (SocGpioDrive level : {SocGpioDriveLow, SocGpioDriveHigh, SocGpioDriveLow, SocGpioDriveHigh}) {
            {
                EngineHostScope host;
                edges.push_back(now());
            }
            drive(SocGpioDomainUulp, kUulpOk, level);
            kernel_task_delay(300);
        }
    });
    run(sim_s(2));
    ASSERT_EQ(local.events.size(), 4u) << chip.log();
    for (std::size_t i = 0; i < 4; i++) {
        EXPECT_EQ(local.events[i].second.device, InputDeviceButton);
        EXPECT_EQ(local.events[i].second.button_event.action, i % 2 ? InputActionRelease : InputActionPress);
        EXPECT_LT(local.events[i].first, edges[i] + sim_ms(30));
    }
    EXPECT_TRUE(host_payloads().empty());
}

}  // namespace
