// The BLE test tools at the host's shell: ble_test, ble_per_test, ble_ibeacon and
// ble_usart_echo on the BLE side of the NWP model, with phones near the board; their error
// lines and injected radio failures; and the BLE and Wi-Fi services working afterwards
// without a restart.
#include <string>
#include <vector>

#include "ble_system.h"
#include "diag_shell.h"
#include "host_wifi.h"
#include "nwp/nwp_ble_test_world.h"
#include "nwp/nwp_identity.h"
#include "nwp/nwp_radio_test_world.h"
#include "nwp/nwp_wifi_world.h"
#include "rsi_ble.h"
#include "sl_wifi.h"

namespace {

using namespace zoz::host;

// The chip's main shell prompt, which exit returns to.
constexpr std::string_view kCliPrompt = ChipShell::kMainPrompt;
// ble_test and ble_per_test both answer at this prompt.
constexpr std::string_view kTestPrompt = "ble_per>: ";
constexpr std::string_view kIbeaconPrompt = "ibeacon>: ";
constexpr std::string_view kUsartPrompt = "ble_usart>: ";
// UUIDs of the UART characteristic the phone writes (Rx) and the one it subscribes to (Tx), in the
// form the phone uses to look up value handles after discovery.
const std::string kUartRx = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kUartTx = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

// One shell line and a piece of text that its output must contain.
struct Line {
    const char* line;
    const char* expected;
};

// Placed in the Wi-Fi world before boot, so scans find at least this network. The refusal test
// connects to it with this name and passphrase.
NwpAccessPoint home() {
    NwpAccessPoint ap;
    ap.ssid = "ZorvHome";
    ap.security = 2;
    ap.passphrase = "zorv-home-net";
    ap.rssi_dbm = -45;
    ap.channel = 6;
    ap.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    return ap;
}

// Adds the chip shell and a Wi-Fi client to the BLE fixture, so each test can check that both
// services still work after a tool ran.
class BleTestTools : public BleSystem {
   protected:
    // Phones near the board before power-on; the host on the Ble, Wi-Fi and Cli channels.
    void boot() {
        // The network, the Wi-Fi channel handler and the shell attachment are all set up before
        // start boots the chip. The shell is spawned only once the channel and the NWP are up.
        nwp_wifi_world_add(home());
        chip.host.open_channel(kHostWifiChannelId, [this](std::span<const std::uint8_t> payload) {
            wifi.feed(payload);
            // Only answers are kept; other Wi-Fi events are drained and dropped.
            while (auto event = wifi.poll_event())
                if (const auto* answer = std::get_if<HostWifiAnswer>(&*event))
                    wifi_answers.push_back(*answer);
        });
        shell.attach();
        start();
        shell.spawn();
    }

    // A missing text fails through EXPECT, so the remaining lines are still typed and checked.
    void run_lines(std::string_view prompt, std::initializer_list<Line> lines) {
        for (const Line& line : lines) {
            const std::string out = shell.type(line.line, prompt);
            EXPECT_NE(out.find(line.expected), std::string::npos) << line.line << " printed:\n" << out;
        }
    }

    // Starts a tool and waits for the last line of its start-up.
    void open_tool(const char* command, std::string_view prompt, std::string_view ready) {
        // The current output length limits wait_for to text printed after this command, so output
        // from an earlier run of the tool does not count.
        const std::size_t before = shell.output().size();
        shell.type(command, prompt);
        shell.wait_for(ready, before);
    }

    // Reads the radio model's description inside the engine; one virtual millisecond lets the
    // posted action run.
    std::string radio() {
        std::string out;
        world([&] { out = nwp_ble_test_world_describe(); });
        run_for(sim_ms(1));
        return out;
    }

    // Returns the newest answer once the count grows. On timeout, run_until has already failed the
    // test, and either an older answer or an empty one is returned.
    HostWifiAnswer wifi_request(std::function<std::vector<std::uint8_t>()> message) {
        const std::size_t before = wifi_answers.size();
        engine_post([this, message = std::move(message)] { chip.host.send(kHostWifiChannelId, message()); });
        run_until([&] { return wifi_answers.size() > before; });
        return wifi_answers.empty() ? HostWifiAnswer{} : wifi_answers.back();
    }

