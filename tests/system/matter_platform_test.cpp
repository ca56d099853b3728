// The Matter platform port in the whole firmware: the event loop and its queue, the stack's
// timers and clocks, the Wi-Fi events, operational hours. Test bodies run on the test
// thread, above the Matter thread, so the loop runs only while a body waits.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "DiagnosticDataProviderImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "chip/configuration_manager.h"
#include "chip/system_layer.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "device_services.h"
#include "host_matter.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "matter_test_records.h"
#include "wifi/wifi.h"

namespace {

using namespace zoz::host;
using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformManagerImpl;
namespace EventType = chip::DeviceLayer::DeviceEventType;

// Every test reaches the same platform manager through this static instance, so event handlers,
// timers and kept events added in one body stay on it for the rest of that run.
PlatformManagerImpl& platform() {
    return PlatformManagerImpl::sInstance;
}

// What the bodies record, in plain memory: they run on firmware threads.
struct Record {
    // Fixed storage, so add never allocates on the firmware thread that calls it; once 128 values
    // are held, further values are dropped without a sign, and a test sees that only as a shorter
    // list().
    std::array<std::uint32_t, 128> values{};
    std::size_t count = 0;
    void add(std::uint32_t value) {
        if (count < values.size()) values[count++] = value;
    }
    std::vector<std::uint32_t> list() const { return {values.begin(), values.begin() + count}; }
};

// Each test calls run once; the chip's frames to the host collect in device.received, and done is
// the only signal that the body has finished.
class MatterPlatformSystem : public ::testing::Test {
   protected:
    // Boots the chip with the node's records; `body` runs on the test thread once the host
    // has seen BackendReady, or at once without an Initialization frame (the node then never
    // starts and its loop never runs).
    void run(std::function<void()> body, bool initialize = true, SimTime limit = sim_s(60)) {
        // The body is wrapped so that, when initializing, it starts only after backend_ready()
        // holds, polling every 10 ms; it sets done when it returns, so a body that never returns
        // keeps the chip running until limit.
        device.then = [this, body = std::move(body), initialize] {
            while (initialize && !backend_ready()) vorn_delay_ms(10);
            body();
            done = true;
        };
        // The chip starts with only the host Matter channel and the commissioning records; the
        // Initialization frame is sent after start, and with initialize false it is never sent.
        device.start({kHostMatterChannelId}, matter_test_commissioning_records());
        if (initialize)
            device.send(kHostMatterChannelId, *host_matter_initialization(
                                                  host_matter_test_certification_declaration(), 2, "rev B"));
        // run_until stops at done or at limit in simulated time; the lambdas capture locals by
        // reference, so they must not outlive this call.
        device.run_until([&] { return done; }, limit);
    }

    // Three frames received on the host Matter channel count as BackendReady here; no entry for
    // the channel, or fewer frames, means not ready yet.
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
        // The loop is already running on the Matter thread, so this second call must return at
        // once instead of blocking the body.
        platform().RunEventLoop();
        returned = true;
    });
    EXPECT_TRUE(returned);
    EXPECT_TRUE(device.log_has("Matter", "Error trying to run the event loop while it is already running"));
}

Record sFired;

// Timer callback: records the tick at which the timer fired, so the gap from the arming tick can
// be checked.
void record_fired(chip::System::Layer*, void*) {
    sFired.add(vorn_get_tick());
}

// Runs on the loop thread through ScheduleWork: records the arming tick, then arms the same 100 ms
// timer from inside the loop.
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
        // 300 ms lets the first 100 ms timer fire before the second phase starts, so the four
        // ticks come as arm, fire, arm, fire.
        vorn_delay_ms(300);
        // The loop itself: taken into account at its next wait.
        (void)platform().ScheduleWork(&arm_timer, 0);
        vorn_delay_ms(300);
    });
    const auto ticks = sFired.list();
    // Expected order: [0] armed from the test thread, [1] its firing, [2] armed in the loop, [3]
    // its firing; on a wrong count the chip log is printed.
    ASSERT_EQ(ticks.size(), 4u) << device.chip.log();
    EXPECT_EQ(ticks[1] - ticks[0], 100u);
    EXPECT_EQ(ticks[3] - ticks[2], 100u);
}

