// The Matter platform port in the whole firmware: the event loop and its queue, the stack's
// timers and clocks, the Wi-Fi events, operational hours. Test bodies run on the test
// thread, above the Matter thread, so the loop runs only while a body waits.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "PlatformManagerImpl.h"
#include "chip/configuration_manager.h"
#include "chip/system_layer.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "device_services.h"
#include "host_matter.h"
#include "matter_test_records.h"
#include "wifi/wifi.h"

namespace {

using namespace zoz::host;
using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformManagerImpl;
namespace EventType = chip::DeviceLayer::DeviceEventType;

PlatformManagerImpl& platform() {
    return PlatformManagerImpl::sInstance;
}

// What the bodies record, in plain memory: they run on firmware threads.
struct Record {
    std::array<std::uint32_t, 128> values{};
    std::size_t count = 0;
    void add(std::uint32_t value) {
        if (count < values.size()) values[count++] = value;
    }
    std::vector<std::uint32_t> list() const { return {values.begin(), values.begin() + count}; }
};

class MatterPlatformSystem : public ::testing::Test {
   protected:
    // Boots the chip with the node's records; `body` runs on the test thread once the host
    // has seen BackendReady, or at once without an Initialization frame (the node then never
    // starts and its loop never runs).
    void run(std::function<void()> body, bool initialize = true, SimTime limit = sim_s(60)) {
        device.then = [this, body = std::move(body), initialize] {
            while (initialize && !backend_ready()) vorn_delay_ms(10);
            body();
            done = true;
        };
        device.start({kHostMatterChannelId}, matter_test_commissioning_records());
        if (initialize)
            device.send(kHostMatterChannelId, *host_matter_initialization(
                                                  host_matter_test_certification_declaration(), 2, "rev B"));
        device.run_until([&] { return done; }, limit);
    }

    bool backend_ready() const {
        const auto it = device.received.find(kHostMatterChannelId);
        return it != device.received.end() && it->second.size() >= 3;
    }

