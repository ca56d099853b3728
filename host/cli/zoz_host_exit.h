// zoz-host's exit statuses: one per kind of outcome, the same whether a command has its own link or uses
// `zoz-host up`. Usage errors share zoz-sim's status.
#pragma once

namespace zoz::host {

enum ZozHostExit : int {
    kExitOk = 0,
    kExitFailed = 1,  // the command ran but did not succeed (unknown shell command, nothing to stop, ...)
    kExitUsage = 2,
    kExitHandshake = 3,
    kExitLinkLost = 4,
    kExitBadFrame = 5,
    kExitChannelNotOpened = 6,
    kExitNoPresence = 7,
    kExitBusy = 8,
    kExitInterrupted = 130,
};

// For --help.
inline constexpr const char* kZozHostExitHelp =
    "Exit status:\n"
    "  0    done (Ctrl+C ends link, monitor, input and up normally)\n"
    "  1    the command did not succeed: the chip has no such shell command, no zoz-host up to stop, one\n"
    "       already running\n"
    "  2    bad command line\n"
    "  3    handshake failed: zoz-host and the firmware (or zoz-host up) come from different builds\n"
    "  4    link lost: zoz-sim stopped, the chip was reset, or zoz-host up went away\n"
    "  5    corrupt or unexpected frame from the chip\n"
    "  6    the chip never opened the channel, or no shell session could be had\n"
    "  7    no presence: nothing answers on the chip's port\n"
    "  8    busy: another zoz-host holds the chip's link (use zoz-host up to share it) or the channel\n"
    "  130  Ctrl+C during send";

}  // namespace zoz::host
