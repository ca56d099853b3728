/*
 * Serves the bench console on a Unix socket. A detached listener thread accepts clients and gives
 * each one a detached thread that runs serve. serve cuts the received bytes into lines, posts each
 * line to the simulation with run_on_cpu, and writes back its output followed by a zero byte. One
 * client's lines run one at a time, in order. g_lines_in_flight counts the lines taken but not yet
 * answered, and control_socket_drain waits on it so a line that ends the process is still
 * answered.
 */
#include "control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/engine.h"

namespace {

// How long a request waits for the simulation to run it (a halted chip never does).
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
// A console line longer than this is not one.
constexpr std::size_t kLineMax = 4096;

// Lines taken but not yet answered, across all clients.
std::atomic<int> g_lines_in_flight{0};

std::string run_on_cpu(const BenchConsole& console, const std::string& line) {
    // The promise is shared with the posted closure because the closure may run after a timeout
    // has already returned from this function; shared ownership keeps the promise alive until the
    // closure sets it.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = answer->get_future();
    engine_post([&console, line, answer] { answer->set_value(console.execute(line)); });
    // After a timeout the line is still queued and may run later; its answer then goes nowhere.
    if (result.wait_for(kAnswerTimeout) != std::future_status::ready)
        return "error: the simulation did not run the line within 5 s (the chip halted or zoz-sim is "
               "stopping)";
    return result.get();
}

void serve(int fd, const BenchConsole* console) {
    std::string pending;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        bool ok = true;
        while (ok && (newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // Strips a trailing CR so clients that end lines with CRLF send the same commands.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Counted from the moment the line is taken until its answer has been written, so
            // drain does not return between running a line and replying to it.
            g_lines_in_flight++;
            std::string out = run_on_cpu(*console, line);
            out.push_back('\0');
            ok = control_socket_send_all(fd, out.data(), out.size());
            g_lines_in_flight--;
        }
        // After every complete line is answered, a leftover partial line longer than kLineMax, or
        // a failed send, ends this client's connection.
        if (!ok || pending.size() > kLineMax) break;
    }
    ::close(fd);
}

}  // namespace

void control_socket_drain(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 1 ms until no line is in flight or the limit passes, whichever comes first.
    while (g_lines_in_flight.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string control_socket_start(const std::string& path, const BenchConsole& console) {
    sockaddr_un address{};
    if (!control_socket_address(path, address))
        return "the control socket's path is empty or too long: " + path;
    struct stat st {};
    // lstat reports a symlink itself rather than its target, so a symlink at the path is refused
    // as not a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return path + " exists and is not a socket; remove it or choose --control PATH";
        // A socket someone still answers on belongs to another zoz-sim.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means a listener is still behind the socket; a refused one means a
        // stale file, which is unlinked so bind can succeed.
        const bool taken =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (taken)
            return "another zoz-sim serves the control socket " + path + "; give this one --control PATH";
        ::unlink(path.c_str());
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::string("cannot create the control socket: ") + std::strerror(errno);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener, 8) < 0) {
        const std::string reason = std::strerror(errno);
        ::close(listener);
        return "cannot listen on " + path + ": " + reason;
    }
    // The console is kept by pointer in threads that run for the rest of the process, so it must
    // stay alive that long.
    std::thread([listener, console = &console] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Only EINTR and ECONNABORTED are retried; any other accept error ends the
                // listener thread, and no new clients are served.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread(serve, fd, console).detach();
        }
    }).detach();
    return "";
}
