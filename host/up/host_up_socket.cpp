/*
 * Works out where the `up` server for one port keeps its socket and log, checks that the directory
 * holding them belongs to this user and is closed to everyone else, and opens that Unix socket
 * from either end. host_up_paths gives the same paths for the same port text, so a client and a
 * server agree on the socket without talking first. A caller tries host_up_connect first. If that
 * returns -1 with an empty error, nothing is serving the socket, so the caller may go on to
 * host_up_listen, which removes the leftover file and binds afresh.
 */
#include "host_up_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zoz::host {
namespace {

// FNV-1a: a stable, short name for any port text, which may be longer than a socket path allows.
std::uint64_t name_hash(const std::string& text) {
    // The start value and the multiplier are the standard 64-bit FNV offset basis and prime; the
    // multiplication wraps modulo 2^64, which is defined for unsigned types.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Zeroing the address keeps sun_path terminated. Because memcpy copies path.size() + 1 bytes, a
// path exactly as long as sun_path is refused too: its terminator would not fit.
bool fill_address(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": the path is too long for a socket; set XDG_RUNTIME_DIR to a shorter directory";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// An empty XDG_RUNTIME_DIR counts as unset. The name is "up-" plus 16 hex digits, so the directory
// is the only part of the path that can push it past the socket limit.
HostUpPaths host_up_paths(const std::string& port_text) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    HostUpPaths paths;
    paths.dir = runtime_dir != nullptr && runtime_dir[0] != '\0'
                    ? std::string(runtime_dir) + "/zoz-host"
                    : "/tmp/zoz-host-" + std::to_string(getuid());
    // "up-" and 16 digits make 19 characters plus the terminator, well inside 32.
    char name[32];
    std::snprintf(name, sizeof name, "up-%016llx", static_cast<unsigned long long>(name_hash(port_text)));
    paths.socket = paths.dir + "/" + name + ".sock";
    paths.log = paths.dir + "/" + name + ".log";
    return paths;
}

// lstat rather than stat, so a symlink, even one to a directory, fails S_ISDIR and is refused. Any
// group or other permission bit is also refused; for example, mode 0750 is reported as "0750".
std::string host_up_check_dir(const std::string& dir, bool create) {
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + dir + ": " + std::strerror(errno);
    }
    struct stat st {};
    // Without create, a missing directory is not an error and yields an empty string.
    if (::lstat(dir.c_str(), &st) != 0) return create ? dir + ": " + std::strerror(errno) : std::string();
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        char mode[8];
        // Masking with 07777 leaves at most four octal digits, which fit in 8 bytes with the
        // terminator.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return dir + " is not a private directory of this user (owner " + std::to_string(st.st_uid) +
               ", mode " + mode + "): remove it, or point XDG_RUNTIME_DIR elsewhere";
    }
    return {};
}

// error is cleared first, so an empty error on -1 always means nothing answered. A missing socket
// file returns at once, before the directory is checked at all.
int host_up_connect(const HostUpPaths& paths, std::string& error) {
    error.clear();
    struct stat st {};
    if (::lstat(paths.socket.c_str(), &st) != 0) return -1;
    if (error = host_up_check_dir(paths.dir, false); !error.empty()) return -1;
    sockaddr_un address;
    if (!fill_address(paths.socket, address, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A refused connect also leaves error empty, so the caller goes on to host_up_listen, which
    // replaces the stale file.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;  // nobody home: an up that ended without cleaning up
    }
    if (!host_up_peer_is_this_user(fd)) {
        ::close(fd);
        error = paths.socket + " is served by another user's process; remove it";
        return -1;
    }
    return fd;
}

// Unlike host_up_connect, this creates the directory when it is missing before checking it.
int host_up_listen(const HostUpPaths& paths, std::string& error) {
    if (error = host_up_check_dir(paths.dir, true); !error.empty()) return -1;
    sockaddr_un address;
    if (!fill_address(paths.socket, address, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    ::unlink(paths.socket.c_str());  // only ever reached when no up answered on it
    // The three steps short-circuit, so errno in the message comes from whichever failed first.
    // The socket is narrowed to 0600 before listen, so it never accepts connections while it has
    // its default mode.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(paths.socket.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        error = paths.socket + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// SO_PEERCRED reports the credentials of the process at the other end of a Unix socket. A failed
// getsockopt counts as another user.
bool host_up_peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace zoz::host
