// The Cli channel's messages and the one-line capture of `zoz-host shell -c`.
#include "host_cli_session.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

// Text as the bytes a transfer would carry.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(HostCliSession, ControlMessagesAreOneStatusByte) {
    // Only the type, in bits 7-6, with no payload: Spawn is 0<<6 and Disconnect 1<<6 = 0x40.
    EXPECT_EQ(host_cli_spawn_message(), (HostCliMessage{0x00}));
    EXPECT_EQ(host_cli_disconnect_message(), (HostCliMessage{0x40}));
}

TEST(HostCliSession, KeystrokesSplitIntoDataMessagesOf63) {
    // Bytes 0 to 99, so any byte lost, repeated or moved shows in the joined check below.
    std::vector<std::uint8_t> keys(100);
    for (std::size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<std::uint8_t>(i);
    const auto messages = host_cli_data_messages(keys);
    ASSERT_EQ(messages.size(), 2u);
    // 63 bytes fill the first message and leave 37 for the second. 0x80 is Data's type 2 in the
    // top bits.
    EXPECT_EQ(messages[0].size(), 64u);
    EXPECT_EQ(messages[0][0], 0x80 | 63);
    EXPECT_EQ(messages[1].size(), 38u);
    EXPECT_EQ(messages[1][0], 0x80 | 37);
    std::vector<std::uint8_t> joined(messages[0].begin() + 1, messages[0].end());
    joined.insert(joined.end(), messages[1].begin() + 1, messages[1].end());
    EXPECT_EQ(joined, keys);
    // No keys, no messages.
    EXPECT_TRUE(host_cli_data_messages({}).empty());
}

TEST(HostCliSession, ParsesWhatTheChipSends) {
    // 0x82 announces Data with 2 payload bytes.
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
    // Each case must be rejected on its own; a failure prints the bytes.
    for (const auto& message : malformed) {
        EXPECT_TRUE(std::holds_alternative<HostCliMalformed>(host_cli_parse_message(message)))
            << testing::PrintToString(message);
    }
}

TEST(HostCliSession, CaptureTypesTheLineAfterTheFirstPromptAndStopsAtTheNext) {
    HostCliCommandCapture capture("echo hi");
    // The greeting ends in 917 with no >: yet, so nothing is typed.
    EXPECT_TRUE(capture.feed(bytes("Welcome\r\nRun `help`\r\n\r\n\x1b[0m\r\n917")).empty());
    // The prompt may arrive split across messages.
    EXPECT_EQ(capture.feed(bytes(">: ")), bytes("echo hi\r"));
    EXPECT_TRUE(capture.line_sent());
    // 917> without the colon and space is not a prompt yet. The \r\n before it is part of what the
    // later match needs.
    EXPECT_TRUE(capture.feed(bytes("echo hi\r\nhi\r\n\r\n917>")).empty());
    EXPECT_FALSE(capture.done());
    capture.feed(bytes(": "));
    EXPECT_TRUE(capture.done());
    // The \r\n just before the prompt belongs to the prompt match, so only one of the two line
    // ends is kept.
    EXPECT_EQ(capture.result(), "hi\n");
    // After done, output is ignored and the result does not change.
    EXPECT_TRUE(capture.feed(bytes("more")).empty());
    EXPECT_EQ(capture.result(), "hi\n");
}

TEST(HostCliSession, CaptureOfASessionThatEndsKeepsWhatArrived) {
    // exit closes the session, so no prompt follows the echo. The result is what arrived, minus
    // the echo.
    HostCliCommandCapture capture("exit");
    // Before any prompt no line has been sent, so the result is empty.
    EXPECT_TRUE(capture.result().empty());
    capture.feed(bytes("\r\n917>: "));
    capture.feed(bytes("exit\r\n"));
    EXPECT_FALSE(capture.done());
    EXPECT_EQ(capture.result(), "");

    HostCliCommandCapture uptime("uptime");
    uptime.feed(bytes("\r\n917>: "));
    uptime.feed(bytes("uptime\r\nUptime: 00d 00h 00m 03s\r\n917>: "));
    EXPECT_TRUE(uptime.done());
    // Only one \r\n comes before the prompt, and the match takes it, so there is no trailing
    // newline.
    EXPECT_EQ(uptime.result(), "Uptime: 00d 00h 00m 03s");
}

TEST(HostCliSession, CaptureOfTheNextLineOfAScriptStartsAtThePromptAlreadyShown) {
    HostCliCommandCapture next("free");
    // The line goes out at once without waiting for output; a second call sends nothing.
    EXPECT_EQ(next.begin_at_prompt(), bytes("free\r"));
    EXPECT_TRUE(next.begin_at_prompt().empty());
    next.feed(bytes("free\r\nFree heap size: 1\r\n\r\n917>: "));
    EXPECT_TRUE(next.done());
    EXPECT_EQ(next.result(), "Free heap size: 1\n");
}

// A test tool's shell: its prompt comes before its start-up lines, so the line that opened it waits for
// quiet; lines inside it end at its prompt at once, even when a notification redraws it; exit ends at the
// main prompt.
TEST(HostCliSession, CaptureFollowsNestedShellsPrompts) {
    HostCliCommandCapture open("ble_per_test");
    open.begin_at_prompt();
    // ble_per>: is neither the main prompt nor the typed-at one, so the capture waits for quiet
    // instead of finishing.
    open.feed(bytes("ble_per_test\r\n| Welcome to BLE PER shell! |\r\n\r\nble_per>: "));
    EXPECT_FALSE(open.done());
    EXPECT_TRUE(open.waiting_at_nested_prompt());
    // The start-up notification ends with a redraw of the same nested prompt, which keeps it
    // waiting.
    open.feed(bytes(
        "\x1b[1G\x1b[96m[ble_per]\x1b[0m start_app: 1\x1b[0m\x1b[0K\r\n\x1b[1Gble_per>: \x1b[0K\x1b[11G"));
    EXPECT_TRUE(open.waiting_at_nested_prompt());
    EXPECT_EQ(open.prompt(), "ble_per");
    // A caller does this once the output has been quiet. done follows only because a nested prompt
    // is at the end.
    open.finish_at_nested_prompt();
    EXPECT_TRUE(open.done());
    // The result keeps the start-up lines, escape codes included, and is cut where the redrawn
    // prompt's ESC [1G begins.
    EXPECT_NE(open.result().find("start_app: 1"), std::string::npos) << open.result();

    // Lines inside the tool are typed at its prompt, so they end at that prompt at once.
    HostCliCommandCapture inside("tx", open.prompt());
    inside.begin_at_prompt();
    inside.feed(bytes("tx\r\nBLE PER test Tx started\r\n\r\nble_"));
    EXPECT_FALSE(inside.done());
    // ble_ is not a prompt yet, so no nested wait starts.
    EXPECT_FALSE(inside.waiting_at_nested_prompt());
    inside.feed(bytes("per>: "));
    EXPECT_TRUE(inside.done());
    EXPECT_EQ(inside.result(), "BLE PER test Tx started\n");

    // A notification redrawing the prompt the line was typed at ends nothing.
    HostCliCommandCapture typed("stop", "ble_per");
    typed.begin_at_prompt();
    // The redraw has ESC [1G rather than \r\n before ble_per>: , and the trailing prompt equals
    // the typed-at one, so neither way of ending applies.
    typed.feed(bytes(
        "\x1b[1G\x1b[96m[ble_per]\x1b[0m tx_dones: 400\x1b[0m\x1b[0K\r\n\x1b[1Gble_per>: \x1b[0K\x1b[11G"));
    EXPECT_FALSE(typed.done());
    EXPECT_FALSE(typed.waiting_at_nested_prompt());
    typed.feed(bytes("stop"));
    // The real prompt after the output ends the line.
    typed.feed(bytes("\r\nBLE PER test Tx stopped\r\n\r\nble_per>: "));
    EXPECT_TRUE(typed.done());

    HostCliCommandCapture leave("exit", "ble_per");
    leave.begin_at_prompt();
    // exit is typed at ble_per but ends at the main prompt, which then becomes prompt().
    leave.feed(bytes("exit\r\n\r\n917>: "));
    EXPECT_TRUE(leave.done());
    EXPECT_EQ(leave.prompt(), "917");

    EXPECT_EQ(host_cli_trailing_prompt("x\r\nwifi_rf_test>: "), "wifi_rf_test");
    // In order: too short, nothing before >: , a space before the name, text after the prompt, and
    // no space after the colon.
    for (const char* not_prompt : {"", ">: ", "a b>: ", "917>: echo", "917>:"})
        EXPECT_FALSE(host_cli_trailing_prompt(not_prompt).has_value()) << not_prompt;
}

TEST(HostCliSession, RefusalsOfTheShellAreToldApartFromCommandOutput) {
    // Only text that starts with the red code followed by one of the shell's two phrases is a
    // refusal.
    EXPECT_EQ(host_cli_command_refusal("\x1b[31mcould not find command `nope`, try `help`\x1b[0m"),
              "could not find command `nope`, try `help`");
    EXPECT_EQ(host_cli_command_refusal("\x1b[31mcommand `wifi` can only be run once, try closing other "
                                       "instances of the CLI shell\x1b[0m"),
              "command `wifi` can only be run once, try closing other instances of the CLI shell");
    // The phrase without the red code, and red text that is not the run-once refusal, both count
    // as the command's own output.
    for (const char* output : {"", "hi", "could not find command `x` (as echo would print it)",
                               "\x1b[31mcommand `x` failed\x1b[0m", "Uptime: 00d 00h 00m 03s"}) {
        EXPECT_FALSE(host_cli_command_refusal(output).has_value()) << output;
    }
}

TEST(HostCliSession, EscapeFilterDropsColoursAndCursorMovesEvenWhenSplit) {
    HostCliEscapeFilter filter;
    // The first call ends on a lone ESC. The filter keeps that state, so the [0m at the start of
    // the next call is dropped and only ! passes.
    EXPECT_EQ(filter.feed("\x1b[38;2;255;130;0m\r\nWelcome \x1b[93m917\x1b"), "\r\nWelcome 917");
    EXPECT_EQ(filter.feed("[0m!"), "!");
    // ESC [1;1H and ESC [0K are dropped. The trailing ESC [ waits for its final byte, which comes
    // in the next call.
    EXPECT_EQ(filter.feed("\x1b[1;1HThreads: 9\x1b[0K\r\n\x1b["), "Threads: 9\r\n");
    // The literal is split so that 7 is not read as part of the \x1b hex escape. ESC 7 is a
    // two-byte escape, so 7 is dropped and x kept.
    EXPECT_EQ(filter.feed("0J\x1b"
                          "7x"),
              "x");
}

}  // namespace
}  // namespace zoz::host
