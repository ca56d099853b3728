// The "ble_usart_echo" shell command: while its shell is open the device, on a processor taken
// from the services, is a BLE peripheral named "ZYK_Usart_Echo" with a serial service in the
// Nordic UART layout; what a phone writes to its receive characteristic comes back as a
// notification of the transmit characteristic. Link events are reported in the shell.
#pragma once

struct PipeSide;
struct VornString;

void ble_usart_echo_command(PipeSide* pipe, VornString* args, void* context);
