// The radio-test model through the SDK's calls, with the kernel running: which processor
// modes and settings a transmit test takes, what the statistics reports count from the
// world's access points, and what a reboot ends and what the flash keeps.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_sim.h"
#include "nwp/nwp_air.h"
#include "nwp/nwp_radio_test_world.h"
#include "nwp/nwp_wifi_world.h"
#include "nwp_flash.h"
#include "sl_si91x_radio_test.h"
#include "sl_wifi.h"

namespace {

// Builds a device configuration whose oper_mode decides whether the boot is a station or a
// transmit-test radio.
sl_wifi_device_configuration_t config(std::uint32_t oper_mode) {
    sl_wifi_device_configuration_t c{};
    c.boot_option = 0x31;
    c.band = SL_WIFI_BAND_MODE_2_4GHZ;
    c.boot_config.oper_mode = oper_mode;
    return c;
}

// The defaults pass every check in transmit start: power 12, a rate from the list, and length 60
// within the bounds.
sl_si91x_request_tx_test_info_t tx(std::uint16_t mode = SL_SI91X_TX_TEST_MODE_BURST,
                                   std::uint16_t channel = 6) {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = 12;
    info.rate = 139;
    info.length = 60;
    info.mode = mode;
    info.channel = channel;
    return info;
}

// The last bssid byte is the id, so each access point added in one test gets its own address.
NwpAccessPoint ap(std::uint8_t channel, int rssi, std::uint8_t id) {
    NwpAccessPoint a;
    a.ssid = "ap" + std::to_string(id);
    a.channel = channel;
    a.rssi_dbm = rssi;
    a.bssid = {0x02, 0, 0, 0, 0, id};
    return a;
}

class NwpRadioTestMode : public ::testing::Test {
   protected:
    // A static slot that lets the static on_stats callback reach the running fixture; SetUp points
    // it at the current test.
    static NwpRadioTestMode*& self() {
        static NwpRadioTestMode* test = nullptr;
        return test;
    }

    // Keeps only statistics events of exactly the report's size and copies each one into reports.
    static sl_status_t on_stats(sl_wifi_event_t event, void* data, std::uint32_t length, void*) {
        EngineHostScope host;
        if (event == SL_WIFI_STATS_ASYNC_EVENT && length == sizeof(sl_wifi_async_stats_response_t))
            self()->reports.push_back(*static_cast<const sl_wifi_async_stats_response_t*>(data));
        return 0;
    }

    void SetUp() override {
        self() = this;
        nwp_flash_world_reset();
        // Records every frame put on the air, so tests can count frames and inspect their bytes.
        nwp_air_set_listener([this](const std::vector<std::uint8_t>& frame) { frames.push_back(frame); });
    }
    // Clears the listener so no frame reaches a lambda that captured a destroyed fixture.
    void TearDown() override { nwp_air_set_listener({}); }

    // Runs the body as a kernel task for 30 simulated seconds by default; LimitReached means the
    // run lasted the whole duration without halting.
    void run(std::function<void()> body, SimTime duration = sim_s(30)) {
        sim.spawn("Test", 16, std::move(body), 4096);
        sim.boot();
        ASSERT_EQ(sim.run_for(duration), EngineRunResult::LimitReached) << engine_halt_message();
    }

