#include "zoz_host_shell.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <variant>

#include "host_cli_session.h"

namespace zoz::host {

namespace {

using namespace std::chrono_literals;

// Ctrl+], as in serial terminals: the one key that stays on this side.
constexpr std::uint8_t kLeaveKey = 0x1d;
// Keys are read between turns of the link; short enough that typing feels immediate.
// Keys wake the session loop; the slice only bounds how long one run lasts.
constexpr std::chrono::milliseconds kKeyPollSlice{500};
// After our Disconnect, how long the chip gets to confirm before we go anyway.
constexpr std::chrono::milliseconds kDisconnectGrace{1000};
constexpr std::uint8_t kCtrlC = 0x03;
// After Ctrl+C a command ends at its next check (top: at its next refresh); the prompt follows.
constexpr std::chrono::seconds kPromptAfterCtrlC{5};
// With a --timeout, or at a nested shell's prompt, the loop looks at the clock this often.
constexpr std::chrono::milliseconds kTimeoutSlice{100};
// A test tool's shell shows its prompt before its start-up lines (the processor boots in ~300 ms) and takes
// commands only after them: a line that opened one ends once the output has been quiet this long.
constexpr std::chrono::milliseconds kNestedPromptQuiet{1000};

void note(const char* text) {
    std::fprintf(stderr, "zoz-host: %s\n", text);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Raw input so that every key reaches the chip (Ctrl+C included); output processing stays on so that our own
// lines on standard error still start at the left margin.
class TerminalRawMode {
   public:
    TerminalRawMode() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_oflag |= OPOST | ONLCR;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) active_ = true;
    }
    ~TerminalRawMode() { restore(); }
    TerminalRawMode(const TerminalRawMode&) = delete;
    TerminalRawMode& operator=(const TerminalRawMode&) = delete;

    void restore() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        active_ = false;
    }

   private:
    termios saved_{};
    bool active_ = false;
};

void send(HostShellDriver& driver, const HostCliMessage& message) {
    driver.send(message);
}

void send_keys(HostShellDriver& driver, std::span<const std::uint8_t> keys) {
    for (const auto& message : host_cli_data_messages(keys)) send(driver, message);
}

// Ends our side of a session: Disconnect, then a short wait for the chip's own.
int leave_session(HostShellDriver& driver) {
    send(driver, host_cli_disconnect_message());
    bool confirmed = false;
    const int code = driver.run(
        [&] {
            while (!driver.inbox.empty()) {
                const auto event = host_cli_parse_message(driver.inbox.front());
                driver.inbox.pop_front();
                if (std::holds_alternative<HostCliDisconnected>(event)) confirmed = true;
            }
            return confirmed;
        },
        kDisconnectGrace);
    return code;
}

enum class SessionEnd { Running, Left, ChipEnded, Malformed, InputClosed };

}  // namespace

int host_shell_interactive(HostShellDriver& driver) {
    TerminalRawMode terminal;
    note("session open; Ctrl+] leaves");
    send(driver, host_cli_spawn_message());
    SessionEnd end = SessionEnd::Running;
    std::string problem;
    HostCliEscapeFilter filter;
    // A Disconnect before the greeting ends a session left over from an earlier host, not ours.
    bool greeted = false;
    const auto step = [&] {
        while (!driver.inbox.empty() && end == SessionEnd::Running) {
            const auto event = host_cli_parse_message(driver.inbox.front());
            driver.inbox.pop_front();
            if (const auto* output = std::get_if<HostCliOutput>(&event)) {
                greeted = true;
                if (driver.plain) {
                    const std::string text = filter.feed(std::string_view(
                        reinterpret_cast<const char*>(output->bytes.data()), output->bytes.size()));
                    write_all(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                } else {
                    write_all(STDOUT_FILENO, output->bytes.data(), output->bytes.size());
                }
            } else if (std::holds_alternative<HostCliDisconnected>(event)) {
                if (greeted) end = SessionEnd::ChipEnded;
            } else {
                problem = std::get<HostCliMalformed>(event).detail;
                end = SessionEnd::Malformed;
            }
        }
        if (end != SessionEnd::Running) return true;
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0) return false;
        std::uint8_t keys[256];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n <= 0) {
            end = SessionEnd::InputClosed;
            return true;
        }
        std::span<const std::uint8_t> typed(keys, static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < typed.size(); i++) {
            if (typed[i] == kLeaveKey) {
                typed = typed.first(i);
                end = SessionEnd::Left;
            }
        }
        send_keys(driver, typed);
        return end != SessionEnd::Running;
    };
    driver.watch(STDIN_FILENO);
    while (end == SessionEnd::Running) {
        const int code = driver.run(step, kKeyPollSlice);
        if (code != 0) return code;
    }
    driver.watch(-1);
    int code = 0;
    if (end == SessionEnd::Left || end == SessionEnd::InputClosed) code = leave_session(driver);
    terminal.restore();
    switch (end) {
        case SessionEnd::ChipEnded:
            std::fputs("\n", stderr);
            note("the chip ended the session");
            break;
        case SessionEnd::Malformed:
            std::fputs("\n", stderr);
            note(("the chip sent a malformed Cli message (" + problem + "); session abandoned").c_str());
            return driver.exit_no_session;
        case SessionEnd::Left:
            std::fputs("\n", stderr);
            note("left the session (Ctrl+])");
            break;
        default:
            break;
    }
    return code;
}

