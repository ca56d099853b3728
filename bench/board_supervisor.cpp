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
#include <cstdio>
#include <cstring>
#include <string>

#include "chip_runner.h"
#include "flash_file.h"
#include "sim_exit.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "zoz-sim: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(kSimExitUsage);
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("cannot create a socket");
    // A socket file left by an earlier run that is gone is ours to replace.
    ::unlink(path.c_str());
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        fail("cannot listen on " + path);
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
        std::_Exit(chip_run(options, uart0_fd));
    }
    return pid;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kSimExitUsage;
}

}  // namespace

int board_supervise(const SimOptions& options) {
    if (!options.flash_file.empty()) {
        if (const std::string error = flash_file_prepare(options.flash_file); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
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
    ::signal(SIGPIPE, SIG_IGN);

    if (listener >= 0 && options.wait_for_host) {
        std::fprintf(stderr,
                     "zoz-sim: holding the chip in reset until a host connects (zoz-host link --port %s)\n",
                     where.c_str());
        while (uart0 < 0) uart0 = accept_host(listener);
        std::fprintf(stderr, "zoz-sim: host connected; powering on\n");
    }

    for (;;) {
        const pid_t chip = power_on(options, listener, uart0);
        for (;;) {
            pollfd waits[1] = {{listener, POLLIN, 0}};
            const int ready = ::poll(waits, listener >= 0 ? 1 : 0, 200);
            int status = 0;
            if (::waitpid(chip, &status, WNOHANG) == chip) {
                const int code = exit_status(status);
                if (code != kSimExitPowerCycle) return code;
                std::fprintf(stderr, "zoz-sim: power cycle\n");
                break;
            }
            if (ready <= 0 || !(waits[0].revents & POLLIN)) continue;
            const int incoming = accept_host(listener);
            if (incoming < 0) continue;
            if (!hung_up(uart0)) {
                std::fprintf(stderr, "zoz-sim: a host is already connected; refusing a second one\n");
                ::close(incoming);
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
