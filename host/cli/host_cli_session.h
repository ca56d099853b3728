// The shell session protocol on the Cli channel, sans-IO: every transfer is one message, a status byte (type
// in bits 7-6, payload length in bits 5-0) and up to 63 payload bytes. The host sends Spawn, Data and
// Disconnect; the chip answers with Data (the shell's output) and Disconnect when the session ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostCliChannelId = 4;
inline constexpr std::size_t kHostCliPayloadMax = 63;
// What the chip's shell prints before every input line.
inline constexpr std::string_view kHostCliPrompt = "\r\n917>: ";
inline constexpr std::string_view kHostCliMainPromptName = "917";

enum class HostCliMessageType : std::uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

using HostCliMessage = std::vector<std::uint8_t>;

HostCliMessage host_cli_spawn_message();
HostCliMessage host_cli_disconnect_message();
// Keystrokes as Data messages of at most 63 bytes each; each one goes out as its own transfer.
std::vector<HostCliMessage> host_cli_data_messages(std::span<const std::uint8_t> keys);

struct HostCliOutput {
    std::vector<std::uint8_t> bytes;
};
struct HostCliDisconnected {};
struct HostCliMalformed {
    std::string detail;
};
using HostCliEvent = std::variant<HostCliOutput, HostCliDisconnected, HostCliMalformed>;

// One transfer from the chip.
HostCliEvent host_cli_parse_message(std::span<const std::uint8_t> payload);

// Whether `output` (escape sequences and all) ends with a shell's prompt: the main one or a nested
// shell's ("wifi_rf_test>: "), also when redrawn after a notification. Returns the prompt's name.
std::optional<std::string> host_cli_trailing_prompt(std::string_view output);

// Runs one command line in a fresh session: waits for the first prompt, then types the line and Enter, and
// collects what the command prints until the next prompt. A line that ends at the prompt it was typed at, or
// at the main one, is done at once. A line that opens a nested shell (a test tool's) ends at that shell's
// prompt only once the output has been quiet for a while: such a tool prints its start-up after its prompt,
// and takes commands only after that; the caller keeps the clock (waiting_at_nested_prompt).
class HostCliCommandCapture {
   public:
    explicit HostCliCommandCapture(std::string line,
                                   std::string typed_at = std::string(kHostCliMainPromptName))
        : line_(std::move(line)), typed_at_(std::move(typed_at)) {}

    // Shell output in; returns the keystrokes to send now (the line and CR, once, after the first prompt).
    std::vector<std::uint8_t> feed(std::span<const std::uint8_t> output);
    // For the next line of a script: the shell already shows its prompt, so the line goes at once.
    std::vector<std::uint8_t> begin_at_prompt();

    bool line_sent() const { return line_sent_; }
    // The line's command has ended: a prompt came back after it.
    bool done() const { return done_; }
    // The output ends with another shell's prompt than the line was typed at: done once quiet a while.
    bool waiting_at_nested_prompt() const { return nested_prompt_ && !done_; }
    void finish_at_nested_prompt() { done_ = nested_prompt_; }
    // The prompt the output ends with now (the one the next line is typed at).
    const std::string& prompt() const { return prompt_; }
    // What the command printed, without the echoed line and the prompt, line ends as "\n". Before done(),
    // whatever arrived so far (a session that ended early).
    std::string result() const;

   private:
    std::string line_;
    std::string typed_at_;
    std::string prompt_;
    std::string buffer_;
    bool line_sent_ = false;
    bool done_ = false;
    bool nested_prompt_ = false;
    std::size_t end_ = std::string::npos;  // where the prompt that ended the line starts
};

// What the chip's shell prints instead of running a line: "could not find command `x`, try `help`", or a
// command that runs only once at a time. The message without its colour codes, or nothing when `output` is
// a command's own.
std::optional<std::string> host_cli_command_refusal(std::string_view output);

// Drops terminal escape sequences (colours, cursor moves) from shell output, also when one is split across
// transfers.
class HostCliEscapeFilter {
   public:
    std::string feed(std::string_view text);

   private:
    enum class State { Text, Escape, Sequence } state_ = State::Text;
};

}  // namespace zoz::host
