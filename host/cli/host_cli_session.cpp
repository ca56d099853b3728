/*
 * Builds and parses the Cli channel's messages, each a one-byte status plus payload, and captures
 * a single shell command's output from the raw byte stream. The message helpers keep no state.
 * HostCliCommandCapture keeps a buffer of everything the shell printed and goes from waiting for
 * the first prompt, to sending its line once, to done when a prompt follows the command. feed must
 * see output in arrival order; result may be asked at any time. host_cli_trailing_prompt and
 * host_cli_command_refusal read text through HostCliEscapeFilter, whose state lets a sequence span
 * calls.
 */
#include "host_cli_session.h"

#include <algorithm>

namespace zoz::host {

namespace {

// Type goes in the top two bits and length in the low six. Callers keep length at most 63, or it
// would spill into the type bits. Data with 63 bytes gives 2<<6|63 = 0xBF; Spawn and Disconnect
// with none give 0x00 and 0x40.
std::uint8_t status_byte(HostCliMessageType type, std::size_t length) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(type) << 6 | length);
}

}  // namespace

HostCliMessage host_cli_spawn_message() {
    return {status_byte(HostCliMessageType::Spawn, 0)};
}

HostCliMessage host_cli_disconnect_message() {
    return {status_byte(HostCliMessageType::Disconnect, 0)};
}

