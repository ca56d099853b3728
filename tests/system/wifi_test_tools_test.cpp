// The Wi-Fi test tools at the host's shell: wifi_cli_test, wifi_rf_test and
// wifi_calibration on the radio-test side of the NWP model, their error lines, and the
// Wi-Fi service scanning and joining afterwards without a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag_shell.h"
#include "host_ble.h"
#include "host_wifi.h"
#include "nwp/nwp_air.h"
#include "nwp/nwp_boot.h"
#include "nwp/nwp_radio_test_world.h"
#include "nwp/nwp_wifi_world.h"

namespace {

using namespace zoz::host;

// The main prompt doubles as the wait marker: any line that leaves the tool shells is typed
// against it.
constexpr std::string_view kCliPrompt = DiagShell::kMainPrompt;
constexpr std::string_view kRfPrompt = "wifi_rf_test>: ";
constexpr std::string_view kCalibPrompt = "wifi_calibration>: ";
constexpr std::uint16_t kTestEtherType = 0x88B5;
constexpr const char* kRefusal = "Wi-Fi is connected: stop Wi-Fi/BLE first (zoz-host wifi disconnect)";

// Builds a WPA2-style entry, security 2, sharing one passphrase, where id becomes the last BSSID
// byte. For example, id 1 gives 02:aa:bb:cc:dd:01, the address the scan test looks for.
NwpAccessPoint access_point(std::string ssid, std::uint8_t channel, int rssi, std::uint8_t id) {
    NwpAccessPoint ap;
    ap.ssid = std::move(ssid);
    ap.security = 2;
    ap.passphrase = "zorv-home-net";
    ap.rssi_dbm = rssi;
    ap.channel = channel;
    ap.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, id};
    return ap;
}

// Counts occurrences by restarting one character past each hit, so overlapping matches count. For
// example, count("aaa", "aa") is 2, and an absent pattern gives 0.
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One shell input paired with a substring its output must contain, not its whole output.
struct Line {
    const char* line;
    const char* expected;
};

// Each test builds its own shell, client and answer list, so worlds and counters start fresh per
// test.
class WifiTestTools : public ::testing::Test {
   protected:
    // The access points exist before power-on; the host opens the Wi-Fi channel too.
    void start(int access_points = 2) {
        // ZorvHome is always added first on channel 6 at -45 dBm with id 1, the network the join
        // in expect_wifi_service_works targets.
        nwp_wifi_world_add(access_point("ZorvHome", 6, -45, 1));
        // The extra networks are net1, net2 and so on. Channel 1 + i % 13 stays in 1..13, RSSI
        // falls by 1 dBm per index, and the id is i + 1, so every BSSID stays distinct. With 20, i
        // runs 1..19.
        for (int i = 1; i < access_points; i++)
            nwp_wifi_world_add(access_point("net" + std::to_string(i), static_cast<std::uint8_t>(1 + i % 13),
                                            -50 - i, static_cast<std::uint8_t>(1 + i)));
        // The handler is registered before shell.start so no early frame is lost. It feeds bytes
        // to the client and drains every pending event, keeping only HostWifiAnswer ones.
        shell.chip.host.open_channel(kHostWifiChannelId, [this](std::span<const std::uint8_t> payload) {
            client.feed(payload);
            while (auto event = client.poll_event())
                if (const auto* answer = std::get_if<HostWifiAnswer>(&*event)) answers.push_back(*answer);
        });
        shell.start();
        // The tests may send only once the chip side has opened the same channel, so start waits
        // for that rather than for the shell alone.
        shell.run_until([&] { return shell.chip.host.link().channel_open_on_chip(kHostWifiChannelId); });
    }

