// `zoz-host shell`: a command-line session on the chip, interactive in the user's terminal or one line for
// scripts. The caller owns the connection and the link; this side speaks the session protocol over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_link.h"

namespace zoz::host {

struct HostShellDriver {
    HostLink& link;
    // Transfers from the chip on the Cli channel, in order; the caller fills it from the channel's callback.
    std::deque<std::vector<std::uint8_t>>& inbox;
    // Drives the link until `done` holds or `slice` has passed: 0 then, else the exit code of a failure that
    // has already been reported.
    std::function<int(const std::function<bool()>& done, std::chrono::nanoseconds slice)> run;
    // Makes `run` return to its `done` check as soon as `fd` has input.
    std::function<void(int fd)> watch;
    // Exit code when no session could be had (the chip ended it at once, or spoke nonsense).
    int exit_no_session;
};

// Raw terminal, every key to the chip, output as it arrives; Ctrl+] leaves. The terminal is restored on every
// way out.
int host_shell_interactive(HostShellDriver& driver);

// Opens a session, runs `line`, prints its output up to the next prompt on standard output, ends the session.
int host_shell_command(HostShellDriver& driver, const std::string& line);

}  // namespace zoz::host
