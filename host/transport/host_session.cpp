/*
 * Opens the byte stream to the chip and runs the loop that feeds it. HostConnection::open picks
 * the Unix socket, TCP or pty opener by kind and makes the descriptor non-blocking. On each pass
 * HostSession::run fires the link's timers, runs the step and queues the link's output. It then
 * polls the descriptor for reading only while the link's receiver is open, and for writing only
 * while bytes wait in pending_. Ctrl+C and SIGTERM set a flag that run checks each pass, and
 * ignoring SIGPIPE turns a lost peer into a write error.
 */
#include "host_session.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zoz::host {

namespace {

// A volatile sig_atomic_t is the type a signal handler may write and the loop then read.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
    g_interrupted = 1;
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

int open_unix(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path is too long";
        return -1;
    }
    // The size check above leaves room for the terminating NUL, which is copied too.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("socket");
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno_text(path);
        close(fd);
        return -1;
    }
    return fd;
}

int open_tcp(const HostPort& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(port.host.c_str(), std::to_string(port.port).c_str(), &hints, &found);
    if (rc != 0) {
        error = port.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries each resolved address in turn and stops at the first that connects; `error` keeps the
    // last failure's text.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            // text() minus its "tcp:" prefix gives "HOST:PORT", with brackets for IPv6.
            error = errno_text(port.text().substr(4));
            close(fd);
            fd = -1;
            continue;
        }
        // Frames are small and time-critical (heartbeats); do not let them wait to be coalesced.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Freed after the loop whether or not a connection was made.
    freeaddrinfo(found);
    return fd;
}

int open_pty(const std::string& path, std::string& error) {
    // O_NOCTTY keeps the pty from becoming the program's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(path);
        return -1;
    }
    // Frames are binary: no line discipline, no echo, no translation.
    termios tio{};
    // Left as it is when the descriptor is not a terminal or its settings cannot be read.
    if (isatty(fd) && tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

}  // namespace

std::optional<HostConnection> HostConnection::open(const HostPort& port, std::string& error) {
    int fd = -1;
    switch (port.kind) {
        case HostPortKind::Unix:
            fd = open_unix(port.path, error);
            break;
        case HostPortKind::Tcp:
            fd = open_tcp(port, error);
            break;
        case HostPortKind::Pty:
            fd = open_pty(port.path, error);
            break;
    }
    if (fd < 0) return std::nullopt;
    return adopt(fd);
}

HostConnection HostConnection::adopt(int fd) {
    // Adds O_NONBLOCK to the existing flags; read_available and write_pending rely on EAGAIN
    // instead of blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return HostConnection(fd);
}

HostConnection& HostConnection::operator=(HostConnection&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        // Closes its own descriptor first and leaves `other` at -1, so only one destructor ever
        // closes the taken one.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HostConnection::~HostConnection() {
    if (fd_ >= 0) close(fd_);
}