// A kNoOp event with every other field zeroed, used only to fill the queue.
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
    // With initialize false the loop never runs, so each accepted post stays in the queue and the
    // later posts see it full.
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
            // DeferredEvents counts events kept aside outside the full queue; the Wi-Fi publish
            // must have added exactly its four.
            kept_after_wifi = platform().DeferredEvents();
            // A holder of the stack lock is kept as well.
            platform().LockChipStack();
            locked_post = platform().PostEvent(&event);
            platform().UnlockChipStack();
            while (kept_more < 100 && platform().PostEventOrRetry(&event) == MatterErrorOk) kept_more++;
            dropped = platform().PostEventOrRetry(&event);
        },
        false);
    // The cap of 100 only guards against a queue that never fills; 64 accepted posts means the
    // queue held 64.
    EXPECT_EQ(accepted, 64);
    EXPECT_EQ(failed, matter_error_from_os_status(VornStatusErrorTimeout));
    // The failing post gave up after exactly one tick and reported the OS timeout, mapped through
    // matter_error_from_os_status.
    EXPECT_EQ(waited, 1u);
    EXPECT_TRUE(device.log_has("Matter", "Failed to post event to CHIP Platform event queue"));
    EXPECT_EQ(kept_after_wifi, 4u);
    EXPECT_TRUE(device.log_has("Matter", "CHIP Platform event queue full: event 0x8001 and later ones"));
    EXPECT_EQ(locked_post, MatterErrorOk);
    // Five kept slots are already taken, four by the Wi-Fi events and one by the post made under
    // the stack lock, so PostEventOrRetry can keep only kMaxDeferredEvents - 5 more.
    EXPECT_EQ(kept_more, static_cast<int>(PlatformManagerImpl::kMaxDeferredEvents) - 5);
    // Once the kept list is full as well, the event is refused with NoMemory.
    EXPECT_EQ(dropped, MatterErrorNoMemory);
}

Record sFloodRun;
// 100 work items, more than the 64 posts the full-queue test could get accepted.
constexpr std::uint32_t kFloodEvents = 100;

// Records its index, so both loss and reordering show up against 0..99.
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
        // Posted from the loop thread itself, which cannot wait for the queue to drain; the
        // overflow must be kept and posted later, in order.
        platform().PostEventOrDie(&event);
    }
}

TEST_F(MatterPlatformSystem, TheLoopFloodingItsOwnQueueLosesNothing) {
    std::uint32_t kept_at_end = 1;
    run([&] {
        (void)platform().ScheduleWork(&flood, 0);
        // One second lets the loop run all 100 items and post every kept event back into the
        // queue.
        vorn_delay_ms(1000);
        kept_at_end = platform().DeferredEvents();
    });
    std::vector<std::uint32_t> expected(kFloodEvents);
    for (std::uint32_t i = 0; i < kFloodEvents; i++) expected[i] = i;
    EXPECT_EQ(sFloodRun.list(), expected);
    // Nothing may remain kept once all work has run.
    EXPECT_EQ(kept_at_end, 0u);
    EXPECT_TRUE(device.log_has("Matter", "CHIP Platform event queue full: event 0x2 and later ones"));
    EXPECT_TRUE(device.log_has("Matter", "All kept events posted to the CHIP Platform event queue"));
}

Record sPublicEvents;

// Packs each public event as its type shifted left by 8, OR its detail; for example the connected
// step's 0x800301 is type 0x8003 with IPv4 0 in bits 4–7 and IPv6 1 in bits 0–3.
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
            // 50 ms lets the loop deliver all four events of one state before the next state is
            // published.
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

Record sHandlerCalls;

void first_handler(const ChipDeviceEvent* event, std::intptr_t arg) {
    if (event->Type == EventType::kCommissioningComplete) sHandlerCalls.add(static_cast<std::uint32_t>(arg));
}

void self_removing_handler(const ChipDeviceEvent* event, std::intptr_t arg) {
    if (event->Type != EventType::kCommissioningComplete) return;
    sHandlerCalls.add(static_cast<std::uint32_t>(arg));
    // Removes itself while the loop is dispatching to it; the second round must then skip argument
    // 2 without skipping the handlers around it.
    platform().RemoveEventHandler(&self_removing_handler, arg);
}