    // The BLE service as before the tool: (Init,) Enable, a phone connects and writes, the host
    // gets the value.
    void expect_ble_service_works(bool initialised) {
        // Callers pass true when init_all already ran in this boot. Each call ends with BLE
        // disabled, so it can be called again.
        if (!initialised) init_all();
        ASSERT_TRUE(ask(HostBleCommand::Enable).result) << chip.log();
        // A fresh phone that took no part in any tool's session.
        BlePhone phone = make_phone("after");
        connect(phone);
        discover(phone);
        // Counting before the write lets the wait see the new value and not one from earlier in
        // the test.
        const std::size_t before = phone_values().size();
        EXPECT_EQ(write(phone, phone.value_handle(kUartRx), {'o', 'k'}), 0u);
        run_until([&] { return phone_values().size() > before; });
        EXPECT_EQ(phone_values().back(), (std::vector<std::uint8_t>{'o', 'k'}));
        disconnect(phone);
        // Ends with BLE disabled, which is the state the tools accept.
        ASSERT_TRUE(ask(HostBleCommand::Disable).result);
    }

    void expect_wifi_service_scans() {
        // The scan must succeed with status 0 and list at least one network; the home access point
        // is one.
        const HostWifiAnswer scan = wifi_request([this] { return wifi.request_scan(); });
        EXPECT_EQ(scan.status, 0);
        EXPECT_FALSE(scan.networks.empty());
    }

