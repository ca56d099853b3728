// The NWP model through the SDK calls, with the kernel running: boot, scans, joins and the
// module-state reports a real radio gives when access points vanish, return or change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_sim.h"
#include "nwp/nwp_boot.h"
#include "nwp/nwp_wifi_world.h"
#include "sl_net.h"
#include "sl_wifi.h"

// The application's network layer, as thin as the SDK needs it here.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    // This thin network layer boots through sl_wifi_init with the default event handler. Up
    // connects with the profile's configuration and a 120 s timeout. The access-point functions
    // answer NOT_SUPPORTED.
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sl_net_wifi_client_profile_t profile{};
    // A nonzero status from reading the profile is returned as is.
    if (const sl_status_t status = sl_net_get_profile(interface, profile_id, &profile)) return status;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

namespace {

// The device configuration that every boot in these tests hands to sl_net_init.
const sl_wifi_device_configuration_t kConfig = {0x31,
                                                nullptr,
                                                SL_WIFI_BAND_MODE_2_4GHZ,
                                                SL_WIFI_REGION_WORLD_DOMAIN,
                                                {0, 13, 0x00200037, 0, 0, 0, 0, 0, 0, 0, 0},
                                                {1, 1, 1},
                                                0,
                                                0};
// Test rejoin settings: unlimited retries (0xFFFFFFFF), a 5 s scan interval and 40 missed beacons.
// So losses show after 4096 ms and rejoin attempts come 5000 ms apart.
const sl_wifi_advanced_client_configuration_t kAdvanced = {0xFFFFFFFFu, 5, 40, 0};

// The BSSID ends in `last` and the channel is 1 + last % 14: last = 7 gives channel 8, and last =
// 14 gives channel 1. Distinct `last` values keep the BSSIDs distinct.
NwpAccessPoint ap(std::string ssid, std::uint16_t security, std::string passphrase, int rssi,
                  std::uint8_t last) {
    NwpAccessPoint a;
    a.ssid = std::move(ssid);
    a.security = security;
    a.passphrase = std::move(passphrase);
    a.rssi_dbm = rssi;
    a.channel = static_cast<std::uint8_t>(1 + last % 14);
    a.bssid = {0x10, 0x20, 0x30, 0x40, 0x50, last};
    return a;
}

// One module-state report as the callback saw it: tick count in ms, state code and reason.
struct Report {
    std::uint32_t ms;
    std::uint8_t state;
    std::uint8_t reason;
};

class NwpWifiTest : public ::testing::Test {
   protected:
    // The callbacks are plain function pointers registered with a null context, so they reach the
    // running test through this static pointer, which run() sets.
    static NwpWifiTest*& self() {
        static NwpWifiTest* test = nullptr;
        return test;
    }

    // Keeps only module-state events and records each with its tick and the name of the thread it
    // ran on, so tests can check that it was the event thread.
    static sl_status_t on_stats(sl_wifi_event_t event, void* data, std::uint32_t, void*) {
        EngineHostScope host;
        if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return 0;
        const auto* report = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
        // The rejoin-attempt notes are not what these tests are about.
        if ((report->state_code & 0xF0) == 0x30) return 0;
        self()->reports.push_back({kernel_get_tick_count(), report->state_code, report->reason_code});
        self()->event_threads.push_back(kernel_task_get_name(nullptr));
        return 0;
    }

    // Counts scan events and keeps the latest code, time, a copy of the payload and the thread
    // name for checks after the run.
    static sl_status_t on_scan(sl_wifi_event_t event, void* data, std::uint32_t length, void*) {
        EngineHostScope host;
        auto& test = *self();
        test.scan_events++;
        test.scan_event_ms = kernel_get_tick_count();
        test.scan_event = event;
        test.scan_data.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
        test.event_threads.push_back(kernel_task_get_name(nullptr));
        return 0;
    }