// Cuts keys into chunks of at most 63 bytes: 100 bytes give a 63-byte message and a 37-byte one.
// Empty input gives no messages at all, not an empty Data message.
std::vector<HostCliMessage> host_cli_data_messages(std::span<const std::uint8_t> keys) {
    std::vector<HostCliMessage> out;
    while (!keys.empty()) {
        const std::size_t n = std::min(keys.size(), kHostCliPayloadMax);
        HostCliMessage message{status_byte(HostCliMessageType::Data, n)};
        message.insert(message.end(), keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
        out.push_back(std::move(message));
        keys = keys.subspan(n);
    }
    return out;
}

HostCliEvent host_cli_parse_message(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return HostCliMalformed{"empty message"};
    // Masking with 63 keeps the low six bits, so 0x82 reads as type 2, length 2.
    const unsigned type = payload[0] >> 6;
    const std::size_t length = payload[0] & kHostCliPayloadMax;
    // The transfer must hold exactly the announced count. A shorter or longer one is reported with
    // both numbers instead of being cut.
    if (payload.size() != 1 + length) {
        return HostCliMalformed{"message of " + std::to_string(payload.size()) + " bytes announces " +
                                std::to_string(length) + " payload bytes"};
    }
    // Type 3 is not an enumerator, so it falls past the switch to the last return. A Disconnect
    // that carries payload does too: {0x41, 'x'} reads as message type 1 with 1 payload bytes.
    switch (static_cast<HostCliMessageType>(type)) {
        case HostCliMessageType::Data:
            return HostCliOutput{{payload.begin() + 1, payload.end()}};
        case HostCliMessageType::Disconnect:
            if (length == 0) return HostCliDisconnected{};
            break;
        case HostCliMessageType::Spawn:
            return HostCliMalformed{"the chip sent Spawn"};
    }
    return HostCliMalformed{"message type " + std::to_string(type) + " with " + std::to_string(length) +
                            " payload bytes"};
}

// Once done, further output is dropped so result stays fixed. Output is appended before any
// search, so a prompt split across transfers, such as \r\n917 then >: , is still found.
std::vector<std::uint8_t> HostCliCommandCapture::feed(std::span<const std::uint8_t> output) {
    if (done_) return {};
    buffer_.append(output.begin(), output.end());
    if (!line_sent_) {
        const std::size_t prompt = buffer_.find(kHostCliPrompt);
        if (prompt == std::string::npos) return {};
        // The greeting and anything typed-ahead before the prompt are not the command's.
        buffer_.erase(0, prompt + kHostCliPrompt.size());
        // prompt() reports the main prompt from here until another one is seen.
        prompt_ = kHostCliMainPromptName;
        line_sent_ = true;
        std::vector<std::uint8_t> keys(line_.begin(), line_.end());
        keys.push_back('\r');
        return keys;
    }
    // A prompt printed after a command starts a line of its own; a notification redraws it after a
    // cursor move instead, which ends no command.
    for (const std::string& name : {typed_at_, std::string(kHostCliMainPromptName)}) {
        const std::size_t at = buffer_.find("\r\n" + name + ">: ");
        if (at == std::string::npos) continue;
        done_ = true;
        end_ = at;
        prompt_ = name;
        return {};
    }
    // Otherwise a trailing prompt other than the one typed at means a nested shell. This is worked
    // out again on each feed, so later output that no longer ends in a prompt clears it. A redraw
    // of typed_at_ leaves it false.
    const std::optional<std::string> prompt = host_cli_trailing_prompt(buffer_);
    nested_prompt_ = prompt && *prompt != typed_at_;
    if (nested_prompt_) prompt_ = *prompt;
    return {};
}

// Drops what was buffered so far, since that output came before this line was typed. A second call
// sends nothing.
std::vector<std::uint8_t> HostCliCommandCapture::begin_at_prompt() {
    if (line_sent_) return {};
    buffer_.clear();
    line_sent_ = true;
    std::vector<std::uint8_t> keys(line_.begin(), line_.end());
    keys.push_back('\r');
    return keys;
}

std::string HostCliCommandCapture::result() const {
    if (!line_sent_) return {};
    std::string text = buffer_;
    // With a matched prompt, the text ends where the prompt began: "echo hi\r\nhi\r\n\r\n917>: "
    // becomes "echo hi\r\nhi\r\n".
    if (end_ != std::string::npos) {
        text.erase(end_);
    } else if (done_) {
        // A nested shell's prompt, maybe redrawn after its start-up lines.
        const std::size_t line = text.rfind("\r\n");
        const std::size_t redraw = text.rfind("\x1b[1G");
        const std::size_t cut = line == std::string::npos     ? redraw
                                : redraw == std::string::npos ? line
                                                              : std::max(line, redraw);
        if (cut != std::string::npos) text.erase(cut);
    }
    const std::string echo = line_ + "\r\n";
    // The echo is removed only when the text starts with it exactly. An exit whose session closed
    // right after its echo therefore gives "".
    if (text.compare(0, echo.size(), echo) == 0) text.erase(0, echo.size());
    std::string out;
    // Only a CR directly before an LF is dropped; a lone CR and any escape sequences stay. The
    // echo hi example ends as "hi\n".
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> host_cli_trailing_prompt(std::string_view output) {
    // Escape sequences drawn around the prompt (colours, cursor moves) do not count.
    const std::string text = HostCliEscapeFilter().feed(output);
    static constexpr std::string_view kEnd = ">: ";
    // At least one character must come before >: , so ">: " alone is no prompt.
    if (text.size() < kEnd.size() + 1 || text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return std::nullopt;
    std::size_t start = text.size() - kEnd.size();
    // The name is the run of letters, digits and underscores before >: . It must not be empty and
    // must start the text or follow \n: "x\r\nwifi_rf_test>: " gives wifi_rf_test, while "a b>: "
    // gives nothing.
    while (start > 0) {
        const char c = text[start - 1];
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) break;
        start--;
    }
    const std::size_t length = text.size() - kEnd.size() - start;
    // A prompt starts its line.
    if (length == 0 || (start > 0 && text[start - 1] != '\n')) return std::nullopt;
    return text.substr(start, length);
}

// A refusal needs the red code at the very start. The second form counts only with "` can only be
// run once" in it, so a red "command `x` failed" is the command's own output. The returned text
// has its escape codes filtered out and trailing CR and LF trimmed.
std::optional<std::string> host_cli_command_refusal(std::string_view output) {
    // The shell's own refusals start the output, in red.
    static constexpr std::string_view kRefusals[] = {"\x1b[31mcould not find command `", "\x1b[31mcommand `"};
    for (std::string_view refusal : kRefusals) {
        if (output.substr(0, refusal.size()) != refusal) continue;
        if (refusal == kRefusals[1] && output.find("` can only be run once") == std::string_view::npos)
            continue;
        HostCliEscapeFilter filter;
        std::string text = filter.feed(output);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return std::nullopt;
}

// state_ lasts between calls, so output ending in ESC [ also drops the 0J that starts the next
// transfer.
std::string HostCliEscapeFilter::feed(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (state_) {
            case State::Text:
                if (c == '\x1b') {
                    state_ = State::Escape;
                } else {
                    out.push_back(c);
                }
                break;
            case State::Escape:
                // ESC [ opens a control sequence; any other byte after ESC ends a two-byte escape.
                state_ = c == '[' ? State::Sequence : State::Text;
                break;
            case State::Sequence:
                // Parameters and intermediates run until a final byte in @ to ~.
                if (c >= '@' && c <= '~') state_ = State::Text;
                break;
        }
    }
    return out;
}

}  // namespace zoz::host
