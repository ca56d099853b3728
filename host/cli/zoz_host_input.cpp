/*
 * Turns one Input-channel payload into a readable line. Byte 0 picks the device, and bytes 2 and 3
 * carry its value; byte 1 is never read. Any payload that is not 4 bytes long, names an unknown
 * device or indexes past a name table falls back to a hex dump.
 */
#include "zoz_host_input.h"

#include <cstdio>

namespace zoz::host {
namespace {

// Values of the payload's first byte.
enum HostInputDevice : std::uint8_t {
    kHostInputButton = 0,
    kHostInputSwitch = 1,
    kHostInputEncoder = 2,
};

constexpr std::size_t kHostInputEventSize = 4;
constexpr const char* kHostInputButtons[] = {"Ok", "Back", "Start/Pause"};
constexpr const char* kHostInputActions[] = {"pressed", "released"};
constexpr const char* kHostInputPositions[] = {"Zorv", "Status", "Off", "Apps", "Settings"};

// Returns null for an index past the table, so callers can break out to the hex dump.
template <std::size_t N>
const char* name_of(const char* const (&names)[N], std::uint8_t value) {
    return value < N ? names[value] : nullptr;
}

// For example, {1, 0, 5, 0} gives "unknown input event: 01 00 05 00". Each buffer holds a space,
// two digits and the terminator.
std::string unknown(std::span<const std::uint8_t> payload) {
    std::string out = "unknown input event:";
    for (std::uint8_t byte : payload) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        out += hex;
    }
    return out;
}

}  // namespace

std::string host_input_format_event(std::span<const std::uint8_t> payload) {
    if (payload.size() != kHostInputEventSize) return unknown(payload);
    switch (payload[0]) {
        case kHostInputButton: {
            const char* button = name_of(kHostInputButtons, payload[2]);
            const char* action = name_of(kHostInputActions, payload[3]);
            if (!button || !action) break;
            return std::string("button ") + button + " " + action;
        }
        case kHostInputSwitch: {
            const char* position = name_of(kHostInputPositions, payload[2]);
            if (!position) break;
            return std::string("switch ") + position;
        }
        case kHostInputEncoder: {
            // Signed 16-bit, little-endian.
            const auto delta = static_cast<std::int16_t>(payload[2] | payload[3] << 8);
            return "encoder " + std::string(delta > 0 ? "+" : "") + std::to_string(delta);
        }
        default:
            break;
    }
    return unknown(payload);
}

}  // namespace zoz::host
