#include "board_supervisor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "air.h"
#include "chip_runner.h"
#include "flash_file.h"
#include "host_scheduling.h"
#include "sim_exit.h"

namespace {

using Clock = std::chrono::steady_clock;

// While the chip is held in reset with --for given, say this often that time has not started.
constexpr auto kWaitingNotePeriod = std::chrono::seconds(5);
// After asking a running chip to stop, how long before it is killed outright.
constexpr auto kStopGrace = std::chrono::seconds(5);
// What a host that finds the chip taken reads before the connection closes. zoz-host looks for it.
constexpr char kBusyNotice[] = "zoz-sim: another host is already connected to this chip\n";

volatile sig_atomic_t g_stop_requested = 0;

void on_stop_signal(int) {
    g_stop_requested = 1;
}

// The socket this process bound, removed when the board goes away (and only by this process: the chip's
// child shares the atexit list).
struct OwnSocket {
    std::string path;
    ino_t inode = 0;
    pid_t owner = 0;
} g_own_socket;

void remove_own_socket() {
    if (g_own_socket.path.empty() || ::getpid() != g_own_socket.owner) return;
    struct stat st {};
    if (::lstat(g_own_socket.path.c_str(), &st) == 0 && st.st_ino == g_own_socket.inode)
        ::unlink(g_own_socket.path.c_str());
    g_own_socket.path.clear();
}

[[noreturn]] void usage_error(const std::string& line) {
    std::fprintf(stderr, "zoz-sim: %s\n", line.c_str());
    std::exit(kSimExitUsage);
}

[[noreturn]] void fail(const std::string& what) {
    usage_error(what + ": " + std::strerror(errno));
}

// Whether a socket bound at `path` is listening, from the kernel's own table: a test connection would
// look like a host to another zoz-sim and power its chip on.
bool someone_listens(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    if (!table) return false;
    std::string line;
    std::getline(table, line);  // header
    constexpr unsigned long kAcceptingConnections = 0x10000;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, bound;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound)) continue;
        if (bound == path && (std::stoul(flags, nullptr, 16) & kAcceptingConnections)) return true;
    }
    return false;
}
void make_parent_dirs(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

int listen_unix(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("cannot listen on " + path);
    }
    make_parent_dirs(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            usage_error(path + " exists and is not a socket; remove it, or give zoz-sim another path with " +
                        "--uart0 unix:PATH");
        }
        if (someone_listens(path)) {
            usage_error("another zoz-sim is listening on " + path +
                        "; stop it, or give this one another socket with --uart0 unix:PATH");
        }
        // A socket file left by an earlier run that is gone is ours to replace.
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("cannot create a socket");
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        fail("cannot listen on " + path);
    if (::lstat(path.c_str(), &st) == 0) {
        g_own_socket = {path, st.st_ino, ::getpid()};
        std::atexit(remove_own_socket);
    }
    if (::listen(fd, 1) < 0) fail("cannot listen on " + path);
    return fd;
}

int listen_tcp(const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("cannot create a socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)host;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (::listen(fd, 1) < 0) fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    return fd;
}

// A pty is a wire, not a connection: the chip powers on at once, and our own open
// slave end keeps the line alive while hosts come and go.
int open_pty(std::string& slave_path, int& own_slave) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0) fail("cannot create a pty");
    slave_path = ::ptsname(master);
    own_slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (own_slave < 0) fail("cannot open " + slave_path);
    termios raw{};
    ::tcgetattr(own_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(own_slave, TCSANOW, &raw);
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    return master;
}

int accept_host(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix sockets
    return fd;
}

