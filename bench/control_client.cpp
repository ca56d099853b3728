/*
 * Sends one bench-console line over a Unix stream socket and collects the answer, which ends at
 * the first zero byte, within one overall deadline. control_socket_address builds the socket
 * address, and control_socket_send_all pushes the request out across short sends. Every failure
 * closes the descriptor and throws std::runtime_error with a reason a person can act on.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

std::string control_socket_default_path(const std::string& uart0_path) {
    // For example "/tmp/uart0" gives "/tmp/uart0.control".
    return uart0_path + ".control";
}

bool control_socket_send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send or any error other than EINTR counts as the peer being gone.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool control_socket_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero that the zeroing above left in place, so a path
    // that fills sun_path exactly is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

std::string control_socket_request(const std::string& path, const std::string& line, int timeout_ms) {
    sockaddr_un address{};
    if (!control_socket_address(path, address))
        throw std::runtime_error("the control socket's path is empty or too long: " + path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot reach zoz-sim's control socket " + path + " (" + reason +
                                 "); is zoz-sim running with the chip powered on?");
    }
    const std::string request = line + "\n";
    if (!control_socket_send_all(fd, request.data(), request.size())) {
        ::close(fd);
        throw std::runtime_error("zoz-sim closed the control socket");
    }
    std::string out;
    // One deadline covers every read, so an answer that trickles in still gives up after
    // timeout_ms in total, not per piece.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        // Covers a deadline already passed, a poll timeout (0) and a poll error (-1, EINTR
        // included); all three are reported as no answer.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            ::close(fd);
            throw std::runtime_error("zoz-sim did not answer within " + std::to_string(timeout_ms) + " ms");
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("zoz-sim closed the control socket before answering (a power cycle?)");
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // The answer can arrive in several pieces; only the zero byte ends it, and any bytes after
        // it are dropped.
        if (const auto end = out.find('\0'); end != std::string::npos) {
            out.resize(end);
            break;
        }
    }
    ::close(fd);
    return out;
}
