// `zoz-host shell`: a command-line session on the chip, interactive in the user's terminal, or lines run one
// after another for scripts. The caller owns the link; this side speaks the session protocol over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoz::host {

struct HostShellDriver {
    // Sends one transfer on the Cli channel.
    std::function<void(std::span<const std::uint8_t>)> send;
    // Transfers from the chip on the Cli channel, in order; the caller fills it from the channel's callback.
    std::deque<std::vector<std::uint8_t>>& inbox;
    // Drives the link until `done` holds or `slice` has passed: 0 then, else the exit code of a failure that
    // has already been reported.
    std::function<int(const std::function<bool()>& done, std::chrono::nanoseconds slice)> run;
    // Makes `run` return to its `done` check as soon as `fd` has input.
    std::function<void(int fd)> watch;
    // Exit code when no session could be had (the chip ended it at once, or spoke nonsense).
    int exit_no_session;
    // Exit code when the chip's shell refused a line (no such command).
    int exit_refused;
    // Drop colours and cursor moves from what is printed.
    bool plain = false;
    // A line still running after this long gets Ctrl+C, as a person would type it.
    std::optional<std::chrono::nanoseconds> timeout;
    // What `run` returns on the user's Ctrl+C, and how to let later waits go on after passing it on.
    int exit_interrupted = -1;
    std::function<void()> clear_interrupt;
};

// Raw terminal, every key to the chip, output as it arrives; Ctrl+] leaves. The terminal is restored on every
// way out.
int host_shell_interactive(HostShellDriver& driver);

// Opens a session and runs `lines` in it, each once the previous one's prompt is back, printing what each
// prints on standard output; ends the session. A line the shell refuses is said on standard error and makes
// the exit status exit_refused; the lines after it still run.
int host_shell_commands(HostShellDriver& driver, const std::vector<std::string>& lines);

}  // namespace zoz::host
