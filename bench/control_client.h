// The client's side of zoz-sim's control socket (see control_socket.h): one console line out,
// its output back.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <string>

// The control socket beside USART0's: its path with ".control" added.
std::string control_socket_default_path(const std::string& uart0_path);

// Sends one line and returns the output. Throws std::runtime_error with a readable reason
// when the socket cannot be reached or zoz-sim does not answer within `timeout_ms`.
std::string control_socket_request(const std::string& path, const std::string& line, int timeout_ms);

// Writes all of `data` to the socket `fd` (retrying short writes); false when the peer is gone.
bool control_socket_send_all(int fd, const char* data, std::size_t size);
// The socket address of `path`; false when the path is empty or too long for one.
bool control_socket_address(const std::string& path, sockaddr_un& address);
