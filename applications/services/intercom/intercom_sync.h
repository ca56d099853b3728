// Synchronisation of the raw UART before any frame: the other side's presence on CTS,
// then an echo of this firmware's control string proving both sides share a revision.
#pragma once

#include <cstdint>

#include "vorn_hal_serial.h"

// This firmware's short commit hash; a host built from the same revision holds the same text.
const char* intercom_get_control_string(void);

// True on success. Polled serial only; runs once, in the service thread.
bool intercom_sync_serial(VornHalSerialHandle* serial);
// Milliseconds left of the synchronisation budget that began at tick `start`.
std::uint32_t intercom_sync_get_timeout_left(std::uint32_t start);
bool intercom_sync_wait_for_other_side(VornHalSerialHandle* serial, std::uint32_t start);
bool intercom_sync_do_handshake(VornHalSerialHandle* serial, std::uint32_t start);
bool intercom_sync_send_char(VornHalSerialHandle* serial, std::uint8_t byte, std::uint32_t start);
bool intercom_sync_wait_for_char(VornHalSerialHandle* serial, std::uint8_t byte, std::uint32_t start);
