/*
 * Builds the 100-byte requests sent to the chip and decodes the 1016-byte messages it returns into
 * a HostWifiEvent: an answer, a link report, or a malformed-message note. HostWifiClient wraps
 * these functions. Each request_* call records the request's type in a pending queue. feed parses
 * a message, pairs an answer with the oldest pending request of the same type and queues the
 * result for poll_event, which hands events out in arrival order. Link reports and malformed
 * messages pass through without touching the pending queue.
 */
#include "host_wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zoz::host {
namespace {

// Request layout: type at 0, SSID field at 1 (34 bytes, ending at 34), passphrase at 35 (64 bytes,
// ending at 98), security at 99. Answer layout: type at 0, status at 1, type-specific body from 4.
constexpr std::size_t kSsidFieldSize = 34;
constexpr std::size_t kSsidOffset = 1;
constexpr std::size_t kPassphraseOffset = 35;
constexpr std::size_t kSecurityOffset = 99;
constexpr std::size_t kUnionOffset = 4;
// 28 scan entries of 36 bytes each fill the body from byte 4 up to 4 + 28 * 36 = 1012, where the
// entry count sits.
constexpr std::size_t kScanEntrySize = 36;
constexpr std::size_t kScanEntriesMax = 28;
constexpr std::size_t kScanCountOffset = 1012;

struct Named {
    const char* name;
    std::uint8_t value;
};

// Each entry carries its own value, so lookups search by value rather than by index.
constexpr Named kSecurities[] = {{"open", 0},
                                 {"wpa", 1},
                                 {"wpa2", 2},
                                 {"wep", 3},
                                 {"wpa-wpa2", 4},
                                 {"wpa3", 5},
                                 {"wpa3-transition", 6},
                                 {"unsupported", 7}};
// Indexed by the status byte.
constexpr const char* kStatuses[] = {"ok",
                                     "error",
                                     "timeout",
                                     "already connected",
                                     "already disconnected",
                                     "scan not possible",
                                     "access point not found",
                                     "authentication failed",
                                     "configuration failed"};
constexpr const char* kStates[] = {"disconnected", "connected", "reconnecting"};

// Looks up by index; any value past the end comes back as its decimal text, e.g. status 9 gives
// "9".
template <std::size_t N>
std::string name_or_number(const char* const (&names)[N], std::uint8_t value) {
    return value < N ? names[value] : std::to_string(value);
}

// Assembles size bytes, least significant first; offset + size must lie inside bytes. For example,
// C5 FF FF FF gives 0xFFFFFFC5, which is -59 once cast to int32.
std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; i++) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// Zero-filled, so unused fields read as zero and any string shorter than its field is terminated.
std::vector<std::uint8_t> request(HostWifiRequestType type) {
    std::vector<std::uint8_t> message(kHostWifiRequestSize, 0);
    message[0] = static_cast<std::uint8_t>(type);
    return message;
}

}  // namespace

std::string host_wifi_security_name(std::uint8_t security) {
    for (const auto& entry : kSecurities)
        if (entry.value == security) return entry.name;
    return std::to_string(security);
}

// "unsupported" has a name for display but is refused as input, so only values 0-6 can be parsed.
HostWifiSecurity host_wifi_parse_security(std::string_view name) {
    for (const auto& entry : kSecurities) {
        if (name == entry.name && entry.value != static_cast<std::uint8_t>(HostWifiSecurity::Unsupported))
            return static_cast<HostWifiSecurity>(entry.value);
    }
    throw std::invalid_argument("unknown security mode \"" + std::string(name) +
                                "\": use open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition");
}

std::string host_wifi_status_name(std::uint8_t status) {
    return name_or_number(kStatuses, status);
}

std::string host_wifi_state_name(std::uint8_t state) {
    return name_or_number(kStates, state);
}

