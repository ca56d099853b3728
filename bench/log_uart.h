// The log UART's far end: what the chip transmits on the ULP UART goes to the log sink.
#pragma once

#include <cstdint>

// The terminal's rate: the log's rate on this board.
constexpr std::uint32_t kLogUartBaud = 230400;

void log_uart_attach();
