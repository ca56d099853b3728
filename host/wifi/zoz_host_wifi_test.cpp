// `zoz-host wifi` against a scripted chip: what it sends, prints and exits with.
#include "zoz_host_wifi.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <deque>

namespace zoz::host {
namespace {

// Builds a 1016-byte chip message, all zero except the type at byte 0 and the status at byte 1;
// these tests pair type 1 with scan, 2 with connect and 4 with link reports.
std::vector<std::uint8_t> chip_message(std::uint8_t type, std::uint8_t status) {
    std::vector<std::uint8_t> message(1016, 0);
    message[0] = type;
    message[1] = status;
    return message;
}

// Lays out a link report: state at byte 4, and the BSSID at bytes 5 to 10 as 0x10 to 0x60, so it
// prints 10:20:30:40:50:60. The RSSI is a 32-bit little-endian value at bytes 12 to 15, and the
// channel is at byte 16. For -61 the RSSI bytes are C3 FF FF FF.
std::vector<std::uint8_t> link_report(std::uint8_t state, std::int8_t rssi, std::uint8_t channel) {
    auto message = chip_message(4, 0);
    message[4] = state;
    for (int i = 0; i < 6; i++) message[5 + i] = static_cast<std::uint8_t>(0x10 * (i + 1));
    for (int i = 0; i < 4; i++)
        message[12 + i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(rssi) >> (8 * i));
    message[16] = channel;
    return message;
}

using Batch = std::vector<std::vector<std::uint8_t>>;

// Each run of the link delivers the next scripted batch of the chip's messages; an empty script lets the
// time limit pass, a batch of nullopt stands for Ctrl+C.
struct ScriptedChip {
    HostWifiClient client;
    // Every message zoz-host sent, in order.
    std::vector<std::vector<std::uint8_t>> sent;
    // Batches are used front first, one per call of run.
    std::deque<std::optional<std::vector<std::vector<std::uint8_t>>>> script;
    // Sum of the limits of runs that did not finish their wait.
    std::chrono::nanoseconds waited{0};