HostLinkTime host_session_clock() {
    // steady_clock, so changes to the wall clock do not move deadlines.
    return std::chrono::duration_cast<HostLinkTime>(std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<HostLinkTime> host_session_deadline(std::optional<std::chrono::nanoseconds> limit) {
    if (!limit) return std::nullopt;
    const HostLinkTime now = host_session_clock();
    // A limit that would overflow the clock, such as nanoseconds::max(), gives no deadline,
    // meaning wait for ever.
    if (*limit > HostLinkTime::max() - now) return std::nullopt;
    return now + std::chrono::duration_cast<HostLinkTime>(*limit);
}

void host_session_catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll() must return at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A vanished peer shows up as a write error, not as a signal that ends the program.
    signal(SIGPIPE, SIG_IGN);
}

bool host_session_interrupted() {
    return g_interrupted != 0;
}

void host_session_clear_interrupt() {
    g_interrupted = 0;
}

HostSession::Stop HostSession::run(const std::function<bool()>& step, std::optional<HostLinkTime> until) {
    for (;;) {
        HostLinkTime now = host_session_clock();
        // Due timers fire first, then their output is queued, then the step runs; output is taken
        // again after it.
        link_.on_timer(now);
        take_output(now);
        if (step()) return Stop::Done;
        take_output(now);  // the step may have sent something
        if (host_session_interrupted()) return Stop::Interrupted;
        // The deadline is checked after the step, so a step that finishes on the last turn still
        // returns Done.
        if (until && now >= *until) return Stop::Deadline;
        // pending_since_ moves on every successful write, so this fires only after 1 s with bytes
        // waiting and none written.
        if (!pending_.empty() && now - pending_since_ >= kHostSessionWriteStallLimit) {
            problem_ = "the chip is not reading: nothing could be written for 1 s";
            return Stop::Stalled;
        }

        std::optional<HostLinkTime> wake = link_.next_timer();
        // The poll wakes at the earliest of the link's next timer, the deadline and the moment the
        // stall limit would be reached.
        if (until) wake = wake ? std::min(*wake, *until) : *until;
        if (!pending_.empty()) {
            const HostLinkTime stall = pending_since_ + kHostSessionWriteStallLimit;
            wake = wake ? std::min(*wake, stall) : stall;
        }
        int timeout_ms = -1;
        if (wake) {
            // Rounded up, so a wake 2.3 ms away waits 3 ms instead of waking early and spinning;
            // clamped to 0-60 s, and with nothing to wait for poll blocks (-1).
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }

        // The connection is always entry 0; watched descriptors follow, and their revents are left
        // for the step to read.
        std::vector<pollfd> fds{{connection_.fd(), 0, 0}};
        fds.insert(fds.end(), watched_.begin(), watched_.end());
        pollfd& pfd = fds[0];
        // While the receiver is closed nothing is read, and the chip's bytes stay waiting in the
        // connection.
        if (link_.receiver_open()) pfd.events |= POLLIN;
        if (!pending_.empty()) pfd.events |= POLLOUT;
        const int ready = poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0) {
            // A signal goes back to the top, where the interrupt flag is checked after one more
            // pass of timers and step.
            if (errno == EINTR) continue;
            problem_ = errno_text("poll");
            return Stop::Closed;
        }
        now = host_session_clock();
        if ((pfd.revents & POLLIN) && !read_available(now)) return Stop::Closed;
        if ((pfd.revents & POLLOUT) && !write_pending(now)) return Stop::Closed;
        // A hang-up with data still readable is read first; the loop ends once read reports the
        // close.
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLIN)) {
            problem_ = "the chip closed the connection";
            return Stop::Closed;
        }
    }
}

void HostSession::take_output(HostLinkTime now) {
    if (!link_.has_output()) return;
    // Only the first byte of a new backlog starts the stall clock; output added to an existing
    // backlog does not reset it.
    if (pending_.empty()) pending_since_ = now;
    const auto out = link_.poll_output();
    pending_.insert(pending_.end(), out.begin(), out.end());
}

bool HostSession::read_available(HostLinkTime now) {
    // At most 16 KiB per turn; the rest is read on later turns.
    std::array<std::uint8_t, 16 * 1024> buffer;
    const ssize_t n = read(connection_.fd(), buffer.data(), buffer.size());
    if (n > 0) {
        constexpr std::size_t kHeadKept = 256;
        // Only the first 256 bytes ever received are kept, for received_head().
        if (received_head_.size() < kHeadKept) {
            received_head_.append(
                reinterpret_cast<const char*>(buffer.data()),
                std::min<std::size_t>(static_cast<std::size_t>(n), kHeadKept - received_head_.size()));
        }
        link_.feed(std::span(buffer).first(static_cast<std::size_t>(n)), now);
        return true;
    }
    // Nothing to read yet, or a signal cut in: not an error.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A pty whose other end closed reads as EIO; a socket as end of file, or a reset if our bytes were
    // unread.
    problem_ =
        n == 0 || errno == EIO || errno == ECONNRESET ? "the chip closed the connection" : errno_text("read");
    return false;
}

bool HostSession::write_pending(HostLinkTime now) {
    const ssize_t n = write(connection_.fd(), pending_.data(), pending_.size());
    if (n > 0) {
        // A partial write drops only the written prefix; the rest waits for the next POLLOUT.
        pending_.erase(pending_.begin(), pending_.begin() + n);
        pending_since_ = now;
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // EPIPE is reported here, with no signal, because SIGPIPE is ignored.
    problem_ = errno == EPIPE || errno == ECONNRESET || errno == EIO ? "the chip closed the connection"
                                                                     : errno_text("write");
    return false;
}

}  // namespace zoz::host