    // Takes a message builder rather than bytes so the client forms the request on the engine
    // thread inside the posted task.
    HostWifiAnswer request(std::function<std::vector<std::uint8_t>()> message) {
        const std::size_t before = answers.size();
        engine_post(
            [this, message = std::move(message)] { shell.chip.host.send(kHostWifiChannelId, message()); });
        // Waits for any answer newer than the count taken before posting, bounded by 30 simulated
        // seconds.
        shell.run_until([&] { return answers.size() > before; }, sim_s(30));
        // On a timeout this returns the last older answer, or a default-constructed one if no
        // answer has ever come.
        return answers.empty() ? HostWifiAnswer{} : answers.back();
    }

    // The Wi-Fi service works as before: it scans, joins and leaves.
    void expect_wifi_service_works() {
        // Scan, join and disconnect run in that order, because the disconnect needs the join to
        // have linked first.
        const HostWifiAnswer scan = request([this] { return client.request_scan(); });
        EXPECT_EQ(scan.status, 0);
        EXPECT_FALSE(scan.networks.empty());
        const HostWifiAnswer join = request(
            [this] { return client.request_connect("ZorvHome", "zorv-home-net", HostWifiSecurity::Wpa2); });
        EXPECT_EQ(join.status, 0) << shell.chip.log();
        EXPECT_EQ(request([this] { return client.request_disconnect(); }).status, 0);
    }

    // Each line waits for the given prompt before the next is typed, so the lines run strictly in
    // order.
    void run_lines(std::string_view prompt, std::initializer_list<Line> lines) {
        for (const Line& line : lines) {
            const std::string out = shell.type(line.line, prompt);
            EXPECT_NE(out.find(line.expected), std::string::npos) << line.line << " printed:\n" << out;
        }
    }

    DiagShell shell;
    HostWifiClient client;
    std::vector<HostWifiAnswer> answers;
};

// ---------------------------------------------------------------------------------
// wifi_cli_test

TEST_F(WifiTestTools, CliTestInitsScansAndGivesTheRadioBack) {
    // Twenty networks are placed, but the scan listing checked below expects sixteen rows.
    start(20);
    // Order matters: scan and deinit fail with 0x11 before any init, and the first valid init 0
    // fails with 0x12. The next deinit is checked only for returning to the prompt, and only the
    // init 0 after it starts client mode.
    run_lines(
        kCliPrompt,
        {
            {"wifi_cli_test",
             "Usage:\r\nwifi_cli_test <cmd> <args>\r\nCmd list:\r\n\twifi_init Init Wi-Fi "
             "interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
             "\"eap-3\", \"transmit_test-6\"\r\n\twifi_deinit Deinit Wi-Fi interface\r\n\twifi_"
             "scan Start Wi-Fi scanning\r\n"},
            {"wifi_cli_test nonsense", "Cmd list:\r\n"},
            {"wifi_cli_test wifi_init 4",
             "Selected Wi-Fi mode is not supported. Try 'help'Failed to start Wi-Fi interface: 0xb36\r\n"},
            {"wifi_cli_test wifi_scan", "Failed to scan Wi-Fi: 0x11\r\n"},
            {"wifi_cli_test wifi_deinit", "Failed to stop Wi-Fi interface: 0x11\r\n"},
            {"wifi_cli_test wifi_init x",
             "wifi_cli_test wifi_init: illegal option -- x\r\nusage: wifi_cli_test wifi_init wifi_init"},
            {"wifi_cli_test wifi_init 0", "Failed to start Wi-Fi interface: 0x12\r\n"},
            {"wifi_cli_test wifi_deinit", "917>: "},
            {"wifi_cli_test wifi_init 0", "Started client mode"},
        });
    // While the tool holds the radio the service refuses the host.
    EXPECT_NE(request([this] { return client.request_scan(); }).status, 0);

    // An extra argument is only noted as unused, and the scan still runs.
    const std::string scan = shell.type("wifi_cli_test wifi_scan extra", kCliPrompt);
    EXPECT_NE(scan.find("wifi_cli_test wifi_scan not used arg\r\nScanning...\r\n16 scan results:\r\n"),
              std::string::npos)
        << scan;
    EXPECT_NE(scan.find("\r\n   SSID                 SECURITY NETWORK       BSSID      CHANNEL RSSI\r\n"),
              std::string::npos)
        << scan;
    // This row is the first access point: security 2, network 1, BSSID id 01, channel 6 and -45
    // dBm.
    EXPECT_NE(scan.find("ZorvHome                    2,     1,   02:aa:bb:cc:dd:01,    6,  -45\r\n"),
              std::string::npos)
        << scan;
    // The header row holds no BSSID, so sixteen prefix hits mean exactly sixteen network rows.
    EXPECT_EQ(count(scan, "02:aa:bb:cc:dd:"), 16u) << scan;
    EXPECT_NE(scan.find("End"), std::string::npos);

    // The injected error covers only the next scan, and its code is printed back verbatim.
    engine_post([] { nwp_wifi_world_fail_next_scan(0x10002); });
    EXPECT_NE(shell.type("wifi_cli_test wifi_scan", kCliPrompt).find("Failed to scan Wi-Fi: 0x10002\r\n"),
              std::string::npos);
    // A deinit after the failed scan still succeeds, handing the radio back before the service is
    // tried again.
    EXPECT_EQ(shell.type("wifi_cli_test wifi_deinit", kCliPrompt).find("Failed"), std::string::npos);
    expect_wifi_service_works();
}