// Handlers are keyed by function and argument: a second add of the same pair is ignored, and the
// same function with argument 3 is a distinct handler.
TEST_F(MatterPlatformSystem, EventHandlersRunNewestFirstOnceEachAndMayRemoveThemselves) {
    run([&] {
        platform().LockChipStack();
        (void)platform().AddEventHandler(&first_handler, 1);
        (void)platform().AddEventHandler(&self_removing_handler, 2);
        (void)platform().AddEventHandler(&first_handler, 1);  // already there
        (void)platform().AddEventHandler(&first_handler, 3);  // another argument: another handler
        platform().UnlockChipStack();
        ChipDeviceEvent event{};
        event.Type = EventType::kCommissioningComplete;
        for (int round = 0; round < 2; round++) {
            platform().PostEventOrDie(&event);
            vorn_delay_ms(10);
            // 0 marks the end of each round, so the list shows which handlers ran in which round.
            sHandlerCalls.add(0);
        }
        // Internal events reach no handler.
        event.Type = EventType::kNoOp + 0x10;
        platform().PostEventOrDie(&event);
        vorn_delay_ms(10);
        platform().LockChipStack();
        // With both remaining handlers removed, the last kCommissioningComplete must reach none of
        // ours, so the list ends with round two's 0.
        platform().RemoveEventHandler(&first_handler, 1);
        platform().RemoveEventHandler(&first_handler, 3);
        platform().UnlockChipStack();
        event.Type = EventType::kCommissioningComplete;
        platform().PostEventOrDie(&event);
        vorn_delay_ms(10);
    });
    // Ours only (the node's own handler answers the host): 3, 2, 1, then 3, 1, then none.
    EXPECT_EQ(sHandlerCalls.list(), (std::vector<std::uint32_t>{3, 2, 1, 0, 3, 1, 0}));
    // The internal event went to the connectivity manager only.
    EXPECT_TRUE(device.log_has("Matter", "Platform event of type 17"));
}

TEST_F(MatterPlatformSystem, RealTimeStartsAtTheMatterEpochAndAnEarlierTimeMakesItUnknown) {
    constexpr std::uint64_t kMatterEpochMs = 946684800000ull;
    std::uint64_t first = 0, second = 0, uptime = 0, slept = 0, after_set = 0, set_at = 0, micro = 0;
    CHIP_ERROR unknown = MatterErrorOk, micro_error = MatterErrorOk;
    run([&] {
        namespace Clock = chip::System::Clock;
        (void)Clock::GetClock_RealTimeMS(first);
        // Uptime is read right after the first real-time reading, giving an upper bound for how
        // far real time can be past the epoch.
        uptime = Clock::GetMonotonicMilliseconds64();
        vorn_delay_ms(1500);
        (void)Clock::GetClock_RealTimeMS(second);
        slept = Clock::GetMonotonicMilliseconds64() - uptime;
        micro_error = Clock::GetClock_RealTime(micro);
        // Earlier than the time since boot: no boot time fits it.
        (void)Clock::SetClock_RealTime(1000);
        unknown = Clock::GetClock_RealTimeMS(after_set);
        (void)Clock::SetClock_RealTime(1700000000000000ull);
        // set_at holds the monotonic time at setting and is then turned into the milliseconds
        // elapsed since, which must be exactly what real time has advanced.
        set_at = Clock::GetMonotonicMilliseconds64();
        vorn_delay_ms(250);
        (void)Clock::GetClock_RealTimeMS(after_set);
        set_at = Clock::GetMonotonicMilliseconds64() - set_at;
    });
    EXPECT_GT(first, kMatterEpochMs);
    EXPECT_LE(first, kMatterEpochMs + uptime);
    EXPECT_GE(slept, 1500u);
    // Real time and the monotonic clock advance by exactly the same milliseconds.
    EXPECT_EQ(second - first, slept);
    EXPECT_EQ(micro_error, MatterErrorUnsupportedFeature);
    EXPECT_EQ(unknown, MatterErrorRealTimeNotSynced);
    // 1700000000000000 µs set is 1700000000000 ms, plus the elapsed set_at milliseconds.
    EXPECT_EQ(after_set, 1700000000000ull + set_at);
}

TEST_F(MatterPlatformSystem, OperationalHoursGrowByOneEveryHourOfUptime) {
    Record hours;
    run(
        [&] {
            // The count starts with the stack, a few seconds after power-on.
            for (std::uint32_t at_s : {3599u, 3615u, 7199u, 7215u}) {
                // Waits until the absolute tick reaches at_s seconds, so each sample lands at a
                // fixed uptime whatever the earlier ones took; the pairs sit just before and just
                // after each hour's mark.
                vorn_delay_ms(at_s * 1000 - vorn_get_tick());
                std::uint32_t value = 0;
                // 99 records a failed read, a value the expected list never contains.
                hours.add(chip::DeviceLayer::ConfigurationMgr().GetTotalOperationalHours(value) ==
                                  MatterErrorOk
                              ? value
                              : 99);
            }
        },
        true, sim_s(7300));
    // At 3599 s the count, started a few seconds after power-on, has not reached an hour; at 3615
    // s it has.
    EXPECT_EQ(hours.list(), (std::vector<std::uint32_t>{0, 1, 1, 2}));
}