int host_shell_commands(HostShellDriver& driver, const std::vector<std::string>& lines) {
    using Clock = std::chrono::steady_clock;
    if (lines.empty()) return 0;
    std::size_t index = 0;
    HostCliCommandCapture capture(lines[0]);
    send(driver, host_cli_spawn_message());
    bool chip_ended = false;
    bool greeted = false;  // as in the interactive session: an earlier Disconnect is not ours
    std::optional<std::string> problem;
    Clock::time_point sent_at{};
    Clock::time_point output_at{};
    std::optional<Clock::time_point> interrupted_at;
    const auto step = [&] {
        while (!driver.inbox.empty()) {
            const auto event = host_cli_parse_message(driver.inbox.front());
            driver.inbox.pop_front();
            if (const auto* output = std::get_if<HostCliOutput>(&event)) {
                greeted = true;
                output_at = Clock::now();
                const auto keys = capture.feed(output->bytes);
                if (!keys.empty()) {
                    send_keys(driver, keys);
                    sent_at = Clock::now();
                }
            } else if (std::holds_alternative<HostCliDisconnected>(event)) {
                chip_ended = greeted;
            } else {
                problem = std::get<HostCliMalformed>(event).detail;
            }
        }
        if (capture.waiting_at_nested_prompt() && Clock::now() - output_at >= kNestedPromptQuiet)
            capture.finish_at_nested_prompt();
        if (driver.timeout && capture.line_sent() && !capture.done() && !interrupted_at &&
            Clock::now() - sent_at >= *driver.timeout) {
            send_keys(driver, std::vector<std::uint8_t>{kCtrlC});
            interrupted_at = Clock::now();
        }
        return capture.done() || chip_ended || problem.has_value() ||
               (interrupted_at && Clock::now() - *interrupted_at >= kPromptAfterCtrlC);
    };
    int status = 0;
    for (;;) {
        while (!step()) {
            const bool watch_clock = driver.timeout || capture.waiting_at_nested_prompt();
            const int code = driver.run(step, watch_clock ? kTimeoutSlice : std::chrono::nanoseconds(1s));
            if (code == driver.exit_interrupted && driver.clear_interrupt) {
                // Ctrl+C here is Ctrl+C there: the chip's command stops and the session ends, as in a
                // terminal.
                driver.clear_interrupt();
                send_keys(driver, std::vector<std::uint8_t>{kCtrlC});
                leave_session(driver);
                return code;
            }
            if (code != 0) return code;
        }
        if (problem) {
            note(("the chip sent a malformed Cli message (" + *problem + ")").c_str());
            return driver.exit_no_session;
        }
        if (!capture.line_sent()) {
            note("the chip ended the session before showing its prompt");
            return driver.exit_no_session;
        }
        const std::string result = capture.result();
        if (const auto refusal = host_cli_command_refusal(result)) {
            note(("the chip's shell: " + *refusal).c_str());
            status = driver.exit_refused;
        } else {
            const std::string shown = driver.plain ? HostCliEscapeFilter().feed(result) : result;
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            if (!shown.empty() && shown.back() != '\n') std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (interrupted_at) {
            char text[160];
            std::snprintf(text, sizeof text, "stopped `%s` with Ctrl+C after %.1f s (--timeout)",
                          lines[index].c_str(),
                          std::chrono::duration<double>(*interrupted_at - sent_at).count());
            note(text);
            if (!capture.done()) {
                note("the chip did not show its prompt again within 5 s of Ctrl+C; leaving the session");
                break;
            }
        }
        if (chip_ended || ++index == lines.size()) break;
        capture = HostCliCommandCapture(lines[index], capture.prompt());
        interrupted_at.reset();
        send_keys(driver, capture.begin_at_prompt());
        sent_at = Clock::now();
    }
    if (chip_ended) return status;
    const int code = leave_session(driver);
    return code != 0 ? code : status;
}

}  // namespace zoz::host