std::string host_wifi_format_mac(const HostWifiMac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Sizes are checked before anything is copied. A 32-byte SSID still leaves two zero bytes in its
// 34-byte field, while a 64-byte passphrase fills bytes 35-98 exactly, with no terminator.
std::vector<std::uint8_t> host_wifi_connect_request(std::string_view ssid, std::string_view passphrase,
                                                    HostWifiSecurity security) {
    if (ssid.empty() || ssid.size() > kHostWifiSsidMax)
        throw std::invalid_argument("the SSID must be 1-32 bytes, not " + std::to_string(ssid.size()));
    if (passphrase.size() > kHostWifiPassphraseMax)
        throw std::invalid_argument("the passphrase must be at most 64 bytes, not " +
                                    std::to_string(passphrase.size()));
    std::vector<std::uint8_t> message = request(HostWifiRequestType::Connect);
    std::copy(ssid.begin(), ssid.end(), message.begin() + kSsidOffset);
    std::copy(passphrase.begin(), passphrase.end(), message.begin() + kPassphraseOffset);
    message[kSecurityOffset] = static_cast<std::uint8_t>(security);
    return message;
}

std::vector<std::uint8_t> host_wifi_simple_request(HostWifiRequestType type) {
    return request(type);
}

// Only an exact length of 1016 bytes is read. Bytes 2-3 are not read, and the type byte alone
// selects how the body is decoded.
HostWifiEvent host_wifi_parse_message(std::span<const std::uint8_t> payload) {
    if (payload.size() != kHostWifiResponseSize)
        return HostWifiMalformed{"a Wi-Fi message of " + std::to_string(payload.size()) + " bytes, not 1016"};
    const std::uint8_t type = payload[0];
    const std::uint8_t status = payload[1];
    const auto body = payload.subspan(kUnionOffset);
    switch (static_cast<HostWifiRequestType>(type)) {
        case HostWifiRequestType::BackendInfo: {
            // Body offsets: state 0, BSSID 1-6, RSSI as a 4-byte signed little-endian value at 8,
            // channel as 2 bytes at 12.
            HostWifiLinkReport report{.status = status, .state = body[0]};
            std::copy_n(body.begin() + 1, report.bssid.size(), report.bssid.begin());
            report.rssi_dbm = static_cast<std::int32_t>(read_le(body, 8, 4));
            report.channel = static_cast<std::uint16_t>(read_le(body, 12, 2));
            return report;
        }
        case HostWifiRequestType::Init: {
            HostWifiAnswer answer{.type = HostWifiRequestType::Init, .status = status};
            std::copy_n(body.begin(), answer.mac.size(), answer.mac.begin());
            return answer;
        }
        case HostWifiRequestType::Scan: {
            HostWifiAnswer answer{.type = HostWifiRequestType::Scan, .status = status};
            // The count is read at its absolute offset, 1012, not relative to the body. Refusing
            // counts over 28 keeps every subspan below inside the body.
            const std::size_t count = payload[kScanCountOffset];
            if (count > kScanEntriesMax)
                return HostWifiMalformed{"a scan answer with " + std::to_string(count) +
                                         " networks, more than 28"};
            for (std::size_t i = 0; i < count; i++) {
                const auto entry = body.subspan(i * kScanEntrySize, kScanEntrySize);
                const auto* text = reinterpret_cast<const char*>(entry.data());
                // strnlen stops at 34, so an SSID with no terminator runs to the end of its field.
                // Byte 34 holds the security mode, and byte 35 is the RSSI magnitude, which is
                // negated.
                answer.networks.push_back({std::string(text, strnlen(text, kSsidFieldSize)), entry[34],
                                           -static_cast<int>(entry[35])});
            }
            return answer;
        }
        case HostWifiRequestType::Connect:
        case HostWifiRequestType::Disconnect:
            // Connect and Disconnect answers carry only a status.
            return HostWifiAnswer{.type = static_cast<HostWifiRequestType>(type), .status = status};
    }
    // Type bytes outside the enumerated cases fall through the switch to here.
    return HostWifiMalformed{"a Wi-Fi message of unknown type " + std::to_string(type)};
}

// A type is recorded only once its message has been built. host_wifi_connect_request throws before
// track runs, so invalid input leaves nothing pending.
std::vector<std::uint8_t> HostWifiClient::track(HostWifiRequestType type, std::vector<std::uint8_t> message) {
    pending_.push_back(type);
    return message;
}

std::vector<std::uint8_t> HostWifiClient::request_mac() {
    return track(HostWifiRequestType::Init, request(HostWifiRequestType::Init));
}

std::vector<std::uint8_t> HostWifiClient::request_scan() {
    return track(HostWifiRequestType::Scan, request(HostWifiRequestType::Scan));
}

std::vector<std::uint8_t> HostWifiClient::request_connect(std::string_view ssid, std::string_view passphrase,
                                                          HostWifiSecurity security) {
    return track(HostWifiRequestType::Connect, host_wifi_connect_request(ssid, passphrase, security));
}

std::vector<std::uint8_t> HostWifiClient::request_disconnect() {
    return track(HostWifiRequestType::Disconnect, request(HostWifiRequestType::Disconnect));
}

// std::find takes the oldest pending request of the same type. Answers of one type therefore match
// in order, while answers of different types may arrive in any order. An unmatched answer is still
// queued, but as malformed, and a malformed message never clears a pending request.
void HostWifiClient::feed(std::span<const std::uint8_t> payload) {
    HostWifiEvent event = host_wifi_parse_message(payload);
    if (auto* answer = std::get_if<HostWifiAnswer>(&event)) {
        const auto due = std::find(pending_.begin(), pending_.end(), answer->type);
        if (due == pending_.end()) {
            event = HostWifiMalformed{"an answer of type " + std::to_string(static_cast<int>(answer->type)) +
                                      " that nobody asked for"};
        } else {
            pending_.erase(due);
        }
    }
    events_.push_back(std::move(event));
}

// Events come out in the order feed received them.
std::optional<HostWifiEvent> HostWifiClient::poll_event() {
    if (events_.empty()) return std::nullopt;
    HostWifiEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace zoz::host