// Each tool entry is tried while the host's Wi-Fi link is joined.
TEST_F(WifiTestTools, EveryToolRefusesWhileTheLinkIsUp) {
    start();
    // The join must succeed first, or the refusals below would not be caused by a live link.
    ASSERT_EQ(request([this] {
                  return client.request_connect("ZorvHome", "zorv-home-net", HostWifiSecurity::Wpa2);
              }).status,
              0);
    run_lines(kCliPrompt, {
                              {"wifi_rf_test", kRefusal},
                              {"wifi_calibration", kRefusal},
                              {"wifi_cli_test wifi_init 6", kRefusal},
                          });
    // No tool banner appeared, so none of the refused commands opened a tool shell.
    EXPECT_FALSE(shell.output().find("Welcome to Wi-Fi") != std::string::npos);
    // The link stayed up all along.
    EXPECT_EQ(request([this] { return client.request_disconnect(); }).status, 0);
    // After the disconnect the same init that was refused now starts.
    EXPECT_NE(shell.type("wifi_cli_test wifi_init 6", kCliPrompt).find("Started Transmit Test mode"),
              std::string::npos);
    // Deinit hands the radio back before teardown.
    shell.type("wifi_cli_test wifi_deinit", kCliPrompt);
}

// BLE shares the processor: while it advertises, no tool may take it, and once BLE is
// disabled they may again.
TEST_F(WifiTestTools, EveryToolRefusesWhileBleIsEnabled) {
    // These locals outlive every use: start's run_until and each ask finish before the test body
    // returns.
    HostBleClient ble;
    std::vector<HostBleAnswer> ble_answers;
    std::size_t service_responses = 0;
    // Opened before start() like the Wi-Fi channel, so no BLE frame from boot is missed.
    shell.chip.host.open_channel(kHostBleChannelId, [&](std::span<const std::uint8_t> payload) {
        ble.feed(payload);
        while (auto event = ble.poll_event()) {
            if (const auto* answer = std::get_if<HostBleAnswer>(&*event)) ble_answers.push_back(*answer);
            if (const auto* frame = std::get_if<HostBleServiceFrame>(&*event))
                service_responses += frame->type == HostBleFrameType::Response;
        }
    });
    start();
    // True only when a new answer arrived within 30 simulated seconds and its result is set. A
    // timeout yields false.
    const auto ask = [&](HostBleCommand command) {
        const std::size_t before = ble_answers.size();
        engine_post([&] { shell.chip.host.send(kHostBleChannelId, ble.request(command)); });
        shell.run_until([&] { return ble_answers.size() > before; }, sim_s(30));
        return ble_answers.size() > before && ble_answers.back().result;
    };
    ASSERT_TRUE(ask(HostBleCommand::Init));
    // One value map per service index 0..3, with services 2 and 3 getting empty maps.
    const std::map<std::uint16_t, std::vector<std::uint8_t>> values[4] = {
        {{0, {'S', 'N', '1'}}, {1, {'1'}}, {2, {'1', '.', '1'}}}, {{0, {100}}}, {}, {}};
    for (std::uint8_t service = 0; service < 4; service++) {
        engine_post([&, service] {
            shell.chip.host.send(kHostBleChannelId, ble.service_init(service, values[service]));
        });
        // Waiting for the count to reach service + 1 makes each service_init acknowledged before
        // the next is sent.
        shell.run_until([&] { return service_responses == service + 1u; }, sim_s(30));
    }
    // Enable is asked only after all four services have been set up.
    ASSERT_TRUE(ask(HostBleCommand::Enable));

    constexpr const char* kBleRefusal = "BLE is enabled: stop Wi-Fi/BLE first";
    run_lines(kCliPrompt, {
                              {"wifi_rf_test", kBleRefusal},
                              {"wifi_calibration", kBleRefusal},
                              {"wifi_cli_test wifi_init 6", kBleRefusal},
                          });
    // Disabling BLE lifts the refusal, as the successful init below shows.
    ASSERT_TRUE(ask(HostBleCommand::Disable));
    EXPECT_NE(shell.type("wifi_cli_test wifi_init 6", kCliPrompt).find("Started Transmit Test mode"),
              std::string::npos);
    shell.type("wifi_cli_test wifi_deinit", kCliPrompt);
}