    DeviceServicesChip device;
    bool done = false;
};

TEST_F(MatterPlatformSystem, ASecondLoopCallLogsAndReturns) {
    bool returned = false;
    run([&] {
        platform().RunEventLoop();
        returned = true;
    });
    EXPECT_TRUE(returned);
    EXPECT_TRUE(device.log_has("Matter", "Error trying to run the event loop while it is already running"));
}

Record sFired;

void record_fired(chip::System::Layer*, void*) {
    sFired.add(vorn_get_tick());
}

void arm_timer(std::intptr_t) {
    sFired.add(vorn_get_tick());
    (void)chip::DeviceLayer::SystemLayer().StartTimer(100, &record_fired, &sFired);
}

TEST_F(MatterPlatformSystem, TimersFireOnTimeWhetherArmedFromTheLoopOrAnotherThread) {
    run([&] {
        // Another thread: the sleeping loop must recompute its wait.
        platform().LockChipStack();
        sFired.add(vorn_get_tick());
        (void)chip::DeviceLayer::SystemLayer().StartTimer(100, &record_fired, &sFired);
        platform().UnlockChipStack();
        vorn_delay_ms(300);
        // The loop itself: taken into account at its next wait.
        (void)platform().ScheduleWork(&arm_timer, 0);
        vorn_delay_ms(300);
    });
    const auto ticks = sFired.list();
    ASSERT_EQ(ticks.size(), 4u) << device.chip.log();
    EXPECT_EQ(ticks[1] - ticks[0], 100u);
    EXPECT_EQ(ticks[3] - ticks[2], 100u);
}

ChipDeviceEvent noop() {
    ChipDeviceEvent event{};
    event.Type = EventType::kNoOp;
    return event;
}

TEST_F(MatterPlatformSystem, AFullQueueFailsAPostAfterOneTickButKeepsTheEventsOfThoseTheLoopWaitsFor) {
    int accepted = 0;
    CHIP_ERROR failed = MatterErrorOk;
    std::uint32_t waited = 0;
    CHIP_ERROR locked_post = MatterErrorInternal;
    std::uint32_t kept_after_wifi = 0;
    int kept_more = 0;
    CHIP_ERROR dropped = MatterErrorOk;
    run(
        [&] {
            // The node never got its Initialization frame: nothing drains the queue.
            vorn_delay_ms(6000);
            const ChipDeviceEvent event = noop();
            while (accepted < 100 && platform().PostEvent(&event) == MatterErrorOk) accepted++;
            // Timed without the log line, whose transmission takes time of its own.
            const VornLogLevel level = vorn_log_get_level();
            vorn_log_set_level(VornLogLevelNone);
            const std::uint32_t before = vorn_get_tick();
            failed = platform().PostEvent(&event);
            waited = vorn_get_tick() - before;
            vorn_log_set_level(level);
            (void)platform().PostEvent(&event);
            // The Wi-Fi service's four events are kept, in order, instead of stopping the chip.
            const WifiBackendState connected = WifiBackendStateConnected;
            vorn_pubsub_publish(static_cast<VornPubSub*>(vorn_record_open(kWifiRecordName)), &connected);
            kept_after_wifi = platform().DeferredEvents();
            // A holder of the stack lock is kept as well.
            platform().LockChipStack();
            locked_post = platform().PostEvent(&event);
            platform().UnlockChipStack();
            while (kept_more < 100 && platform().PostEventOrRetry(&event) == MatterErrorOk) kept_more++;
            dropped = platform().PostEventOrRetry(&event);
        },
        false);
    EXPECT_EQ(accepted, 64);
    EXPECT_EQ(failed, matter_error_from_os_status(VornStatusErrorTimeout));
    EXPECT_EQ(waited, 1u);
    EXPECT_TRUE(device.log_has("Matter", "Failed to post event to CHIP Platform event queue"));
    EXPECT_EQ(kept_after_wifi, 4u);
    EXPECT_TRUE(device.log_has("Matter", "CHIP Platform event queue full: event 0x8001 and later ones"));
    EXPECT_EQ(locked_post, MatterErrorOk);
    EXPECT_EQ(kept_more, static_cast<int>(PlatformManagerImpl::kMaxDeferredEvents) - 5);
    EXPECT_EQ(dropped, MatterErrorNoMemory);
}

Record sFloodRun;
constexpr std::uint32_t kFloodEvents = 100;

void flood_step(std::intptr_t index) {
    sFloodRun.add(static_cast<std::uint32_t>(index));
}

// On the loop thread: more work than the queue holds, each posted with the stack's
// post-or-die, which a full queue used to turn into a stopped chip.
void flood(std::intptr_t) {
    for (std::uint32_t i = 0; i < kFloodEvents; i++) {
        ChipDeviceEvent event{};
        event.Type = EventType::kCallWorkFunct;
        event.CallWorkFunct.WorkFunct = &flood_step;
        event.CallWorkFunct.Arg = static_cast<std::intptr_t>(i);
        platform().PostEventOrDie(&event);
    }
}

TEST_F(MatterPlatformSystem, TheLoopFloodingItsOwnQueueLosesNothing) {
    std::uint32_t kept_at_end = 1;
    run([&] {
        (void)platform().ScheduleWork(&flood, 0);
        vorn_delay_ms(1000);
        kept_at_end = platform().DeferredEvents();
    });
    std::vector<std::uint32_t> expected(kFloodEvents);
    for (std::uint32_t i = 0; i < kFloodEvents; i++) expected[i] = i;
    EXPECT_EQ(sFloodRun.list(), expected);
    EXPECT_EQ(kept_at_end, 0u);
    EXPECT_TRUE(device.log_has("Matter", "CHIP Platform event queue full: event 0x2 and later ones"));
    EXPECT_TRUE(device.log_has("Matter", "Kept events posted, the last 36 now"));
}

Record sPublicEvents;

void record_public_event(const ChipDeviceEvent* event, std::intptr_t) {
    std::uint32_t detail = 0;
    switch (event->Type) {
        case EventType::kWiFiConnectivityChange:
            detail = event->WiFiConnectivityChange.Result;
            break;
        case EventType::kInternetConnectivityChange:
            detail = event->InternetConnectivityChange.IPv4 << 4 | event->InternetConnectivityChange.IPv6;
            break;
        case EventType::kInterfaceIpAddressChanged:
            detail = static_cast<std::uint32_t>(event->InterfaceIpAddressChanged.Type);
            break;
        default:
            break;
    }
    sPublicEvents.add(static_cast<std::uint32_t>(event->Type) << 8 | detail);
}

TEST_F(MatterPlatformSystem, WifiConnectedThenReconnectingReportsConnectivityAndAddressesAndRestartsDnssd) {
    run([&] {
        platform().LockChipStack();
        (void)platform().AddEventHandler(&record_public_event, 0);
        platform().UnlockChipStack();
        auto* wifi = static_cast<VornPubSub*>(vorn_record_open(kWifiRecordName));
        for (WifiBackendState state : {WifiBackendStateConnected, WifiBackendStateReconnecting}) {
            vorn_pubsub_publish(wifi, &state);
            vorn_delay_ms(50);
        }
    });
    // Type, then the result: established 1, lost 2, no change 0; IPv6 assigned 1, lost 3.
    EXPECT_EQ(sPublicEvents.list(), (std::vector<std::uint32_t>{
                                        0x800101, 0x800301, 0x800601, 0x801300,  // connected
                                        0x800102, 0x800302, 0x800603, 0x801300,  // reconnecting
                                    }));
    EXPECT_TRUE(device.log_has("Matter", "ConnectivityManagerImpl::WifiEvent(2)"));
}

TEST_F(MatterPlatformSystem, RealTimeStartsAtTheMatterEpochAndAnEarlierTimeMakesItUnknown) {
    constexpr std::uint64_t kMatterEpochMs = 946684800000ull;
    std::uint64_t first = 0, second = 0, uptime = 0, slept = 0, after_set = 0, set_at = 0, micro = 0;
    CHIP_ERROR unknown = MatterErrorOk, micro_error = MatterErrorOk;
    run([&] {
        namespace Clock = chip::System::Clock;
        (void)Clock::GetClock_RealTimeMS(first);
        uptime = Clock::GetMonotonicMilliseconds64();
        vorn_delay_ms(1500);
        (void)Clock::GetClock_RealTimeMS(second);
        slept = Clock::GetMonotonicMilliseconds64() - uptime;
        micro_error = Clock::GetClock_RealTime(micro);
        // Earlier than the time since boot: no boot time fits it.
        (void)Clock::SetClock_RealTime(1000);
        unknown = Clock::GetClock_RealTimeMS(after_set);
        (void)Clock::SetClock_RealTime(1700000000000000ull);
        set_at = Clock::GetMonotonicMilliseconds64();
        vorn_delay_ms(250);
        (void)Clock::GetClock_RealTimeMS(after_set);
        set_at = Clock::GetMonotonicMilliseconds64() - set_at;
    });
    EXPECT_GT(first, kMatterEpochMs);
    EXPECT_LE(first, kMatterEpochMs + uptime);
    EXPECT_GE(slept, 1500u);
    EXPECT_EQ(second - first, slept);
    EXPECT_EQ(micro_error, MatterErrorUnsupportedFeature);
    EXPECT_EQ(unknown, MatterErrorRealTimeNotSynced);
    EXPECT_EQ(after_set, 1700000000000ull + set_at);
}

TEST_F(MatterPlatformSystem, OperationalHoursGrowByOneEveryHourOfUptime) {
    Record hours;
    run(
        [&] {
            // The count starts with the stack, a few seconds after power-on.
            for (std::uint32_t at_s : {3599u, 3615u, 7199u, 7215u}) {
                vorn_delay_ms(at_s * 1000 - vorn_get_tick());
                std::uint32_t value = 0;
                hours.add(chip::DeviceLayer::ConfigurationMgr().GetTotalOperationalHours(value) ==
                                  MatterErrorOk
                              ? value
                              : 99);
            }
        },
        true, sim_s(7300));
    EXPECT_EQ(hours.list(), (std::vector<std::uint32_t>{0, 1, 1, 2}));
}

}  // namespace
