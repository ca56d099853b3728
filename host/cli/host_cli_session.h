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

// Runs one command line in a fresh session: waits for the first prompt, then types the line and Enter, and
// collects what the command prints until the next prompt.
class HostCliCommandCapture {
   public:
    explicit HostCliCommandCapture(std::string line) : line_(std::move(line)) {}

    // Shell output in; returns the keystrokes to send now (the line and CR, once, after the first prompt).
    std::vector<std::uint8_t> feed(std::span<const std::uint8_t> output);
    // For the next line of a script: the shell already shows its prompt, so the line goes at once.
    std::vector<std::uint8_t> begin_at_prompt();

    bool line_sent() const { return line_sent_; }
    // The prompt came back after the line.
    bool done() const { return done_; }
    // What the command printed, without the echoed line and the prompt, line ends as "\n". Before done(),
    // whatever arrived so far (a session that ended early).
    std::string result() const;

   private:
    std::string line_;
    std::string buffer_;
    bool line_sent_ = false;
    bool done_ = false;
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