// ---------------------------------------------------------------------------------
// wifi_rf_test

TEST_F(WifiTestTools, RfTestSettingsAndTheirGuards) {
    start();
    // Entering the tool prints its banner before the tool's own prompt.
    const std::string banner = shell.type("wifi_rf_test", kRfPrompt);
    EXPECT_NE(banner.find("| Welcome to Wi-Fi RF test shell! |\r\n"), std::string::npos) << banner;
    // The settings are typed only after start_app: 1 shows the tool's startup has finished.
    shell.run_until([&] { return shell.output().find("start_app: 1") != std::string::npos; });
    EXPECT_NE(shell.output().find("Wi-Fi initialization successful"), std::string::npos);
    // Bounds are checked per value: 19 and 1 are both rejected but with different limit texts. 127
    // is accepted as max power, and channel 6 is reported as 2437 MHz.
    run_lines(kRfPrompt,
              {
                  {"set_power 19", "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m"},
                  {"set_power 1", "\x1b[31margument out of bounds; expected >= 2, <= 127\r\n\x1b[0m"},
                  {"set_power x", "\x1b[31mexpected numeric argument\r\n\x1b[0m"},
                  {"set_power 127", "Power set to 127\r\n"},
                  {"set_channel 6", "Channel set: 2437 MHz\r\n"},
                  {"set_channel 15", "argument out of bounds; expected >= 1, <= 14"},
                  {"set_rate 802.11g", "Rate set\r\n"},
                  {"set_rate", "\x1b[31mexpected string argument\r\n\x1b[0mavailable variants:\r\n"},
                  {"set_mode sideways",
                   "\x1b[31munrecognized variant\r\n\x1b[0mavailable variants:\r\n  burst  "
                   "continuous  cw  cw_low  cw_high\r\n"},
                  {"set_mode burst", "Mode set\r\n"},
                  {"tx_stop", "Transmit test not started\r\n"},
              });
    // An unknown rate prints the full variant list, checked here at its start and its end.
    const std::string rates = shell.type("set_rate MCS8", kRfPrompt);
    EXPECT_NE(rates.find("\x1b[31munrecognized variant\r\n\x1b[0mavailable variants:\r\n  1  2  5.5"),
              std::string::npos)
        << rates;
    EXPECT_NE(rates.find("  MCS7_SG  802.11b_1  802.11b_5.5  802.11g  802.11n\r\n"), std::string::npos)
        << rates;

    // Burst frames on the air, on the set channel.
    std::vector<std::vector<std::uint8_t>> frames;
    // The listener is set on the engine thread, where the radio model runs.
    engine_post([&] {
        nwp_air_set_listener([&](const std::vector<std::uint8_t>& frame) { frames.push_back(frame); });
    });
    // While transmitting, settings are locked, so set_power reports the state it is in instead of
    // applying.
    run_lines(kRfPrompt, {{"tx_start", "Transmit test start Success\r\n"},
                          {"set_power 5", "\x1b[31minvalid state 2; expected to be in state 0\r\n\x1b[0m"}});
    shell.chip.run_for(sim_ms(500));
    std::string radio;
    // The describe task runs only when the chip advances, hence the 1 ms run before reading radio.
    engine_post([&] { radio = nwp_radio_test_world_describe(); });
    shell.chip.run_for(sim_ms(1));
    EXPECT_NE(radio.find("transmitting: channel 6 (2437 MHz), burst, power 127 (max), rate 139, length 100"),
              std::string::npos)
        << radio;
    // At least 40 burst frames must arrive within the 500 simulated ms.
    ASSERT_GE(frames.size(), 40u);
    EXPECT_EQ(frames[0].size(), 100u);
    // Bytes 12 and 13 are read big-endian as an Ethernet-style EtherType field.
    EXPECT_EQ(frames[0][12] << 8 | frames[0][13], kTestEtherType);
    EXPECT_EQ(frames[0][16], 6);  // the channel
    run_lines(kRfPrompt, {{"tx_stop", "Transmit test stop Success\r\n"}});
    // After tx_stop no further frame may arrive over the next 200 ms.
    const std::size_t after_stop = frames.size();
    shell.chip.run_for(sim_ms(200));
    EXPECT_EQ(frames.size(), after_stop);

    // A radio that refuses.
    engine_post([] { nwp_radio_test_world_fail_next(NwpRadioTestCall::TransmitStart, 0x21); });
    run_lines(kRfPrompt, {{"tx_start", "\x1b[31mTransmit test start failed 0x21\r\n\x1b[0m"}});
    engine_post([] { nwp_radio_test_world_fail_next(NwpRadioTestCall::TransmitStop, 0x4); });
    run_lines(kRfPrompt, {{"tx_stop", "\x1b[31mTransmit test stop failed 0x4\r\n\x1b[0m"}});
    // Clearing the listener ensures it no longer pushes into the local frames vector once the test
    // ends.
    engine_post([] { nwp_air_set_listener({}); });

    // exit leaves the tool and waits for the main prompt, after which the chip logs that the radio
    // was handed back.
    shell.type("exit", kCliPrompt);
    EXPECT_TRUE(shell.chip.log_has("Radio back from the test tool"));
    expect_wifi_service_works();
}