    // Boots the NWP with both callbacks, then runs `body` in a thread of priority 16.
    void run(std::function<void()> body, SimTime duration = sim_s(120)) {
        self() = this;
        sim.spawn(
            "Test", 16,
            [body = std::move(body)] {
                EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfig, nullptr, nullptr),
                          SL_STATUS_OK);
                EXPECT_EQ(
                    sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &kAdvanced),
                    SL_STATUS_OK);
                EXPECT_EQ(sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, on_scan, nullptr), SL_STATUS_OK);
                EXPECT_EQ(sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, on_stats, nullptr),
                          SL_STATUS_OK);
                body();
            },
            4096);
        sim.boot();
        // LimitReached means the simulation ran the whole duration without halting; otherwise the
        // halt message says why.
        ASSERT_EQ(sim.run_for(duration), EngineRunResult::LimitReached) << engine_halt_message();
    }

    // World changes run in a host scope, as the world functions expect.
    void world(const std::function<void()>& change) {
        EngineHostScope host;
        change();
    }

    // A secured join first stores the passphrase as the PSK under the default client credential
    // id, from which the station takes its passphrase. An open join uses no credential.
    static sl_status_t join(const std::string& ssid, sl_wifi_security_t security,
                            const std::string& passphrase, std::uint32_t timeout_ms = 120000) {
        sl_wifi_client_configuration_t config{};
        std::memcpy(config.ssid.value, ssid.data(), ssid.size());
        config.ssid.length = static_cast<std::uint8_t>(ssid.size());
        config.security = security;
        config.credential_id =
            security == SL_WIFI_OPEN ? SL_NET_NO_CREDENTIAL_ID : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
        if (security != SL_WIFI_OPEN) {
            EXPECT_EQ(sl_net_set_credential(config.credential_id, SL_NET_WIFI_PSK, passphrase.data(),
                                            static_cast<std::uint32_t>(passphrase.size())),
                      SL_STATUS_OK);
        }
        return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, timeout_ms);
    }

    // Reads the scan_count header of the latest scan payload, then that many scan_info records
    // after it.
    std::vector<sl_wifi_scan_info_t> scan_entries() const {
        std::vector<sl_wifi_scan_info_t> out;
        const auto* result = reinterpret_cast<const sl_wifi_scan_result_t*>(scan_data.data());
        for (std::uint32_t i = 0; i < result->scan_count; i++) out.push_back(result->scan_info[i]);
        return out;
    }

    KernelSim sim;
    std::vector<Report> reports;
    std::vector<std::string> event_threads;
    int scan_events = 0;
    std::uint32_t scan_event_ms = 0;
    sl_wifi_event_t scan_event = 0;
    std::vector<std::uint8_t> scan_data;
};

// Nine SDK calls, made before the first boot and again after deinit, must each answer
// NOT_INITIALIZED. Booting takes 300 ms, and a second init answers ALREADY_INITIALIZED.
TEST_F(NwpWifiTest, CallsBeforeBootAndAfterDeinitAnswerNotInitialized) {
    std::vector<sl_status_t> before, after;
    bool up_after_boot = false;
    std::uint32_t boot_ms = 0;
    sim.spawn("Test", 16, [&] {
        const auto calls = [](std::vector<sl_status_t>& out) {
            sl_mac_address_t mac;
            int32_t rssi;
            sl_wifi_interface_info_t info;
            EngineHostScope host;
            out = {sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac),
                   sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &default_wifi_scan_configuration),
                   sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE),
                   sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi),
                   sl_wifi_get_interface_info(SL_WIFI_CLIENT_INTERFACE, &info),
                   sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nullptr, nullptr),
                   sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0),
                   sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE),
                   sl_wifi_deinit()};
        };
        calls(before);
        EXPECT_FALSE(nwp_boot_is_up());
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfig, nullptr, nullptr), SL_STATUS_OK);
        boot_ms = kernel_get_tick_count();
        up_after_boot = nwp_boot_is_up();
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfig, nullptr, nullptr),
                  SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
        calls(after);
    });
    sim.boot();
    sim.run_for(sim_s(2));
    EXPECT_EQ(boot_ms, 300u);
    EXPECT_TRUE(up_after_boot);
    EXPECT_FALSE(nwp_boot_is_up());
    ASSERT_EQ(before.size(), 9u);
    for (std::size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(before[i], SL_STATUS_NOT_INITIALIZED) << "call " << i << " before boot";
        EXPECT_EQ(after[i], SL_STATUS_NOT_INITIALIZED) << "call " << i << " after deinit";
    }
}

// A boot failure set in the world makes init answer BOOT_FAILED, still after the full 300 ms, and
// leaves the NWP down.
TEST_F(NwpWifiTest, BootFailureAnswersAfterTheBootTimeAndLeavesTheNwpDown) {
    sl_status_t status = 0;
    std::uint32_t ms = 0;
    sim.spawn("Test", 16, [&] {
        status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfig, nullptr, nullptr);
        ms = kernel_get_tick_count();
    });
    nwp_boot_world_set_failure(true);
    sim.boot();
    sim.run_for(sim_s(1));
    EXPECT_EQ(status, SL_STATUS_SI91X_BOOT_FAILED);
    EXPECT_EQ(ms, 300u);
    EXPECT_FALSE(nwp_boot_is_up());
}