    HostWifiLink link() {
        return HostWifiLink{
            .send = [this](std::span<const std::uint8_t> m) { sent.emplace_back(m.begin(), m.end()); },
            .run =
                [this](const std::function<bool()>& done, std::chrono::nanoseconds limit) {
                    if (script.empty()) {
                        // With nothing scripted the whole limit counts as waited and run reports
                        // 0, as it does when time runs out; scan --timeout 12 thus adds 5, 5 and 2
                        // s.
                        waited += limit;
                        return done() ? 0 : 0;
                    }
                    auto batch = script.front();
                    script.pop_front();
                    if (!batch) return 130;
                    // Feeding the client is what makes poll_event return these messages when done
                    // calls drain.
                    for (const auto& message : *batch) client.feed(message);
                    // A batch that does not satisfy done still counts its full limit.
                    if (!done()) waited += limit;
                    return 0;
                },
        };
    }
};

struct CommandRun {
    int code;
    std::string out;
    std::string err;
};

// CLI11's parse with false takes the string as arguments without a program name; output is
// captured only around host_wifi_command.
CommandRun run(ScriptedChip& chip, const std::string& command_line) {
    CLI::App wifi;
    HostWifiOptions options;
    host_wifi_add_commands(wifi, options);
    wifi.parse(command_line, false);
    HostWifiLink link = chip.link();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = host_wifi_command(link, chip.client, options);
    return {code, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
}

TEST(ZozHostWifi, ConnectSendsWpa2WithAPassphraseAndShowsTheLink) {
    ScriptedChip chip;
    chip.script.push_back(Batch{chip_message(2, 0), link_report(1, -61, 6)});
    const CommandRun result = run(chip, "connect home --passphrase secret123");
    EXPECT_EQ(result.code, 0);
    ASSERT_EQ(chip.sent.size(), 1u);
    EXPECT_EQ(chip.sent[0][0], 2);
    // Byte 99 carries the security: 2 here without --security, and 5 for wpa3 in the next test.
    EXPECT_EQ(chip.sent[0][99], 2);  // wpa2
    EXPECT_EQ(result.out, "connected to home\nconnected to 10:20:30:40:50:60, channel 6, RSSI -61 dBm\n");
    EXPECT_EQ(result.err.find("secret123"), std::string::npos);  // never shown
}

TEST(ZozHostWifi, AFailedConnectNamesTheOutcomeAndWhatToCheck) {
    ScriptedChip chip;
    chip.script.push_back(Batch{chip_message(2, 7)});
    const CommandRun result = run(chip, "connect home --passphrase wrong --security wpa3");
    EXPECT_EQ(result.code, kHostWifiExitFailed);
    EXPECT_EQ(chip.sent[0][99], 5);  // wpa3
    EXPECT_NE(result.err.find("could not connect to home: authentication failed; check the passphrase"),
              std::string::npos)
        << result.err;
}

TEST(ZozHostWifi, AChipThatNeverAnswersEndsWithProgressThenExit8) {
    ScriptedChip chip;
    const CommandRun result = run(chip, "scan --timeout 12");
    EXPECT_EQ(result.code, kHostWifiExitNoAnswer);
    // 5 + 5 + 2 s, since the scripted link adds each slice's limit.
    EXPECT_EQ(chip.waited, std::chrono::seconds(12));
    EXPECT_NE(result.err.find("still scanning (5 s)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("still scanning (10 s)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("no answer from the chip within 12 s"), std::string::npos) << result.err;
}

TEST(ZozHostWifi, ScanShowsATableOrJson) {
    auto answer = chip_message(1, 0);
    const std::string ssids[] = {"ZorvCafe", std::string("bad\xff", 4)};
    for (int i = 0; i < 2; i++) {
        // Scan entries are 36 bytes long and start at byte 4: the SSID from offset 0, the security
        // at 34 and the RSSI's magnitude at 35, so 48 and 61 print as -48 and -61 dBm.
        std::copy(ssids[i].begin(), ssids[i].end(), answer.begin() + 4 + 36 * i);
        answer[4 + 36 * i + 34] = static_cast<std::uint8_t>(i * 2);
        answer[4 + 36 * i + 35] = static_cast<std::uint8_t>(48 + i * 13);
    }
    // Byte 1012 holds the number of entries, two here.
    answer[1012] = 2;
    {
        ScriptedChip chip;
        chip.script.push_back(Batch{answer});
        const CommandRun result = run(chip, "scan");
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out,
                  "SSID                              SECURITY         RSSI\n"
                  "ZorvCafe                          open             -48 dBm\n"
                  "bad?                              wpa2             -61 dBm\n");
    }
    ScriptedChip chip;
    chip.script.push_back(Batch{answer});
    const CommandRun result = run(chip, "scan --json");
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["networks"][0]["ssid"], "ZorvCafe");
    EXPECT_EQ(json["networks"][1]["security"], "wpa2");
    EXPECT_EQ(json["networks"][1]["rssi_dbm"], -61);
}

TEST(ZozHostWifi, StatusFollowPrintsEveryReportUntilCtrlC) {
    ScriptedChip chip;
    chip.script.push_back(Batch{link_report(1, -50, 1)});
    // State 2 prints as reconnecting and state 0 as disconnected, neither with link fields.
    chip.script.push_back(Batch{link_report(2, 0, 0)});
    chip.script.push_back(Batch{link_report(0, 0, 0)});
    // Ends the follow loop the way Ctrl+C does, and the command still exits 0.
    chip.script.push_back(std::nullopt);
    const CommandRun result = run(chip, "status --follow --json");
    EXPECT_EQ(result.code, 0);
    // Keys appear sorted because nlohmann::json orders object keys.
    EXPECT_EQ(result.out,
              "{\"bssid\":\"10:20:30:40:50:60\",\"channel\":1,\"rssi_dbm\":-50,\"state\":\"connected\","
              "\"status\":\"ok\"}\n"
              "{\"state\":\"reconnecting\",\"status\":\"ok\"}\n"
              "{\"state\":\"disconnected\",\"status\":\"ok\"}\n");
    EXPECT_TRUE(chip.sent.empty());  // status only listens
}

TEST(ZozHostWifi, StatusWithoutAReportSaysNotConnected) {
    ScriptedChip chip;
    // An empty script lets the whole 16 s pass with no report.
    const CommandRun result = run(chip, "status");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out.rfind("not connected", 0), 0u) << result.out;
}

}  // namespace
}  // namespace zoz::host