// Does nothing; timers are told apart only by this callback together with their context pointer.
void pool_timer(chip::System::Layer*, void*) {}

TEST_F(MatterPlatformSystem, ThePoolHolds32TimersAndRestartingAPairTakesNoSecondNode) {
    struct {
        std::size_t in_use_before, full, after_restart, after_cancel, high_water_mark;
        int armed;
        CHIP_ERROR restart, extra, extend_zero;
        std::uint32_t restarted, not_extended, extended;
    } r{};
    // Static, so the 40 distinct context addresses stay valid for timers still armed when the body
    // returns.
    static char contexts[40];
    run([&] {
        chip::System::LayerImplVorn& layer = chip::System::SystemLayerImpl();
        platform().LockChipStack();
        r.in_use_before = layer.TimersInUse();
        // Arms 60 s timers until the pool refuses one, stopping at 40 if it never does.
        while (r.armed < 40 && layer.StartTimer(60000, &pool_timer, &contexts[r.armed]) == MatterErrorOk)
            r.armed++;
        r.full = layer.TimersInUse();
        // Restarting an armed pair reuses its node: the count stays at 32 and only the remaining
        // time changes to 30000.
        r.restart = layer.StartTimer(30000, &pool_timer, &contexts[0]);
        r.after_restart = layer.TimersInUse();
        r.restarted = layer.GetRemainingTime(&pool_timer, &contexts[0]);
        // A new pair while the pool is full gets NoMemory.
        r.extra = layer.StartTimer(1000, &pool_timer, &contexts[r.armed]);
        // Extending only ever lengthens.
        (void)layer.ExtendTimerTo(20000, &pool_timer, &contexts[0]);
        r.not_extended = layer.GetRemainingTime(&pool_timer, &contexts[0]);
        (void)layer.ExtendTimerTo(45000, &pool_timer, &contexts[0]);
        r.extended = layer.GetRemainingTime(&pool_timer, &contexts[0]);
        // A zero target is refused with InvalidArgument, not treated as a no-op.
        r.extend_zero = layer.ExtendTimerTo(0, &pool_timer, &contexts[0]);
        for (int i = 0; i < r.armed; i++) layer.CancelTimer(&pool_timer, &contexts[i]);
        r.after_cancel = layer.TimersInUse();
        r.high_water_mark = layer.TimersHighWaterMark();
        platform().UnlockChipStack();
    });
    // The stack's own timers plus those armed here fill kLayerTimerPoolSize.
    EXPECT_EQ(r.in_use_before + static_cast<std::size_t>(r.armed), chip::System::kLayerTimerPoolSize);
    EXPECT_EQ(r.full, 32u);
    EXPECT_EQ(r.restart, MatterErrorOk);
    EXPECT_EQ(r.after_restart, 32u);
    EXPECT_EQ(r.restarted, 30000u);
    EXPECT_EQ(r.extra, MatterErrorNoMemory);
    EXPECT_EQ(r.not_extended, 30000u);
    EXPECT_EQ(r.extended, 45000u);
    EXPECT_EQ(r.extend_zero, MatterErrorInvalidArgument);
    EXPECT_EQ(r.after_cancel, r.in_use_before);
    EXPECT_EQ(r.high_water_mark, 32u);
}

// An interface the firmware does not know, without a hardware address.
err_t foreign_netif_init(netif* nif) {
    nif->name[0] = 'z';
    nif->name[1] = 'z';
    // 1280 is IPv6's minimum link MTU.
    nif->mtu = 1280;
    return ERR_OK;
}