bool hung_up(int fd) {
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

pid_t power_on(const SimOptions& options, int listener, int uart0_fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot start the chip");
    if (pid == 0) {
        // The chip has no life of its own: when the board's process goes, so does it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) std::_Exit(kSimExitOk);
        if (listener >= 0) ::close(listener);
        // Out of the terminal's reach as well: Ctrl+C and hang-ups come through this process.
        if (options.effective_pacing() == EnginePacing::Realtime) host_scheduling_own_session();
        std::_Exit(chip_run(options, uart0_fd));
    }
    return pid;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kSimExitUsage;
}

// Tells a second host why it cannot have the chip. What it already sent is read first: closing on unread
// bytes would reset the connection before the notice is read.
void refuse_host(int fd) {
    char discard[4096];
    while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    [[maybe_unused]] const ssize_t n =
        ::send(fd, kBusyNotice, sizeof kBusyNotice - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// Ctrl+C and kill end the run through the same path as --for: the chip prints its ending line, the
// socket goes away.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll() must return at once
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Asks the chip to stop, kills it if it does not, and returns its exit status.
// A second Ctrl+C meanwhile is passed on: the chip then ends at once.
int stop_chip(pid_t chip) {
    ::kill(chip, SIGTERM);
    g_stop_requested = 0;
    const auto deadline = Clock::now() + kStopGrace;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(chip, &status, WNOHANG) == chip) return exit_status(status);
        if (g_stop_requested) {
            g_stop_requested = 0;
            ::kill(chip, SIGTERM);
        }
        ::usleep(20'000);
    }
    std::fprintf(stderr, "zoz-sim: the chip did not stop within 5 s; killing it\n");
    ::kill(chip, SIGKILL);
    ::waitpid(chip, &status, 0);
    return exit_status(status);
}

int stopped_before_power_on(Clock::time_point started) {
    std::fprintf(stderr, "zoz-sim: stopped before power-on, no host connected (%.2f s wall), exit 0\n",
                 std::chrono::duration<double>(Clock::now() - started).count());
    return kSimExitOk;
}

std::string duration_text(SimTime t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(t) / 1e9);
    return text;
}

// The phones' state file of this run, removed when the board goes away (by this process only).
// The control socket its chips served goes too, unless someone still answers on it (another zoz-sim's).
struct PhonesState {
    std::string path;
    std::string control;
    pid_t owner = 0;
} g_phones_state;

void remove_phones_state() {
    if (g_phones_state.path.empty() || ::getpid() != g_phones_state.owner) return;
    ::unlink(g_phones_state.path.c_str());
    ::unlink((g_phones_state.path + ".new").c_str());
    struct stat st {};
    const std::string& control = g_phones_state.control;
    sockaddr_un address{};
    if (control.empty() || control.size() >= sizeof address.sun_path || ::lstat(control.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode))
        return;
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (!answered) ::unlink(control.c_str());
}

int board_run(const SimOptions& options) {
    if (!options.flash_file.empty()) {
        if (const std::string error = flash_file_prepare(options.flash_file); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    if (const std::string error = air_prepare(options.air); !error.empty()) {
        std::fprintf(stderr, "zoz-sim: --air: %s\n", error.c_str());
        return kSimExitUsage;
    }
    const Clock::time_point started = Clock::now();
    catch_stop_signals();
    int listener = -1;
    int uart0 = -1;
    int own_slave = -1;
    std::string where;
    switch (options.uart0) {
        case Uart0Kind::None:
        case Uart0Kind::Builtin:
            break;
        case Uart0Kind::Unix:
            listener = listen_unix(options.uart0_path);
            where = "unix:" + options.uart0_path;
            break;
        case Uart0Kind::Tcp:
            listener = listen_tcp(options.tcp_host, options.tcp_port);
            where = "tcp:127.0.0.1:" + std::to_string(options.tcp_port);
            break;
        case Uart0Kind::Pty: {
            std::string slave;
            uart0 = open_pty(slave, own_slave);
            where = "pty:" + slave;
            break;
        }
    }
    if (!where.empty()) std::fprintf(stderr, "zoz-sim: USART0 (host link) on %s\n", where.c_str());
    if (!options.control_path.empty())
        std::fprintf(stderr,
                     "zoz-sim: bench console also on the control socket %s (zoz-phone --control %s)\n",
                     options.control_path.c_str(), options.control_path.c_str());
    ::signal(SIGPIPE, SIG_IGN);

    if (listener >= 0 && options.wait_for_host) {
        std::fprintf(stderr,
                     "zoz-sim: holding the chip in reset until a host connects (zoz-host link --port %s)\n",
                     where.c_str());
        auto next_note = Clock::now() + kWaitingNotePeriod;
        while (uart0 < 0) {
            if (g_stop_requested) return stopped_before_power_on(started);
            pollfd wait{listener, POLLIN, 0};
            if (::poll(&wait, 1, 200) > 0) {
                uart0 = accept_host(listener);
            } else if (options.run_for != kSimTimeNever && Clock::now() >= next_note) {
                std::fprintf(stderr,
                             "zoz-sim: still waiting for a host on %s; --for %s counts from power-on, "
                             "which a host's connection starts (--no-wait powers on at once)\n",
                             where.c_str(), duration_text(options.run_for).c_str());
                next_note += kWaitingNotePeriod;
            }
        }
        std::fprintf(stderr, "zoz-sim: host connected; powering on\n");
    }

    for (;;) {
        const pid_t chip = power_on(options, listener, uart0);
        for (;;) {
            if (g_stop_requested) return stop_chip(chip);
            pollfd waits[1] = {{listener, POLLIN, 0}};
            const int ready = ::poll(waits, listener >= 0 ? 1 : 0, 200);
            int status = 0;
            if (::waitpid(chip, &status, WNOHANG) == chip) {
                const int code = exit_status(status);
                // The chip's process says its own last line; one killed outright cannot.
                if (WIFSIGNALED(status)) {
                    std::fprintf(stderr,
                                 "zoz-sim: stopped: the chip's process was killed by signal %d, exit %d\n",
                                 WTERMSIG(status), code);
                }
                if (code != kSimExitPowerCycle) return code;
                std::fprintf(stderr, "zoz-sim: power cycle\n");
                break;
            }
            if (ready <= 0 || !(waits[0].revents & POLLIN)) continue;
            const int incoming = accept_host(listener);
            if (incoming < 0) continue;
            if (!hung_up(uart0)) {
                std::fprintf(stderr, "zoz-sim: a host is already connected; refusing a second one\n");
                refuse_host(incoming);
                continue;
            }
            // The link never resynchronises: a new host means a new power-on.
            std::fprintf(stderr, "zoz-sim: new host connection; power-cycling the chip\n");
            ::kill(chip, SIGKILL);
            ::waitpid(chip, &status, 0);
            if (uart0 >= 0) ::close(uart0);
            uart0 = incoming;
            break;
        }
    }
}

}  // namespace

int board_supervise(const SimOptions& given) {
    // Phones live in the world: what they keep survives each power-on's process.
    SimOptions options = given;
    char state_template[] = "/tmp/zoz-sim-phones-XXXXXX";
    if (const int fd = ::mkstemp(state_template); fd >= 0) {
        ::close(fd);
        ::unlink(state_template);
        options.phones_state_file = state_template;
        g_phones_state = {state_template, options.control_path, ::getpid()};
        std::atexit(remove_phones_state);
    }
    return board_run(options);
}