    // ASSERT inside this helper returns only from the helper, so the calling body continues after
    // a failed init.
    static void boot(std::uint32_t oper_mode) {
        const sl_wifi_device_configuration_t c = config(oper_mode);
        ASSERT_EQ(sl_wifi_init(&c, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        // Without this registration the statistics reports would reach no handler and reports
        // would stay empty.
        ASSERT_EQ(sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, on_stats, nullptr), SL_STATUS_OK);
    }

    KernelSim sim;
    std::vector<sl_wifi_async_stats_response_t> reports;
    std::vector<std::vector<std::uint8_t>> frames;
};

TEST_F(NwpRadioTestMode, TransmitTestsTakeOnlyTestModeAndValidSettings) {
    struct Case {
        const char* name;
        sl_si91x_request_tx_test_info_t info;
        sl_status_t status;
    };
    // Copies the valid default request and applies one change, so each case breaks exactly one
    // check.
    auto with = [](auto change) {
        sl_si91x_request_tx_test_info_t info = tx();
        change(info);
        return info;
    };
    const std::vector<Case> cases = {
        {"burst", tx(), SL_STATUS_OK},
        {"max power", with([](auto& i) { i.power = 127; }), SL_STATUS_OK},
        {"power 19", with([](auto& i) { i.power = 19; }), SL_STATUS_INVALID_PARAMETER},
        {"power 1", with([](auto& i) { i.power = 1; }), SL_STATUS_INVALID_PARAMETER},
        {"rate 5", with([](auto& i) { i.rate = 5; }), SL_STATUS_INVALID_PARAMETER},
        {"MCS7 short GI", with([](auto& i) { i.rate = 775; }), SL_STATUS_OK},
        {"mode 5", with([](auto& i) { i.mode = 5; }), SL_STATUS_INVALID_PARAMETER},
        {"channel 15", with([](auto& i) { i.channel = 15; }), SL_STATUS_INVALID_PARAMETER},
        {"length 23", with([](auto& i) { i.length = 23; }), SL_STATUS_INVALID_PARAMETER},
        {"not enabled", with([](auto& i) { i.enable = 0; }), SL_STATUS_INVALID_PARAMETER},
    };
    std::vector<sl_status_t> got;
    run([&] {
        // Before any init the call fails as not initialized.
        EXPECT_EQ(sl_si91x_transmit_test_start(&cases[0].info), SL_STATUS_NOT_INITIALIZED);
        boot(0);  // a station, not a test radio
        // A station boot fails test_mode, so both kinds of start get the state status.
        EXPECT_EQ(sl_si91x_transmit_test_start(&cases[0].info), SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, 1),
                  SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);
        // The radio is brought down so the next boot can come up in transmit-test mode.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        for (const Case& c : cases) {
            const sl_status_t status = sl_si91x_transmit_test_start(&c.info);
            EngineHostScope host;
            got.push_back(status);
            if (status == SL_STATUS_OK) {
                // Each accepted case is checked for the running status and then stopped, so the
                // next case starts idle.
                EXPECT_EQ(sl_si91x_transmit_test_start(&c.info), SL_STATUS_SI91X_TRANSMIT_TEST_RUNNING);
                EXPECT_EQ(sl_si91x_transmit_test_stop(), SL_STATUS_OK);
            }
        }
        EXPECT_EQ(sl_si91x_transmit_test_stop(), SL_STATUS_OK);  // harmless while nothing transmits
    });
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); i++) EXPECT_EQ(got[i], cases[i].status) << cases[i].name;
}

TEST_F(NwpRadioTestMode, FramesGoOnTheAirInBurstAndContinuousModesOnly) {
    std::size_t burst = 0, continuous = 0, carrier = 0;
    run([&] {
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        // Modes 0, 1 and 2 are burst, continuous and carrier wave, in the order of kModes.
        for (std::uint16_t mode : {0, 1, 2}) {
            const auto info = tx(mode);
            std::size_t before = 0;
            {
                EngineHostScope host;
                before = frames.size();
            }
            ASSERT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_OK);
            // Over 1000 ms, a 10 ms burst interval gives about 100 frames and a 1 ms continuous
            // interval about 1000. The first frame goes out at delay 0, hence the tolerance of 2.
            kernel_task_delay(1000);
            ASSERT_EQ(sl_si91x_transmit_test_stop(), SL_STATUS_OK);
            EngineHostScope host;
            (mode == 0 ? burst : mode == 1 ? continuous : carrier) = frames.size() - before;
        }
        kernel_task_delay(100);
    });
    EXPECT_NEAR(static_cast<double>(burst), 100, 2);
    EXPECT_NEAR(static_cast<double>(continuous), 1000, 2);
    EXPECT_EQ(carrier, 0u);
    ASSERT_FALSE(frames.empty());
    // The last frame comes from the continuous run and keeps the requested 60 bytes.
    EXPECT_EQ(frames.back().size(), 60u);
    EXPECT_EQ(frames.back()[16], 6);  // the channel
}