TEST_F(WifiTestTools, RfTestReceiveRunReportsAndEnds) {
    start();
    shell.type("wifi_rf_test", kRfPrompt);
    shell.run_until([&] { return shell.output().find("start_app: 1") != std::string::npos; });
    // rx rejects non-numbers and 0, while rx 3 starts a run. A second rx during the run is refused
    // as already enabled.
    run_lines(kRfPrompt, {{"set_channel 6", "2437 MHz"},
                          {"rx x", "\x1b[31minvalid argument\r\n\x1b[0mNOTE: Receive stats testing"},
                          {"rx 0", "\x1b[31minvalid argument\r\n"},
                          {"rx 3",
                           "Receive Statistics...\r\nNOTE: Receive stats testing should be done in a "
                           "controlled environment (RF shield box or chamber)."},
                          {"rx", "Receive test already enabled\r\n"}});
    // The first report is only counted; then three numbered ones, the last with the summary.
    shell.run_until([&] { return shell.output().find("Total : total_crc_pass") != std::string::npos; },
                    sim_s(10));
    const std::string out = shell.output();
    for (const char* n : {"WIFI STATS Recieved packet# 1", "WIFI STATS Recieved packet# 2",
                          "WIFI STATS Recieved packet# 3", "rssi: -45", "CRC Average pass% = "})
        EXPECT_NE(out.find(n), std::string::npos) << n << "\n" << out;
    // rx 3 yields no fourth numbered report.
    EXPECT_EQ(out.find("WIFI STATS Recieved packet# 4"), std::string::npos) << out;
    EXPECT_NE(out.find("crc_pass_cnt: 4"), std::string::npos) << out;  // about 40 frames a second
    // The run ends on its own, and the settings reopen only after this log line.
    shell.run_until([&] { return shell.chip.log_has("Stop Statistics Report"); });
    // Idle again: the settings are open.
    run_lines(kRfPrompt, {{"set_power 10", "Power set to 10\r\n"}});

    // A start the radio refuses says so and leaves the settings open.
    engine_post([] { nwp_radio_test_world_fail_next(NwpRadioTestCall::StatisticsStart, 0x10025); });
    run_lines(kRfPrompt, {{"rx 2", "\x1b[31mStatistics report start failed 0x10025\r\n\x1b[0m"},
                          {"set_power 11", "Power set to 11\r\n"}});
    // Leaving during a run stops it and joins the printer.
    run_lines(kRfPrompt, {{"rx 50", "Receive Statistics..."}});
    // exit comes three seconds into a 50-report run, so the tool must stop a live run.
    shell.chip.run_for(sim_s(3));
    shell.type("exit", kCliPrompt);
    EXPECT_TRUE(shell.chip.log_has("Stop"));
    expect_wifi_service_works();
}