// "unheard" at -100 dBm falls below the sensitivity and is never listed; the other two come
// strongest first. A second scan started before the first ends is refused.
TEST_F(NwpWifiTest, ScanAnswersInProgressThenDeliversStrongestFirstOnTheEventThread) {
    sl_status_t started = 0, again = 0;
    world([] {
        nwp_wifi_world_add(ap("weak", SL_WIFI_WPA2, "secret12", -80, 1));
        nwp_wifi_world_add(ap("strong", SL_WIFI_OPEN, "", -30, 2));
        nwp_wifi_world_add(ap("unheard", SL_WIFI_OPEN, "", -100, 3));
    });
    run(
        [&] {
            started = sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &default_wifi_scan_configuration);
            again = sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &default_wifi_scan_configuration);
        },
        sim_s(3));
    EXPECT_EQ(started, SL_STATUS_IN_PROGRESS);
    EXPECT_EQ(again, SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
    ASSERT_EQ(scan_events, 1);
    EXPECT_EQ(scan_event, SL_WIFI_SCAN_RESULT_EVENTS);
    EXPECT_EQ(scan_event_ms, 300u + 1400u);  // 14 channels of 100 ms after boot
    EXPECT_EQ(event_threads.back(), "NwpEvents");
    const auto entries = scan_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(entries[0].ssid), "strong");
    // -30 dBm arrives as the byte 30.
    EXPECT_EQ(entries[0].rssi_val, 30);
    EXPECT_EQ(entries[1].security_mode, SL_WIFI_WPA2);
}

// Thirty open networks from -40 to -69 dBm, so the extended scan meets them strongest first and
// the store keeps net0 to net27, while the event still lists all 30.
TEST_F(NwpWifiTest, TheStoreKeepsAtMost28NetworksUntilFlushed) {
    std::uint16_t first = 0, second = 0, capacity_limited = 0;
    world([] {
        for (int i = 0; i < 30; i++)
            nwp_wifi_world_add(
                ap("net" + std::to_string(i), SL_WIFI_OPEN, "", -40 - i, static_cast<std::uint8_t>(i)));
    });
    run(
        [&] {
            sl_wifi_scan_configuration_t config = default_wifi_scan_configuration;
            config.type = SL_WIFI_SCAN_TYPE_EXTENDED;
            std::vector<sl_wifi_extended_scan_result_t> results(40);
            sl_wifi_extended_scan_result_parameters_t params{results.data(), 40, &first};
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &config), SL_STATUS_IN_PROGRESS);
            // Waits past the 1400 ms scan before reading the store.
            kernel_task_delay(2000);
            EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_INTERFACE, &params), SL_STATUS_OK);
            EXPECT_STREQ(reinterpret_cast<const char*>(results[0].ssid), "net0");
            // A 5-entry array caps the count at 5 even though 28 are stored.
            params.array_length = 5;
            params.result_count = &capacity_limited;
            EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_INTERFACE, &params), SL_STATUS_OK);
            sli_wifi_flush_scan_results_database();
            params.array_length = 40;
            params.result_count = &second;
            EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_INTERFACE, &params), SL_STATUS_OK);
        },
        sim_s(5));
    EXPECT_EQ(first, 28u);
    EXPECT_EQ(capacity_limited, 5u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(scan_entries().size(), 30u);  // the event itself carries every network heard
}

// The injected status reaches the callback as the payload's first 4 bytes.
TEST_F(NwpWifiTest, AFailedScanComesAsAnEventWithTheFailureBitAndItsStatus) {
    world([] { nwp_wifi_world_fail_next_scan(0x1234); });
    run(
        [] {
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_INTERFACE, nullptr, &default_wifi_scan_configuration),
                      SL_STATUS_IN_PROGRESS);
        },
        sim_s(3));
    ASSERT_EQ(scan_events, 1);
    EXPECT_EQ(scan_event, SL_WIFI_SCAN_RESULT_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION);
    std::uint32_t status = 0;
    std::memcpy(&status, scan_data.data(), sizeof status);
    EXPECT_EQ(status, 0x1234u);
}

struct JoinCase {
    const char* name;
    const char* ssid;
    sl_wifi_security_t security;
    const char* passphrase;
    sl_status_t expected;
};

// Names each case in the test output by its name field.
void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << c.name;
}

class NwpJoinTest : public NwpWifiTest, public ::testing::WithParamInterface<JoinCase> {};

