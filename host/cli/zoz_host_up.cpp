#include "zoz_host_up.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "host_up_protocol.h"
#include "host_up_server.h"
#include "host_up_socket.h"
#include "zoz_host_direct.h"
#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// A client that lets this much of its output pile up is not reading; it is dropped rather than
// letting up's memory grow.
constexpr std::size_t kClientBacklogLimit = 8 << 20;
// While this much is waiting for the chip, clients' messages are left unread, so one that sends faster than
// the wire is held back by its socket instead of delaying everyone's frames and the link's heartbeats.
constexpr std::size_t kLinkBacklogLimit = 64 << 10;
// How long the last words to clients (link lost, goodbye) may take before up goes anyway.
constexpr auto kFarewellLimit = 1000ms;

struct ClientSocket {
    int fd = -1;
    std::vector<std::uint8_t> out;
    bool gone = false;
};

// Writes what it can without waiting; false when the client is gone.
bool write_some(ClientSocket& client) {
    while (!client.out.empty()) {
        const ssize_t n =
            ::send(client.fd, client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            client.out.erase(client.out.begin(), client.out.begin() + n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
}

// The clients of one up, their sockets and the server core between them and the link.
class UpService {
   public:
    UpService(HostDirectLink& link, int listener, HostUpServer& server)
        : link_(link), listener_(listener), server_(server) {}

    // One turn of the loop: new clients, their messages, the server's answers; true once up may stop.
    bool step() {
        accept_clients();
        const bool read = link_.backlog() < kLinkBacklogLimit;
        if (read) {
            for (auto& [id, client] : clients_) read_client(id, client);
        }
        pass_output();
        while (auto note = server_.poll_note()) zoz_host_progress("up: " + *note);
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (auto& [id, client] : clients_) {
            const short events = static_cast<short>((read ? POLLIN : 0) | (client.out.empty() ? 0 : POLLOUT));
            fds.push_back({client.fd, events, 0});
        }
        link_.watch(std::move(fds));
        return server_.shutdown_requested();
    }

    // Gives every client what it still has coming, for a short while.
    void farewell() {
        const auto deadline = host_session_clock() + kFarewellLimit;
        pass_output();
        for (;;) {
            bool pending = false;
            for (auto& [id, client] : clients_) {
                if (!client.gone && !write_some(client)) client.gone = true;
                pending |= !client.gone && !client.out.empty();
            }
            if (!pending || host_session_clock() >= deadline) break;
            ::usleep(10'000);
        }
        for (auto& [id, client] : clients_) ::close(client.fd);
        clients_.clear();
    }

   private:
    void accept_clients() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            if (!host_up_peer_is_this_user(fd)) {
                zoz_host_progress("up: refused a connection from another user");
                ::close(fd);
                continue;
            }
            clients_.emplace(server_.add_client(), ClientSocket{fd, {}, false});
        }
    }

    void read_client(HostUpServer::ClientId id, ClientSocket& client) {
        std::uint8_t buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
            if (n > 0) {
                server_.receive(id, std::span(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) client.gone = true;
            return;
        }
    }

    void pass_output() {
        for (auto it = clients_.begin(); it != clients_.end();) {
            auto& [id, client] = *it;
            const auto bytes = server_.take_output(id);
            client.out.insert(client.out.end(), bytes.begin(), bytes.end());
            if (!client.gone && !write_some(client)) client.gone = true;
            if (client.out.size() > kClientBacklogLimit) {
                zoz_host_progress("up: dropped client " + std::to_string(id) + ": it stopped reading");
                client.gone = true;
            }
            const bool done = server_.finished(id) && client.out.empty();
            if (client.gone || done) {
                ::close(client.fd);
                server_.remove_client(id);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }

    HostDirectLink& link_;
    int listener_;
    HostUpServer& server_;
    std::map<HostUpServer::ClientId, ClientSocket> clients_;
};

// A detached up tells the waiting command how the start went, as an exit status. Until then it writes to
// the command's standard error itself, so the person sees its progress and its failure as they happen.
void report(int fd, int code) {
    if (fd < 0) return;
    const char status = static_cast<char>(code);
    [[maybe_unused]] const ssize_t n = ::write(fd, &status, 1);
    ::close(fd);
}

// The command's side of --detach: waits for the background up's report.
int wait_for_report(int fd, const std::string& log) {
    char status = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &status, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n != 1) return zoz_host_fail(kExitFailed, "zoz-host up ended before it was ready; see " + log);
    return static_cast<unsigned char>(status);
}

// From here on a detached up writes to its log: the terminal it came from may be gone.
void write_to_log(const std::string& log) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
}

}  // namespace

int zoz_host_up(const ZozHostOptions& options, const HostPort& port, bool detach) {
    const HostUpPaths paths = host_up_paths(port.text());
    if (std::string error = host_up_check_dir(paths.dir, true); !error.empty()) {
        return zoz_host_fail(kExitFailed, error);
    }
    std::string error;
    if (const int running = host_up_connect(paths, error); running >= 0) {
        ::close(running);
        return zoz_host_fail(kExitFailed, "zoz-host up is already running for " + port.text() +
                                              "; commands use it as they are; zoz-host down stops it");
    }
    if (!error.empty()) return zoz_host_fail(kExitFailed, error);

    int report_fd = -1;
    if (detach) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return zoz_host_fail(kExitFailed, "cannot start zoz-host up: no pipe");
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0) return zoz_host_fail(kExitFailed, "cannot start zoz-host up in the background");
        if (pid > 0) {
            ::close(ready[1]);
            return wait_for_report(ready[0], paths.log);
        }
        ::close(ready[0]);
        report_fd = ready[1];
        ::setsid();  // no terminal: closing it must not end the link
    }

    HostDirectLink link(options, port, true);
    int code = link.open();
    if (code != kExitOk) {
        report(report_fd, code);
        return code;
    }
    const int listener = host_up_listen(paths, error);
    if (listener < 0) {
        const int failed = zoz_host_fail(kExitFailed, error);
        report(report_fd, failed);
        return failed;
    }
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);

    HostUpServer server(link.link(), HostUpServerInfo{host_link_default_control_string(), port.text(),
                                                      static_cast<std::uint32_t>(::getpid()), kExitBusy,
                                                      kExitHandshake, kExitLinkLost});
    link.on_event = [&](const HostLinkEvent& event) { server.on_link_event(event); };
    UpService service(link, listener, server);
    const std::string ready = "up: link up on " + port.text() + "; serving zoz-host commands (pid " +
                              std::to_string(::getpid()) + "); zoz-host down" + (detach ? "" : " or Ctrl+C") +
                              " stops it";
    if (detach) {
        zoz_host_progress(ready + "; its log: " + paths.log);
        write_to_log(paths.log);
    }
    zoz_host_progress(ready);
    report(report_fd, kExitOk);

    code = link.run([&] { return service.step(); }, std::nullopt);
    if (code == kExitInterrupted) {
        server.link_lost(kExitLinkLost,
                         "link lost: zoz-host up was stopped; run zoz-host up again, or run "
                         "this command without it");
        code = kExitOk;
    } else if (code != kExitOk) {
        server.link_lost(static_cast<std::uint8_t>(code), link.failure_line());
    }
    service.farewell();
    ::close(listener);
    struct stat st {};
    if (::lstat(paths.socket.c_str(), &st) == 0) ::unlink(paths.socket.c_str());
    zoz_host_progress(server.shutdown_requested() ? "up: stopped by zoz-host down" : "up: stopped");
    return code;
}

int zoz_host_down(const HostPort& port) {
    const HostUpPaths paths = host_up_paths(port.text());
    std::string error;
    const int fd = host_up_connect(paths, error);
    if (fd < 0) {
        return zoz_host_fail(kExitFailed,
                             error.empty() ? "no zoz-host up is running for " + port.text() : error);
    }
    const std::vector<std::uint8_t> request = host_up_encode(HostUpShutdown{});
    bool bye = false;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        HostUpReader reader;
        const auto deadline = host_session_clock() + 5s;
        while (!bye && host_session_clock() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            reader.feed(std::span(buffer, static_cast<std::size_t>(n)));
            while (auto message = reader.next()) bye |= std::holds_alternative<HostUpBye>(*message);
        }
    }
    ::close(fd);
    if (!bye)
        return zoz_host_fail(kExitFailed, "zoz-host up did not answer; look at its log (" + paths.log + ")");
    // Gone once its socket is: a following `zoz-host up` must not find it still there.
    struct stat st {};
    for (int i = 0; i < 50 && ::lstat(paths.socket.c_str(), &st) == 0; i++) ::usleep(100'000);
    zoz_host_progress("stopped zoz-host up on " + port.text());
    return kExitOk;
}

}  // namespace zoz::host
