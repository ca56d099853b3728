/*
 * Brings the raw serial link into step before any framed traffic. It first samples CTS until the
 * other side shows it is listening, then sends this firmware's control string one byte at a time
 * and waits for each byte to come back. Every wait is measured against one tick taken at the
 * start, so presence and handshake together get at most 2000 ms, and any step that finds the
 * budget spent fails the whole sync.
 */
#include "intercom_sync.h"

#include "core/kernel.h"
#include "core/log.h"
#include "version/version.h"

namespace {

constexpr const char* kIntercomSyncTag = "IntercomSync";
// Presence and the whole handshake share this budget.
constexpr std::uint32_t kIntercomSyncTimeoutMs = 2000;
// Net count of "CTS low" samples over "CTS high" ones that means the other side listens.
constexpr std::int32_t kIntercomSyncPresenceThreshold = 10;

}  // namespace

const char* intercom_get_control_string(void) {
    return version_get_githash(version_get());
}

std::uint32_t intercom_sync_get_timeout_left(std::uint32_t start) {
    // The signed difference stays correct across tick wraparound. With start 1000 and now 2500
    // there are 500 ms left; with now 3200 the result is -200, clamped to 0.
    auto elapsed = static_cast<std::int32_t>(vorn_get_tick() - start);
    auto left = static_cast<std::int32_t>(kIntercomSyncTimeoutMs) - elapsed;
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

bool intercom_sync_wait_for_other_side(VornHalSerialHandle* serial, std::uint32_t start) {
    std::int32_t counter = 0;
    while (intercom_sync_get_timeout_left(start) > 0) {
        // CTS low: the other side holds its receiver open.
        if (!vorn_hal_serial_get_pin_state(serial, VornHalSerialPinCts)) {
            // A high sample only cancels an earlier low one and never takes the count below zero.
            // Ten unbroken low samples about 1 ms apart succeed, and noise delays success rather
            // than resetting it.
            counter++;
        } else if (counter > 0) {
            counter--;
        }
        if (counter >= kIntercomSyncPresenceThreshold) return true;
        vorn_delay_ms(1);
    }
    vorn_log_print_format(VornLogLevelError, kIntercomSyncTag, "No presence signal from the other side");
    return false;
}

bool intercom_sync_send_char(VornHalSerialHandle* serial, std::uint8_t byte, std::uint32_t start) {
    std::uint32_t left = intercom_sync_get_timeout_left(start);
    // Each wait gets only what is left of the shared budget; success needs the byte both queued
    // and fully sent.
    if (left == 0 || vorn_hal_serial_tx(serial, &byte, 1, left) != 1) return false;
    left = intercom_sync_get_timeout_left(start);
    return left > 0 && vorn_hal_serial_tx_wait_complete(serial, left);
}

bool intercom_sync_wait_for_char(VornHalSerialHandle* serial, std::uint8_t byte, std::uint32_t start) {
    while (intercom_sync_get_timeout_left(start) > 0) {
        if (!vorn_hal_serial_rx_available(serial)) continue;
        // Anything else is line noise from before the other side was ready.
        if (vorn_hal_serial_rx(serial) == byte) return true;
    }
    return false;
}

bool intercom_sync_do_handshake(VornHalSerialHandle* serial, std::uint32_t start) {
    // The next character goes out only after the previous one has echoed back, so a differing
    // string fails at its first differing byte.
    for (const char* c = intercom_get_control_string(); *c; c++) {
        auto byte = static_cast<std::uint8_t>(*c);
        if (!intercom_sync_send_char(serial, byte, start) ||
            !intercom_sync_wait_for_char(serial, byte, start)) {
            vorn_log_print_format(VornLogLevelError, kIntercomSyncTag,
                                  "Handshake failure, possible version mismatch");
            return false;
        }
    }
    return true;
}

bool intercom_sync_serial(VornHalSerialHandle* serial) {
    std::uint32_t start = vorn_get_tick();
    return intercom_sync_wait_for_other_side(serial, start) && intercom_sync_do_handshake(serial, start);
}
