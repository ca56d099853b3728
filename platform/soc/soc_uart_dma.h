// The request lines between the UARTs and the µDMA: the UART announces that its
// FIFOs changed, the µDMA moves bytes through these two doors.
#pragma once

#include <cstdint>

#include "soc/soc_uart.h"

// Takes one received byte for the µDMA; false when the receive FIFO is empty.
bool soc_uart_dma_take_rx(SocUartId id, std::uint8_t* byte);
// Puts one byte into the transmit FIFO for the µDMA; false when it is full.
bool soc_uart_dma_give_tx(SocUartId id, std::uint8_t byte);
// The UART's FIFOs changed: the µDMA services the channels wired to it.
void soc_udma_service_uart(SocUartId id);
