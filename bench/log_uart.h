// The log UART's far end: what the chip transmits on the ULP UART goes to the log sink.
#pragma once

void log_uart_attach();
