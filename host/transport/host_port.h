// Where zoz-host finds the chip's USART0: a Unix socket (the simulator's default), a pty, or a loopback TCP
// port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zoz::host {

// The simulator listens here unless told otherwise: "$XDG_RUNTIME_DIR/zoz-sim/uart0.sock", or
// "/tmp/zoz-sim-$UID/uart0.sock" when XDG_RUNTIME_DIR is not set. zoz-sim and zoz-host both call this.
std::string host_port_default_socket_path();

enum class HostPortKind { Unix, Pty, Tcp };

struct HostPort {
    HostPortKind kind = HostPortKind::Unix;
    std::string path;  // Unix and Pty
    std::string host;  // Tcp
    std::uint16_t port = 0;

    // Back to the text form, "unix:/path", "pty:/dev/pts/3", "tcp:127.0.0.1:7000".
    std::string text() const;
};

// Parses "unix:PATH", "pty:PATH" or "tcp:HOST:PORT" (an IPv6 host in brackets); throws std::invalid_argument
// with a message that says what is wrong.
HostPort host_port_parse(std::string_view spec);

}  // namespace zoz::host
