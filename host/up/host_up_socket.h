// Where `zoz-host up` listens for the chip at a given port, and the checks that keep it this user's own:
// the socket lives in a directory only its owner can enter, and each end checks that the other runs as
// the same user.
#pragma once

#include <string>

namespace zoz::host {

struct HostUpPaths {
    std::string dir;     // "$XDG_RUNTIME_DIR/zoz-host", or "/tmp/zoz-host-$UID"
    std::string socket;  // one per chip port: "up-<hash of the port>.sock"
    std::string log;     // what a detached up says, next to its socket
};

HostUpPaths host_up_paths(const std::string& port_text);

// Creates `dir` (mode 0700) when missing. Empty when it is a directory of this user that nobody else may
// enter; otherwise what is wrong and what to do.
std::string host_up_check_dir(const std::string& dir, bool create);

// A running up for these paths: its connected socket, or -1 when none answers (`error` then stays empty) or
// when the place is not safe to use (`error` says why).
int host_up_connect(const HostUpPaths& paths, std::string& error);

// Listens at paths.socket (replacing a socket left by an up that is gone): the listening socket, or -1 and
// `error`.
int host_up_listen(const HostUpPaths& paths, std::string& error);

// True when the process at the other end of the Unix socket `fd` runs as this user.
bool host_up_peer_is_this_user(int fd);

}  // namespace zoz::host