TEST_F(WifiTestTools, RfTestThatCannotBootLeavesTheServiceWorking) {
    start();
    // The boot failure is set before entering, so the tool's own radio start fails.
    engine_post([] { nwp_boot_world_set_failure(true); });
    shell.type("wifi_rf_test", kRfPrompt);
    shell.run_until([&] {
        return shell.output().find("Failed to start Wi-Fi client interface: 0x10b00") != std::string::npos;
    });
    // With no radio, tx_start is refused with a hint to exit and start again.
    run_lines(kRfPrompt,
              {{"tx_start", "The radio did not start: leave with exit and run wifi_rf_test again"}});
    // The failure is cleared before exit, so the boot after leaving starts normally.
    engine_post([] { nwp_boot_world_set_failure(false); });
    shell.type("exit", kCliPrompt);
    expect_wifi_service_works();
}

// ---------------------------------------------------------------------------------
// wifi_calibration

TEST_F(WifiTestTools, CalibrationWritesKeepTheirValuesInFlash) {
    start();
    const std::string banner = shell.type("wifi_calibration", kCalibPrompt);
    EXPECT_NE(banner.find("| Welcome to Wi-Fi calibration shell! |\r\n"), std::string::npos) << banner;
    // The calibration tool starts a transmit on entry, and the settings are typed only after that.
    shell.run_until([&] { return shell.output().find("Transmit test started") != std::string::npos; });
    // Argument errors print each command's usage. A valid set_power or set_rate restarts the
    // transmit. sl_calib_write with four values prints usage, the full line writes then reads
    // back, and target 0 fails. sl_evm_offset stops and restarts the transmit around its change.
    run_lines(kCalibPrompt,
              {
                  {"set_channel 14", "Invalid channel number\r\n"},
                  {"set_channel x", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n"},
                  {"set_power x", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
                  {"set_power 19", "Invalid power value\r\n"},
                  {"set_power 15", "Transmit test started\r\n"},
                  {"set_mode", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
                  {"set_rate 802.11g", "available variants:\r\n"},
                  {"set_rate 54", "Transmit test started\r\nRate set\r\n"},
                  {"sl_freq_offset", "sl_freq_offset <freq_offset_in_KHz>\r\n"},
                  {"sl_freq_offset -20", "Frequency offset correction successful\r\n"},
                  {"sl_calib_write 1 6 1 2", "sl_calib_write <target> <flags> <gain_offset_low>"},
                  {"sl_calib_write 1 6 1 2 3 -4 0",
                   "Calibration data write successful\r\nCalibration data read successful\r\ntarget 1, "
                   "gain_offset_low:1, gain_offset_2:2, gain_offset_3:3,xo_tune:-4,gain_offset_ch14:0\r\n"},
                  {"sl_calib_write 0 6 1 2 3", "Calibration data write failed: 0xf\r\n"},
                  {"sl_evm_offset 1", "sl_evm_offset <index> <evm_offset>\r\n"},
                  {"sl_evm_offset 1 12",
                   "Transmit test stopped\r\nEVM offset correction successful\r\nTransmit test started\r\n"},
                  {"sl_evm_write 1 31 1 2 3 4 5", "EVM offset correction successful\r\n"},
                  {"sl_evm_write 1 31 1 2", "sl_evm_write <target> <flags> <evm_offset_11B>"},
              });
    // Only the next frequency offset call fails, and its code is echoed back.
    engine_post([] { nwp_radio_test_world_fail_next(NwpRadioTestCall::FrequencyOffset, 0x10025); });
    run_lines(kCalibPrompt, {{"sl_freq_offset 5", "Frequency offset correction failed: 0x10025\r\n"}});

    // The DPD run is expected to collect six times, matching six set bits in dpd_channels below.
    const std::string dpd = shell.type("sl_process_dpd_calibration", kCalibPrompt);
    EXPECT_EQ(count(dpd, "calib val collect\r\n"), 6u) << dpd;
    EXPECT_NE(dpd.find("Transmit command started with channel num d\r\n"), std::string::npos) << dpd;
    EXPECT_NE(dpd.find("calib-write pass\r\nDPD calibration successful\r\n"), std::string::npos) << dpd;
    // The status is read on the engine thread, and the 1 ms run lets that posted task finish.
    NwpRadioStatus status{};
    engine_post([&] { status = nwp_radio_test_world_status(); });
    shell.chip.run_for(sim_ms(1));
    // These match the full sl_calib_write line: gain_offset_2 was 2 and xo_tune was -4.
    EXPECT_EQ(status.calibration.gain_offset[1], 2);
    EXPECT_EQ(status.calibration.xo_ctune, -4);
    EXPECT_EQ(status.calibration.evm_offset[1], 3);      // 6M-24M, third on the line
    EXPECT_EQ(status.calibration.evm_offset[4], 5);      // 11N MCS7
    // Bit n stands for channel n + 1. For example, 0x14A5 sets bits 0, 2, 5, 7, 10 and 12.
    EXPECT_EQ(status.calibration.dpd_channels, 0x14A5);  // channels 1, 3, 6, 8, 11, 13
    // The transmit is not running once DPD has completed.
    EXPECT_EQ(status.activity, NwpRadioActivity::Idle);

    engine_post([] { nwp_radio_test_world_fail_next(NwpRadioTestCall::DpdCalibration, 0x21); });
    run_lines(kCalibPrompt, {{"sl_process_dpd_calibration",
                              "rsi_calibration_dpd_failed 21\r\nDPD calibration failed: 0x21\r\n"}});

    shell.type("exit", kCliPrompt);
    // The transmit settings outlive the tool.
    const std::size_t before = shell.output().size();
    shell.type("wifi_calibration", kCalibPrompt);
    shell.run_until(
        [&] { return shell.output().find("Transmit test started", before) != std::string::npos; });
    // The usage text now shows default=15, the power set in the earlier session, instead of 12.
    run_lines(kCalibPrompt, {{"set_power x", "default=15"}});
    shell.type("exit", kCliPrompt);
    expect_wifi_service_works();
}

}  // namespace