// Every join takes the full 1500 ms whatever the answer, because the answer is decided only when
// the join event fires. Only a success gives a report (0x80).
TEST_P(NwpJoinTest, JoinBlocksForTheJoinTimeAndReportsAssociationOnlyOnSuccess) {
    const JoinCase& c = GetParam();
    sl_status_t status = 0;
    std::uint32_t took = 0;
    world([] {
        nwp_wifi_world_add(ap("cafe", SL_WIFI_OPEN, "", -40, 1));
        nwp_wifi_world_add(ap("home", SL_WIFI_WPA2, "correct horse", -55, 2));
        NwpAccessPoint strict = ap("strict", SL_WIFI_WPA2, "pass1234", -50, 3);
        strict.join = NwpJoinOutcome::Reject;
        nwp_wifi_world_add(strict);
        nwp_wifi_world_add(ap("office", SL_WIFI_WPA2_ENTERPRISE, "", -50, 4));
    });
    run(
        [&] {
            const std::uint32_t start = kernel_get_tick_count();
            status = join(c.ssid, c.security, c.passphrase);
            took = kernel_get_tick_count() - start;
        },
        sim_s(5));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(took, 1500u);
    if (c.expected == SL_STATUS_OK) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, 0x80);
    } else {
        EXPECT_TRUE(reports.empty());
    }
}

// Enterprise fails on security because a WPA2 station is never compatible with an enterprise
// access point. OpenStationOnWpa2 fails before any passphrase is compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, NwpJoinTest,
    ::testing::Values(
        JoinCase{"Open", "cafe", SL_WIFI_OPEN, "", SL_STATUS_OK},
        JoinCase{"Wpa2RightPassphrase", "home", SL_WIFI_WPA2, "correct horse", SL_STATUS_OK},
        JoinCase{"MixedStationOnWpa2", "home", SL_WIFI_WPA_WPA2_MIXED, "correct horse", SL_STATUS_OK},
        JoinCase{"Wpa2WrongPassphrase", "home", SL_WIFI_WPA2, "wrong horse", SL_STATUS_SI91X_INVALID_PSK},
        JoinCase{"UnknownSsid", "nowhere", SL_WIFI_OPEN, "", SL_STATUS_SI91X_NO_AP_FOUND},
        JoinCase{"OpenStationOnWpa2", "home", SL_WIFI_OPEN, "", SL_STATUS_SI91X_AUTHENTICATION_REJECTED},
        JoinCase{"ApRejects", "strict", SL_WIFI_WPA2, "pass1234", SL_STATUS_SI91X_AUTHENTICATION_REJECTED},
        JoinCase{"Enterprise", "office", SL_WIFI_WPA2, "x", SL_STATUS_SI91X_AUTHENTICATION_REJECTED}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1000 ms timeout ends the join before its 1500 ms and cancels the pending event. So 2000 ms
// later the station is still not associated and no report came.
TEST_F(NwpWifiTest, AJoinLongerThanItsTimeoutTimesOutAndLeavesNoAssociation) {
    sl_status_t status = 0, info_status = 0;
    world([] { nwp_wifi_world_add(ap("cafe", SL_WIFI_OPEN, "", -40, 1)); });
    run(
        [&] {
            status = join("cafe", SL_WIFI_OPEN, "", 1000);
            kernel_task_delay(2000);
            sl_wifi_interface_info_t info;
            info_status = sl_wifi_get_interface_info(SL_WIFI_CLIENT_INTERFACE, &info);
        },
        sim_s(5));
    EXPECT_EQ(status, SL_STATUS_TIMEOUT);
    EXPECT_EQ(info_status, SL_STATUS_SI91X_NOT_ASSOCIATED);
    EXPECT_TRUE(reports.empty());
}

// Joins an access point on channel 8 (last byte 7). The first disconnect reports 0x90 with reason
// 6; a second one answers OK without a report, leaving two reports in total.
TEST_F(NwpWifiTest, AssociatedStationKnowsItsAccessPointAndADisconnectReportsReason6) {
    sl_wifi_interface_info_t info{};
    int32_t rssi = 0;
    sl_status_t second_disconnect = 1;
    world([] { nwp_wifi_world_add(ap("home", SL_WIFI_WPA2, "correct horse", -55, 7)); });
    run(
        [&] {
            ASSERT_EQ(join("home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
            EXPECT_EQ(sl_wifi_get_interface_info(SL_WIFI_CLIENT_INTERFACE, &info), SL_STATUS_OK);
            EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_OK);
            EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
            second_disconnect = sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
        },
        sim_s(5));
    EXPECT_EQ(info.bssid[5], 7);
    EXPECT_EQ(info.channel, 8);
    EXPECT_EQ(rssi, -55);
    EXPECT_EQ(second_disconnect, SL_STATUS_OK);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, 0x90);
    EXPECT_EQ(reports[1].reason, 6);
}

// Associated at 1.8 s; the access point goes silent at 3 s.
class NwpLossTest : public NwpWifiTest {
   protected:
    // Each loss test starts from one WPA2 access point on channel 3.
    void SetUp() override {
        world([] { nwp_wifi_world_add(ap("home", SL_WIFI_WPA2, "correct horse", -55, 2)); });
    }
    void run_loss(std::function<void()> later) {
        run(
            [later = std::move(later)] {
                ASSERT_EQ(join("home", SL_WIFI_WPA2, "correct horse"), SL_STATUS_OK);
                // Boot ends at 300 ms and the join at 1800 ms, so this waits 1200 ms to make the
                // change at 3000 ms.
                kernel_task_delay(3000 - kernel_get_tick_count());
                later();
            },
            sim_s(40));
    }
};

// Down at 3000 ms, so the loss is reported at 7096 ms. The access point is back at 9000 ms, so the
// rejoin attempt at 12096 ms succeeds.
TEST_F(NwpLossTest, BeaconLossAfter40BeaconsThenRejoinWhenTheApReturns) {
    run_loss([this] {
        world([] { nwp_wifi_world_set_up("home", false); });
        kernel_task_delay(6000);
        world([] { nwp_wifi_world_set_up("home", true); });
    });
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].state, 0x90);
    EXPECT_EQ(reports[1].reason, 1);
    EXPECT_EQ(reports[1].ms, 3000u + 4096u);  // 40 beacons of 102.4 ms
    // The next attempt a scan interval later finds it back.
    EXPECT_EQ(reports[2].state, 0x80);
    EXPECT_EQ(reports[2].ms, 3000u + 4096u + 5000u);
}

