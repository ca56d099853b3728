// USART0 to the outside: bytes between the chip's UART model and a connected host
// (socket or pty), with the line's flow control carried over. A host that reads holds
// CTS low; one that stops reading fills the socket, and CTS goes high. Bytes from the
// host wait in the bridge (and then in the socket) while the chip's RTS is deasserted.
#pragma once

#include <cstdint>

// The host link's rate, at which the host's own UART runs.
constexpr std::uint32_t kUart0Baud = 11250000;

// Starts the bridge for this power-on; `fd` stays open until the process ends.
void uart0_bridge_start(int fd);