TEST_F(NwpRadioTestMode, StatisticsCountWhatTheChannelsAccessPointsSend) {
    {
        EngineHostScope host;
        // Channel 6 gets one strong access point, channel 11 two weak ones, and channel 3 none.
        nwp_wifi_world_add(ap(6, -40, 1));
        nwp_wifi_world_add(ap(11, -90, 2));
        nwp_wifi_world_add(ap(11, -92, 3));
    }
    std::vector<std::vector<sl_wifi_async_stats_response_t>> runs;
    run([&] {
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        // A channel past the maximum is rejected before any state changes.
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, 15), SL_STATUS_INVALID_PARAMETER);
        for (std::uint16_t channel : {6, 11, 3}) {
            EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, channel),
                      SL_STATUS_IN_PROGRESS);
            EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, channel), SL_STATUS_BUSY);
            const auto info = tx();
            // Transmit start is refused with the state status while statistics are received.
            EXPECT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);
            // Reports come at 1, 2 and 3 seconds, so 3500 ms gives three. The extra 2000 ms after
            // the stop shows that no more arrive.
            kernel_task_delay(3500);
            EXPECT_EQ(sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
            kernel_task_delay(2000);
            EngineHostScope host;
            runs.push_back(reports);
            reports.clear();
        }
    });
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) EXPECT_EQ(run.size(), 3u);  // one a second, none after the stop
    // A strong access point: its 40 frames a second, nearly all intact.
    for (const auto& r : runs[0]) {
        // One access point sends 10 beacons and 30 data frames each second, 40 in all.
        EXPECT_EQ(r.crc_pass + r.crc_fail, 40);
        EXPECT_GE(r.crc_pass, 35);
        EXPECT_EQ(r.cal_rssi, 40);
    }
    // Two weak ones: most frames damaged, the stronger one's signal.
    for (const auto& r : runs[1]) {
        // Two access points give 2 × 40 frames, and the strongest signal, -90 dBm, sets cal_rssi.
        EXPECT_EQ(r.crc_pass + r.crc_fail, 80);
        EXPECT_GT(r.crc_fail, r.crc_pass);
        EXPECT_EQ(r.cal_rssi, 90);
    }
    // A quiet channel: nothing, at the noise floor.
    for (const auto& r : runs[2]) {
        EXPECT_EQ(r.crc_pass + r.crc_fail, 0);
        // With no access point heard, cal_rssi reads kNwpNoiseFloor.
        EXPECT_EQ(r.cal_rssi, 96);
    }
}

TEST_F(NwpRadioTestMode, ARebootEndsTheTestAndTheFlashKeepsTheCalibration) {
    std::size_t frames_at_deinit = 0;
    sl_si91x_calibration_read_t read{};
    run([&] {
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        // DPD values come from a transmission that has ended.
        const sl_si91x_get_dpd_calib_data_t dpd{127};
        // No transmission has stopped since boot, so last_tx_channel is zero and DPD collection is
        // refused.
        EXPECT_EQ(sl_si91x_dpd_calibration(&dpd), SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);
        sl_si91x_calibration_write_t write{};
        write.target = 1;
        write.flags = SL_SI91X_BURN_DPD;
        // A DPD burn with nothing collected is refused before the flash is touched.
        EXPECT_EQ(sl_si91x_calibration_write(write), SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);
        write.flags = SL_SI91X_BURN_GAIN_OFFSET | SL_SI91X_BURN_XO_CTUNE;
        write.gain_offset[0] = -3;
        write.xo_ctune = 77;
        EXPECT_EQ(sl_si91x_calibration_write(write), SL_STATUS_OK);
        write.target = 0;
        // Any target other than 1 is not supported.
        EXPECT_EQ(sl_si91x_calibration_write(write), SL_STATUS_NOT_SUPPORTED);

        const auto info = tx(SL_SI91X_TX_TEST_MODE_CONTINUOUS, 3);
        ASSERT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_OK);
        const sl_si91x_freq_offset_t offset{-25};
        // A frequency offset is accepted only while a transmission runs.
        EXPECT_EQ(sl_si91x_frequency_offset(&offset), SL_STATUS_OK);
        kernel_task_delay(100);
        // The deinit ends the continuous test, so the frame count taken here must stay the same to
        // the end.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        {
            EngineHostScope host;
            frames_at_deinit = frames.size();
        }
        kernel_task_delay(100);
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        // The reboot cleared the test, so a frequency offset finds nothing transmitting.
        EXPECT_EQ(sl_si91x_frequency_offset(&offset),
                  SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE);  // nothing runs
        sl_si91x_calibration_read_t target{};
        target.target = 1;
        EXPECT_EQ(sl_si91x_calibration_read(target, &read), SL_STATUS_OK);
    });
    EXPECT_EQ(frames.size(), frames_at_deinit);
    // The values written before the reboot come back from flash after it.
    EXPECT_EQ(read.gain_offset[0], -3);
    EXPECT_EQ(read.xo_ctune, 77);
}

TEST_F(NwpRadioTestMode, AnInjectedFailureAnswersOnceAndChangesNothing) {
    std::vector<sl_status_t> got;
    run([&] {
        boot(SL_SI91X_OPER_MODE_TRANSMIT_TEST);
        {
            EngineHostScope host;
            // The injected status is returned as is by the next transmit start.
            nwp_radio_test_world_fail_next(NwpRadioTestCall::TransmitStart, 0x10025);
        }
        const auto info = tx();
        const sl_status_t first = sl_si91x_transmit_test_start(&info);
        const sl_status_t second = sl_si91x_transmit_test_start(&info);
        EngineHostScope host;
        got = {first, second};
    });
    // The first call gets the injected status and starts nothing, so the second one starts
    // normally instead of reporting a running test.
    EXPECT_EQ(got, (std::vector<sl_status_t>{0x10025, SL_STATUS_OK}));
}

}  // namespace