// Removed at 3000 ms: loss (reason 1) at 7096 ms, then the rejoin at 12096 ms fails with reason 3.
// The attempts at 17096 and 22096 fail silently. The access point returns at 23000 ms, and the
// attempt at 27096 ms associates.
TEST_F(NwpLossTest, AnApThatStaysAwayIsReportedNotFoundOnceWhileRejoiningGoesOn) {
    run_loss([this] {
        world([] { nwp_wifi_world_remove("home"); });
        kernel_task_delay(20000);
        world([] { nwp_wifi_world_add(ap("home", SL_WIFI_WPA2, "correct horse", -60, 2)); });
    });
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1].reason, 1);
    EXPECT_EQ(reports[2].state, 0x90);
    EXPECT_EQ(reports[2].reason, 3);
    EXPECT_EQ(reports[2].ms, 3000u + 4096u + 5000u);
    EXPECT_EQ(reports[3].state, 0x80);
}

// Down from 3000 to 7000 ms, short of the 7096 ms loss time, so the pending timer is cancelled and
// only the association is reported.
TEST_F(NwpLossTest, ABriefSilenceShorterThan40BeaconsGoesUnnoticed) {
    run_loss([this] {
        world([] { nwp_wifi_world_set_up("home", false); });
        kernel_task_delay(4000);
        world([] { nwp_wifi_world_set_up("home", true); });
    });
    EXPECT_EQ(reports.size(), 1u);
}

// The change at 3000 ms deauthenticates at once (reason 16). The rejoin at 8000 ms still holds the
// old passphrase, gets INVALID_PSK and reports reason 2.
TEST_F(NwpLossTest, APassphraseChangeSendsTheStationAwayAndItsRejoinFailsAuthentication) {
    run_loss([this] { world([] { nwp_wifi_world_set_passphrase("home", "new horse"); }); });
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].state, 0x90);
    EXPECT_EQ(reports[1].reason, 16);
    EXPECT_EQ(reports[1].ms, 3000u);
    EXPECT_EQ(reports[2].reason, 2);
    EXPECT_EQ(reports[2].ms, 8000u);
}

// The same seed gives the same MAC, another seed gives another one, and a world MAC replaces the
// derived one. The derived first byte has the local bit set and the multicast bit clear.
TEST(NwpMac, DerivedFromTheSeedUnlessTheWorldOrTheBootConfigurationNamesOne) {
    engine_configure({.seed = 7});
    const NwpMacAddress seven = nwp_wifi_world_mac();
    EXPECT_EQ(nwp_wifi_world_mac(), seven);
    EXPECT_EQ(seven[0] & 0x03, 0x02);  // locally administered, unicast
    engine_configure({.seed = 8});
    EXPECT_NE(nwp_wifi_world_mac(), seven);
    nwp_wifi_world_set_mac({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(nwp_wifi_world_mac(), (NwpMacAddress{1, 2, 3, 4, 5, 6}));
}

}  // namespace