TEST_F(MatterPlatformSystem, DiagnosticsReportTheInterfacesOfTheIpStackAndCapTheRebootCount) {
    struct Interface {
        char name[16];
        bool up;
        std::size_t mac_length;
        std::uint8_t type;
        std::size_t addresses;
        std::uint8_t first_address[16];
    };
    std::array<Interface, 4> seen{};
    std::size_t count = 0;
    CHIP_ERROR at_limit = MatterErrorInternal, above_limit = MatterErrorOk, heap = MatterErrorOk,
               up_time = MatterErrorOk;
    std::uint16_t reboots = 0;
    // Static because lwIP keeps the netif linked in its interface list after the body returns.
    static netif foreign;
    run([&] {
        // lwIP's core lock is held for the netif calls made from the test thread.
        LOCK_TCPIP_CORE();
        netif_add_noaddr(&foreign, nullptr, foreign_netif_init, tcpip_input);
        ip6_addr_t address;
        // fd00::1, written as four 32-bit words in network order; it is checked byte by byte at
        // 443.
        IP6_ADDR(&address, PP_HTONL(0xfd000000ul), 0, 0, PP_HTONL(1ul));
        s8_t index = 0;
        netif_add_ip6_address(&foreign, &address, &index);
        // Preferred state makes the address valid, so diagnostics report it.
        netif_ip6_addr_set_state(&foreign, index, IP6_ADDR_PREFERRED);
        netif_set_up(&foreign);
        UNLOCK_TCPIP_CORE();

        chip::DeviceLayer::DiagnosticDataProvider& diagnostics =
            chip::DeviceLayer::GetDiagnosticDataProvider();
        platform().LockChipStack();
        chip::DeviceLayer::NetworkInterface* list = nullptr;
        (void)diagnostics.GetNetworkInterfaces(&list);
        // Fields are copied into seen because ReleaseNetworkInterfaces frees the list; at most
        // four are copied.
        for (auto* nif = list; nif != nullptr && count < seen.size(); nif = nif->Next, count++) {
            Interface& out = seen[count];
            std::memcpy(out.name, nif->Name, sizeof out.name);
            out.up = nif->isOperational;
            out.mac_length = nif->MacAddressLength;
            out.type = static_cast<std::uint8_t>(nif->type);
            out.addresses = nif->Ipv6AddressCount;
            std::memcpy(out.first_address, nif->Ipv6Addresses[0], 16);
        }
        diagnostics.ReleaseNetworkInterfaces(list);
        using chip::DeviceLayer::Internal::SilabsConfig;
        (void)SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, std::uint32_t{65535});
        at_limit = diagnostics.GetRebootCount(reboots);
        (void)SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, std::uint32_t{65536});
        above_limit = diagnostics.GetRebootCount(reboots);
        std::uint64_t unused = 0;
        heap = diagnostics.GetCurrentHeapFree(unused);
        up_time = diagnostics.GetUpTime(unused);
        platform().UnlockChipStack();
    });
    // Exactly the station interface and the added one are expected.
    ASSERT_EQ(count, 2u) << device.chip.log();
    // lwIP numbers interfaces in the order they were added.
    const std::string foreign_name = "zz" + std::to_string(foreign.num);
    // Picks each interface by name, so the checks hold in either list order.
    const Interface& foreign_seen = seen[0].name == foreign_name ? seen[0] : seen[1];
    const Interface& wifi_seen = seen[0].name == foreign_name ? seen[1] : seen[0];
    EXPECT_EQ(foreign_seen.name, foreign_name);
    EXPECT_TRUE(foreign_seen.up);
    EXPECT_EQ(foreign_seen.mac_length, 0u);
    EXPECT_EQ(foreign_seen.type, 0u);  // unspecified
    ASSERT_EQ(foreign_seen.addresses, 1u);
    const std::uint8_t fd00_1[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(foreign_seen.first_address, fd00_1, 16), 0);
    EXPECT_TRUE(device.log_has("Matter", "Failed to get network hardware address"));
    EXPECT_TRUE(device.log_has("Matter", "Failed to get interface type"));
    // The station's interface, not joined to any network.
    EXPECT_STREQ(wifi_seen.name, "WL0");
    EXPECT_FALSE(wifi_seen.up);
    EXPECT_EQ(wifi_seen.mac_length, 6u);
    EXPECT_EQ(wifi_seen.type, 1u);  // Wi-Fi

    EXPECT_EQ(at_limit, MatterErrorOk);
    EXPECT_EQ(reboots, 65535);
    EXPECT_EQ(above_limit, MatterErrorInvalidIndex);
    EXPECT_EQ(heap, MatterErrorUnsupportedFeature);
    // Heap and uptime each report their own unsupported error.
    EXPECT_EQ(up_time, MatterErrorUnsupportedCapability);
}

}  // namespace
