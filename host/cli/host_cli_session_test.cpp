// The Cli channel's messages and the one-line capture of `zoz-host shell -c`.
#include "host_cli_session.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(HostCliSession, ControlMessagesAreOneStatusByte) {
    EXPECT_EQ(host_cli_spawn_message(), (HostCliMessage{0x00}));
    EXPECT_EQ(host_cli_disconnect_message(), (HostCliMessage{0x40}));
}

TEST(HostCliSession, KeystrokesSplitIntoDataMessagesOf63) {
    std::vector<std::uint8_t> keys(100);
    for (std::size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<std::uint8_t>(i);
    const auto messages = host_cli_data_messages(keys);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 64u);
    EXPECT_EQ(messages[0][0], 0x80 | 63);
    EXPECT_EQ(messages[1].size(), 38u);
    EXPECT_EQ(messages[1][0], 0x80 | 37);
    std::vector<std::uint8_t> joined(messages[0].begin() + 1, messages[0].end());
    joined.insert(joined.end(), messages[1].begin() + 1, messages[1].end());
    EXPECT_EQ(joined, keys);
    EXPECT_TRUE(host_cli_data_messages({}).empty());
}

TEST(HostCliSession, ParsesWhatTheChipSends) {
    const auto data = host_cli_parse_message(std::vector<std::uint8_t>{0x82, 'h', 'i'});
    ASSERT_TRUE(std::holds_alternative<HostCliOutput>(data));
    EXPECT_EQ(std::get<HostCliOutput>(data).bytes, bytes("hi"));
    EXPECT_TRUE(
        std::holds_alternative<HostCliDisconnected>(host_cli_parse_message(std::vector<std::uint8_t>{0x40})));

    const std::vector<std::vector<std::uint8_t>> malformed = {
        {},                // nothing at all
        {0x83, 'h', 'i'},  // length says 3, 2 follow
        {0x81, 'h', 'i'},  // length says 1, 2 follow
        {0x41, 'x'},       // Disconnect with payload
        {0x00},            // Spawn is the host's
        {0xC0},            // type 3
    };
    for (const auto& message : malformed) {
        EXPECT_TRUE(std::holds_alternative<HostCliMalformed>(host_cli_parse_message(message)))
            << testing::PrintToString(message);
    }
}

TEST(HostCliSession, CaptureTypesTheLineAfterTheFirstPromptAndStopsAtTheNext) {
    HostCliCommandCapture capture("echo hi");
    EXPECT_TRUE(capture.feed(bytes("Welcome\r\nRun `help`\r\n\r\n\x1b[0m\r\n917")).empty());
    // The prompt may arrive split across messages.
    EXPECT_EQ(capture.feed(bytes(">: ")), bytes("echo hi\r"));
    EXPECT_TRUE(capture.line_sent());
    EXPECT_TRUE(capture.feed(bytes("echo hi\r\nhi\r\n\r\n917>")).empty());
    EXPECT_FALSE(capture.done());
    capture.feed(bytes(": "));
    EXPECT_TRUE(capture.done());
    EXPECT_EQ(capture.result(), "hi\n");
    EXPECT_TRUE(capture.feed(bytes("more")).empty());
    EXPECT_EQ(capture.result(), "hi\n");
}

TEST(HostCliSession, CaptureOfASessionThatEndsKeepsWhatArrived) {
    HostCliCommandCapture capture("exit");
    EXPECT_TRUE(capture.result().empty());
    capture.feed(bytes("\r\n917>: "));
    capture.feed(bytes("exit\r\n"));
    EXPECT_FALSE(capture.done());
    EXPECT_EQ(capture.result(), "");

    HostCliCommandCapture uptime("uptime");
    uptime.feed(bytes("\r\n917>: "));
    uptime.feed(bytes("uptime\r\nUptime: 00d 00h 00m 03s\r\n917>: "));
    EXPECT_TRUE(uptime.done());
    EXPECT_EQ(uptime.result(), "Uptime: 00d 00h 00m 03s");
}

}  // namespace
}  // namespace zoz::host