    ChipShell shell{chip};
    HostWifiClient wifi;
    std::vector<HostWifiAnswer> wifi_answers;
};

// ---------------------------------------------------------------------------------
// ble_test

TEST_F(BleTestTools, DirectTestModeTransmitsReceivesAndGuardsItsSettings) {
    // Both phones exist before boot, so they are near the board from power-on. Their scanning is
    // what the rx test mode counts.
    BlePhone alice = make_phone("alice");
    BlePhone bob = make_phone("bob");
    boot();
    // ble_test shares its prompt with ble_per_test.
    const std::string banner = shell.type("ble_test", kTestPrompt);
    EXPECT_NE(banner.find("| Welcome to BLE Test shell! |\r\n"), std::string::npos) << banner;
    EXPECT_NE(banner.find("Tests the BLE GAP peripheral role.\r\n"), std::string::npos) << banner;
    // The start-up goes on printing after the banner. The local address line is waited for before
    // the earlier start-up lines are checked.
    shell.wait_for("Local device address ");
    EXPECT_NE(shell.output().find("Wi-Fi initialization is successful"), std::string::npos);
    EXPECT_NE(shell.output().find("Firmware version is: bc.2.10.3.1.0.17"), std::string::npos)
        << shell.output();

    // Out-of-range and non-numeric arguments print a red error plus usage, and stop before any
    // test is an invalid state. Accepted settings print only the prompt. Once tx runs, the tool is
    // in state 1, where settings and rx are refused.
    run_lines(
        kTestPrompt,
        {
            {"channel 40",
             "\x1b[31margument out of bounds; expected >= 0, <= 39\r\n\x1b[0mUsage: channel <0..39>\r\n  BLE "
             "channels 2402MHz to 2480MHz with 2MHz spacing"},
            {"channel x", "\x1b[31mexpected numeric argument\r\n\x1b[0mUsage: channel <0..39>"},
            {"phy_rate 4", "expected >= 0, <= 3\r\n\x1b[0mUsage: phy_rate <0..3>\r\n  PHY 0: 1Mbps"},
            {"payload_len 0",
             "expected >= 1, <= 251\r\n\x1b[0mUsage: payload_len <1..251>\r\n  Payload length"},
            {"payload_type 8", "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000"},
            {"stop", "\x1b[31mInvalid state\x1b[0m"},
            {"channel 12", "ble_per>: "},
            {"phy_rate 1", "ble_per>: "},
            {"payload_type 2", "ble_per>: "},
            {"tx",
             "Tx test mode started. Channel:2426Mhz, Phy:2Mbps, Payload_len:32, Payload_type:Alt Ones and "
             "Zeros"},
            {"channel 3", "\x1b[31minvalid state 1; expected to be in state 0\r\n\x1b[0mUsage: channel"},
            {"rx", "\x1b[31minvalid state 1; expected to be in state 0"},
        });
    // The settings typed before tx show up in the radio model: channel 12 is 2402 + 2 × 12 = 2426
    // MHz.
    run_for(sim_ms(500));
    EXPECT_NE(
        radio().find("test mode transmitting on channel 12 (2426 MHz), phy 2, payload 32 bytes of type 2"),
        std::string::npos)
        << radio();
    run_lines(kTestPrompt,
              {{"stop", "Tx mode stopped\r\n"}, {"rx", "Rx test mode started. Channel:2426Mhz, Phy:2Mbps"}});
    // Two phones scanning on an advertising channel: about 40 packets a second between them.
    run_for(sim_s(2));
    // Rx ran for about two virtual seconds, so at about 40 packets a second roughly 80 are
    // expected. The bounds 40 to 90 leave room for timing.
    const std::string stop = shell.type("stop", kTestPrompt);
    const std::size_t at = stop.find("Rx mode stopped, number of packets: ");
    ASSERT_NE(at, std::string::npos) << stop;
    // 36 is the length of the text before the number, so stoi starts at the count.
    const int packets = std::stoi(stop.substr(at + 36));
    EXPECT_GT(packets, 40);
    EXPECT_LE(packets, 90);
    // After stop, the radio model reports no test and both phones still near.
    EXPECT_NE(radio().find("ble radio: no test, 2 phones near"), std::string::npos) << radio();
    shell.type("exit", kCliPrompt);
    // false, because nothing in this test initialised the BLE service.
    expect_ble_service_works(false);
}

// The radio call made to fail, and the lines typed afterwards with the text each must print.
struct FailureCase {
    const char* name;
    NwpBleCall call;
    std::vector<Line> lines;
};

// Named in test lists by their name only.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// gtest runs one test per FailureCase, each on a freshly booted chip.
class BleTestFailures : public BleTestTools, public ::testing::WithParamInterface<FailureCase> {};

// A start the radio refuses still leaves the tool transmitting or receiving until "stop".
TEST_P(BleTestFailures, RadioRefusalsArePrintedAndStopResets) {
    boot();
    open_tool("ble_test", kTestPrompt, "Local device address ");
    const NwpBleCall call = GetParam().call;
    // Only the next call of this kind fails, with the disallowed-command error.
    world([call] { nwp_ble_world_fail_next(call, RSI_ERROR_BLE_CMD_DISALLOWED); });
    for (const Line& line : GetParam().lines) {
        const std::string out = shell.type(line.line, kTestPrompt);
        EXPECT_NE(out.find(line.expected), std::string::npos) << line.line << " printed:\n" << out;
    }
    // After the failing lines, a setting is accepted again, which means the tool is back in state
    // 0.
    run_lines(kTestPrompt, {{"channel 5", "ble_per>: "}});
    // Only the last 40 characters, the area printed for the channel 5 line, are searched for a
    // state error.
    EXPECT_EQ(shell.output().find("invalid state", shell.output().size() - 40), std::string::npos);
    shell.type("exit", kCliPrompt);
}

// TxStart also shows that after the failed start a setting is still refused as state 1. In every
// case stop prints a failure. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Calls, BleTestFailures,
    ::testing::Values(FailureCase{"TxStart",
                                  NwpBleCall::TxTestMode,
                                  {{"tx", "\x1b[31mFailed to start Tx test mode\x1b[0m"},
                                   {"channel 3", "invalid state 1; expected to be in state 0"},
                                   {"stop", "\x1b[31mFailed to stop test mode\x1b[0m"}}},
                      FailureCase{"RxStart",
                                  NwpBleCall::RxTestMode,
                                  {{"rx", "\x1b[31mFailed to start Rx test mode\x1b[0m"},
                                   {"stop", "\x1b[31mFailed to stop test mode\x1b[0m"}}},
                      FailureCase{"Stop",
                                  NwpBleCall::EndTestMode,
                                  {{"rx", "Rx test mode started."},
                                   {"stop", "\x1b[31mFailed to stop test mode\x1b[0m"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Identity requests go unanswered from before the tool starts, so reading the local address fails
// and the start-up ends there.
TEST_F(BleTestTools, DirectTestModeWithoutAnAddressEndsAtOnceAndActsOnNothing) {
    boot();
    world([] { nwp_identity_world_set_answering(false); });
    open_tool("ble_test", kTestPrompt, "Get local device address failed = ");
    // The services take the radio back as soon as the start-up fails; ten more milliseconds let
    // the firmware version failure print.
    run_until([&] { return chip.log_has("[BLE] \x1b[0mRadio back from the test tool"); });
    run_for(sim_ms(10));
    EXPECT_NE(shell.output().find("Firmware version Failed, Error Code : 0x"), std::string::npos);
    // Answering again does not revive the tool: tx and settings still tell the user to exit and
    // start again.
    world([] { nwp_identity_world_set_answering(true); });
    run_lines(kTestPrompt, {{"tx", "The radio did not start: leave with exit and run ble_test again"},
                            {"channel 3", "The radio did not start"}});
    shell.type("exit", kCliPrompt);
    // Wi-Fi scans after exit, although the tool never started its radio.
    expect_wifi_service_scans();
}

// ---------------------------------------------------------------------------------
// ble_per_test

TEST_F(BleTestTools, PerTestStartsSetsAndReportsCounts) {
    BlePhone alice = make_phone("alice");
    boot();
    const std::string banner = shell.type("ble_per_test", kTestPrompt);
    EXPECT_NE(banner.find("| Welcome to BLE PER shell! |\r\n"), std::string::npos) << banner;
    shell.wait_for("start_app: 1");
    const std::string& out = shell.output();
    std::size_t at = 0;
    // Checks that the start-up steps appear in this order. Each step is searched from where the
    // previous one was found, and a missing step keeps the old position so the later steps are
    // still checked.
    for (const char* step : {"Wireless Initialization Success", "Set Region Success",
                             "Disable WLAN radio success", "Firmware version is: ", "Local device address : ",
                             "Local name set to: BLE_PERIPHERAL\x1b[0m", "start_app: 1"}) {
        const std::size_t found = out.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "\n" << out;
        at = found == std::string::npos ? at : found;
    }
    // The radio-test model shows that the tool turned the Wi-Fi radio off and set the US region.
    NwpRadioStatus wifi_radio{};
    world([&] { wifi_radio = nwp_radio_test_world_status(); });
    run_for(sim_ms(1));
    EXPECT_TRUE(wifi_radio.wifi_radio_off);
    EXPECT_EQ(wifi_radio.region, SL_WIFI_REGION_US);

    // Limits differ from ble_test: payload length goes up to 255 and tx_power takes 1..10 or 127.
    // phy_rate 2 is reported as rate 4. The tx dump shows the settings in effect: channel 39 both
    // ways, 255 bytes, type 7, power 10 and hopping 0. A second tx and a mode change are refused
    // while transmitting.
    run_lines(
        kTestPrompt,
        {
            {"stop", "Invalid state\r\n"},
            {"channel 39", "BLE channel set to 39\r\n"},
            {"channel 40", "Usage: channel <0..39>"},
            {"phy_rate 2", "PHY rate set to 4\r\n"},
            {"payload_len 255", "Payload length set to 255\r\n"},
            {"payload_len 256", "Usage: payload_len <1..255>\r\n  Payload length"},
            {"payload_type 7", "Payload type set to 7\r\n"},
            {"mode 3", "Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw"},
            {"hopping 1", "Hopping set to 1\r\n"},
            {"tx_power 11",
             "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max "
             "Power Supported by Country region"},
            {"tx_power 0", "argument out of bounds; expected >= 1, <= 127"},
            {"tx_power 10", "Tx power set to 10\r\n"},
            {"hopping 0", "Hopping set to 0\r\n"},
            {"tx",
             "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x71764129\r\npkt_len: "
             "255\r\nphy_rate: 4\r\nrx_chnl_num: 39\r\ntx_chnl_num: 39\r\nscrambler_seed: 0\r\npayload_type: "
             "7\r\nle_chnl_type: 1\r\ntx_power: 10\r\ntransmit_mode: 0\r\nfreq_hop_en: 0\r\nant_sel: "
             "2\r\ninter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n"},
            {"tx", "\x1b[31mInvalid state\r\n\x1b[0m"},
            {"mode 1", "invalid state 1; expected to be in state 0"},
        });
    // Bursts every 1.25 ms: 400 in each half second.
    shell.wait_for("Tx Stats");
    // At one burst every 1.25 ms, a half second gives 0.5 / 0.00125 = 400 tx_dones, and that
    // count's text begins with tx_dones: 40.
    shell.wait_for("tx_dones: 40");
    // Channel 39 is 2402 + 2 × 39 = 2480 MHz.
    EXPECT_NE(radio().find(
                  "PER transmitting on channel 39 (2480 MHz), burst, no hopping, phy rate 4, power 10 dBm"),
              std::string::npos)
        << radio();
    run_lines(kTestPrompt, {{"stop", "BLE PER test Tx stopped\r\n"},
                            {"rx",
                             "BLE PER test Rx started\r\ncmd id: 0x14\r\nenable: 1\r\naccess_addr: "
                             "0x71764129\r\next_data_len_indication: 1\r\nphy_rate: 4\r\nrx_chnl_num: 39"}});
    // One phone scanning on channel 39: about ten packets in each half second.
    const std::size_t before = shell.output().size();
    // Only output printed after rx started is searched, so the earlier Tx stats do not count. A
    // printed rssi shows that packets were received.
    shell.wait_for("Rx Stats", before);
    shell.wait_for("crc_pass_cnt: ", before);
    shell.wait_for("rssi: -", before);
    run_lines(kTestPrompt, {{"stop", "BLE PER test Rx stopped\r\n"}});
    // Two seconds after stop with no new Stats text show that the periodic stats printing ended
    // with the test.
    const std::size_t quiet = shell.output().size();
    run_for(sim_s(2));
    EXPECT_EQ(shell.output().find("Stats", quiet), std::string::npos) << "the printer outlived the test";

    // A refused PER transmit prints its code as eight hex digits. The accepted channel setting
    // after it shows the tool stayed idle.
    world([] { nwp_ble_world_fail_next(NwpBleCall::PerTransmit, 0x4E0C); });
    run_lines(kTestPrompt, {{"tx", "\x1b[31mFailed to start BLE PER TX test, error code: 0x00004E0C\x1b[0m"},
                            {"channel 1", "BLE channel set to 1"}});
    // A refused rx start prints the same way, and the next rx then starts.
    world([] { nwp_ble_world_fail_next(NwpBleCall::PerReceive, 0x4E0C); });
    run_lines(kTestPrompt,
              {{"rx", "\x1b[31mFailed to start BLE PER RX test, error code: 0x00004E0C\r\n\x1b[0m"}});
    run_lines(kTestPrompt, {{"rx", "BLE PER test Rx started"}});
    run_for(sim_s(1));
    // A stop the radio refuses leaves the tool idle and the radio receiving, until the tool ends.
    world([] { nwp_ble_world_fail_next(NwpBleCall::PerReceive, 0x21); });
    // Here stop fails when the next PerReceive call fails. The tool still accepts channel 2
    // afterwards.
    run_lines(kTestPrompt,
              {{"stop", "\x1b[31mFailed to stop BLE PER RX test, error code: 0x00000021\r\n\x1b[0m"},
               {"channel 2", "BLE channel set to 2"}});
    // 2402 + 2 × 1 = 2404 MHz: the radio is still receiving on the earlier channel, not on channel
    // 2 just set.
    EXPECT_NE(radio().find("PER receiving on channel 1 (2404 MHz)"), std::string::npos) << radio();
    // Exit ends the radio test and deinitialises Wi-Fi with status 0; both services are then
    // checked from scratch.
    shell.type("exit", kCliPrompt);
    EXPECT_NE(radio().find("no test"), std::string::npos);
    EXPECT_TRUE(chip.log_has("Wi-Fi deinit status: 0x00000000"));
    expect_wifi_service_scans();
    expect_ble_service_works(false);
}

// A start-up step made to fail by inject, and the error line it must print.
struct StartFailure {
    const char* name;
    std::function<void()> inject;
    const char* expected;
};

void PrintTo(const StartFailure& c, std::ostream* out) {
    *out << c.name;
}

class BlePerStartFailures : public BleTestTools, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(BlePerStartFailures, AFailedStepEndsTheStartUp) {
    boot();
    // The injection runs in host context before the tool is typed, so it hits the tool's own
    // start-up call.
    world(GetParam().inject);
    open_tool("ble_per_test", kTestPrompt, "Failed to start BLE PER test");
    // The services get the processor back at once; the commands come after.
    run_until([&] { return chip.log_has("[BLE] \x1b[0mRadio back from the test tool"); });
    run_for(sim_ms(10));
    // The step's error is printed, and the start-up never reaches start_app.
    EXPECT_NE(shell.output().find(GetParam().expected), std::string::npos) << shell.output();
    EXPECT_EQ(shell.output().find("start_app: 1"), std::string::npos);
    // Once start-up has failed, commands only tell the user to leave and start the tool again.
    run_lines(kTestPrompt, {{"tx", "The radio did not start: leave with exit and run ble_per_test again"}});
    // Restored in every case, though only the Identity case turned it off.
    world([] { nwp_identity_world_set_answering(true); });
    shell.type("exit", kCliPrompt);
    // Exit deinitialises Wi-Fi even after a failed start; only the status prefix is checked, since
    // the status may differ.
    EXPECT_TRUE(chip.log_has("Wi-Fi deinit status: 0x"));
    expect_wifi_service_scans();
}

// -41 as a 32-bit value is 0xFFFFFFFF − 40 = 0xFFFFFFD7, which is what the name cases expect.
INSTANTIATE_TEST_SUITE_P(
    Steps, BlePerStartFailures,
    ::testing::Values(
        StartFailure{"Region", [] { nwp_radio_test_world_fail_next(NwpRadioTestCall::SetRegion, 0x21); },
                     "Failed to set region, error code: 0x00000021"},
        StartFailure{"DisableWlan",
                     [] { nwp_radio_test_world_fail_next(NwpRadioTestCall::RadioDisable, 0x22); },
                     "Failed to disable WLAN radio, error code: 0x00000022"},
        StartFailure{"Identity", [] { nwp_identity_world_set_answering(false); },
                     "Failed to fetch firmware version, error code: 0x"},
        StartFailure{"SetName", [] { nwp_ble_world_fail_next(NwpBleCall::SetLocalName, -41); },
                     "Failed to set local name, error code: 0xFFFFFFD7"},
        StartFailure{"GetName", [] { nwp_ble_world_fail_next(NwpBleCall::GetLocalName, -41); },
                     "Failed to get local name, error code: 0xFFFFFFD7"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// ble_ibeacon

TEST_F(BleTestTools, IbeaconAdvertisesTakesAPhoneAndAdvertisesAgain) {
    BlePhone phone = make_phone("alice", false);
    boot();
    const std::string banner = shell.type("ble_ibeacon", kIbeaconPrompt);
    EXPECT_NE(banner.find("| Welcome to BLE iBeacon shell! |\r\n"), std::string::npos) << banner;
    EXPECT_NE(banner.find("This application emulates an iBeacon beacon named \"iBeaconZYK\""),
              std::string::npos);
    shell.wait_for("Set Scan Response Data Success");
    shell.wait_for("Start advertising ...", shell.output().find("Set Scan Response Data Success"));
    for (const char* line : {"Wi-Fi coex mode initialization is successful",
                             "Local name set to: iBeaconZYK\x1b[0m", "Set Advertise Data Success"})
        EXPECT_NE(shell.output().find(line), std::string::npos) << line << "\n" << shell.output();

    // Checks the advertisement as a phone hears it: the flags, 23 bytes of manufacturer data, and
    // the name from the scan response.
    const auto seen = scan(phone);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->report.flags, 0x02);
    EXPECT_EQ(seen->report.company_id, 0x004C);
    ASSERT_EQ(seen->report.manufacturer_data.size(), 23u);
    EXPECT_EQ(seen->report.manufacturer_data[0], 0x02);  // iBeacon
    EXPECT_EQ(seen->report.manufacturer_data[1], 0x15);
    EXPECT_EQ(seen->report.manufacturer_data[22], 0x33);  // measured power
    EXPECT_EQ(seen->report.name, "iBeaconZYK");

    connect(phone);
    // The connect line carries the phone's own address in nwp_ble_format_address form and a
    // negative RSSI.
    shell.wait_for("Connected to address : " + nwp_ble_format_address(phone.own_address()) + " RSSI : -");
    // Later waits search only past this point, so the first Start advertising line does not count.
    // Advertising resumes after the disconnect, and the phone sees the beacon again.
    const std::size_t before = shell.output().size();
    disconnect(phone);
    shell.wait_for("Disconnected", before);
    shell.wait_for("Start advertising ...", before);
    EXPECT_TRUE(scan(phone).has_value());

    // The phone's signal cannot be read: the tool ends, the chip runs on.
    world([] { nwp_ble_world_fail_next(NwpBleCall::GetRssi, RSI_ERROR_BLE_UNKNOWN_CONNECTION); });
    // With GetRssi failing on this connect, the tool prints the error and stops. Its worker ends
    // and the phone ends up disconnected.
    connect(phone);
    shell.wait_for(
        "\x1b[31mFailed to read the RSSI of the connected phone, error code : 4e02; ble_ibeacon stopped");
    run_until([&] { return chip.log_has("Worker Stop"); });
    run_until([&] { return !phone.connected(); });
    shell.type("exit", kCliPrompt);
    // false, because only the tool used BLE in this test.
    expect_ble_service_works(false);
}

TEST_F(BleTestTools, IbeaconWhoseNameTheRadioRefusesStopsTheChip) {
    boot();
    world([] { nwp_ble_world_fail_next(NwpBleCall::SetLocalName, RSI_ERROR_BLE_INVALID_PARAMETER); });
    shell.type("ble_ibeacon", kIbeaconPrompt);
    // The predicate never holds, so the run ends either Halted or at the five-second limit; the
    // refused name must halt the engine.
    EXPECT_EQ(chip.run_until([] { return false; }, sim_s(5)), EngineRunResult::Halted);
    // The log is read after the halt, with the error code in lowercase hex.
    EXPECT_TRUE(chip.log_has("Failed to set local name, error code : ffffffd7")) << chip.log();
}

// ---------------------------------------------------------------------------------
// ble_usart_echo

TEST_F(BleTestTools, UsartEchoSendsBackWhatAPhoneWrites) {
    BlePhone phone = make_phone("alice", false);
    boot();
    init_all();  // the service's database exists before the tool
    const std::string banner = shell.type("ble_usart_echo", kUsartPrompt);
    EXPECT_NE(banner.find("| Welcome to BLE USART shell! |\r\n"), std::string::npos) << banner;
    EXPECT_NE(
        banner.find("This application emulates an BLE USART named \"ZYK_Usart_Echo\" with the ability to "
                    "connect to it.\r\n"),
        std::string::npos);
    // Advertising has started under the tool's name, and a scanning phone hears that name.
    shell.wait_for("Start advertising ... Local Name : ZYK_Usart_Echo");
    EXPECT_EQ(scan(phone)->report.name, "ZYK_Usart_Echo");

    connect(phone);
    // Each connection step prints a line: the phone's address, the MTU, the connection parameters
    // and the PHY rates.
    shell.wait_for("Connected, str_remote_address : " + nwp_ble_format_address(phone.own_address()));
    shell.wait_for("MTU size received from remote device(");
    shell.wait_for("Connection interval = 8, Latency = 0, Supervision Timeout = 2000");
    shell.wait_for("Tx Phy rate = 0x2  and Rx Phy rate = 0x2");
    EXPECT_NE(shell.output().find("Max_tx_octets: 251"), std::string::npos) << shell.output();
    EXPECT_NE(shell.output().find("Feature received is 0x"), std::string::npos);

    discover(phone);
    // The test requires the Tx value handle to sit two above the Rx value handle.
    const std::uint16_t rx = phone.value_handle(kUartRx);
    const std::uint16_t tx = phone.value_handle(kUartTx);
    ASSERT_NE(rx, 0);
    EXPECT_EQ(tx, rx + 2);
    // The read returns the value initially stored at Rx, whose first 18 bytes are checked.
    phone_does(
        phone, [&](BlePhone& p) { return p.read(rx); }, BlePhoneEventKind::ReadDone);
    const NwpBleBytes initial = phone.last_read();
    ASSERT_GE(initial.size(), 18u);
    EXPECT_EQ(std::string(initial.begin(), initial.begin() + 18), "zyk_ble_sampletest");
    // Writing 0x0001 to the CCCD turns notifications on, as in the GATT standard.
    subscribe(phone, phone.cccd_handle(kUartTx), 0x0001);
    const std::size_t notifications = phone.count(BlePhoneEventKind::Notification);
    // The write must succeed with code 0, and its bytes must come back as a notification on Tx.
    EXPECT_EQ(write(phone, rx, {'e', 'c', 'h', 'o'}), 0u);
    run_until([&] { return phone.count(BlePhoneEventKind::Notification) > notifications; });
    EXPECT_EQ(phone.last(BlePhoneEventKind::Notification)->value, (NwpBleBytes{'e', 'c', 'h', 'o'}));
    // Printed as long as the phone wrote, though a longer value stood there before.
    shell.wait_for("Received data: echo\x1b[0m");
    EXPECT_NE(shell.output().find("Received packet type = 2"), std::string::npos);

    const std::size_t before = shell.output().size();
    disconnect(phone);
    shell.wait_for("Disconnected, str_remote_address : ", before);
    shell.wait_for("Start advertising ... Local Name : ZYK_Usart_Echo", before);
    shell.type("exit", kCliPrompt);
    // The log shows the stack was set up again. true is passed because init_all ran before the
    // tool.
    EXPECT_TRUE(chip.log_has("Stack set up again after a test tool"));
    // The service's own database is back where it was: the phone finds the service's handles.
    expect_ble_service_works(true);
    expect_wifi_service_scans();
}

// ---------------------------------------------------------------------------------
// Refusals

TEST_F(BleTestTools, EveryToolRefusesWhileBleIsEnabledOrWifiIsConnected) {
    boot();
    // BLE ends up enabled and advertising, the first condition for a refusal.
    init_and_enable();
    constexpr const char* kBleRefusal = "BLE is enabled: stop Wi-Fi/BLE first (the host stops BLE)";
    // Each tool is refused at the main prompt, and advertising goes on unchanged.
    run_lines(kCliPrompt, {{"ble_test", kBleRefusal},
                           {"ble_per_test", kBleRefusal},
                           {"ble_ibeacon", kBleRefusal},
                           {"ble_usart_echo", kBleRefusal}});
    EXPECT_TRUE(nwp_ble_world_state().advertising);
    // Once BLE is disabled, a Wi-Fi connection to the home network is the second condition for a
    // refusal.
    ASSERT_TRUE(ask(HostBleCommand::Disable).result);

    ASSERT_EQ(wifi_request([this] {
                  return wifi.request_connect("ZorvHome", "zorv-home-net", HostWifiSecurity::Wpa2);
              }).status,
              0);
    constexpr const char* kWifiRefusal =
        "Wi-Fi is connected: stop Wi-Fi/BLE first (zoz-host wifi disconnect)";
    run_lines(kCliPrompt, {{"ble_test", kWifiRefusal},
                           {"ble_per_test", kWifiRefusal},
                           {"ble_ibeacon", kWifiRefusal},
                           {"ble_usart_echo", kWifiRefusal}});
    // No tool printed its banner at any point in this test.
    EXPECT_EQ(shell.output().find("Welcome to BLE"), std::string::npos);
    // A refused tool left BLE as it was: it enables again.
    EXPECT_EQ(wifi_request([this] { return wifi.request_disconnect(); }).status, 0);
    // true: init_and_enable already initialised the service in this boot.
    expect_ble_service_works(true);
}

}  // namespace
