// The WifiControl channel from the host's side, sans-IO: 100-byte requests out, 1016-byte answers and
// unasked link reports in. Requests are answered by type in the order they were sent; a scan's answer
// comes when the scan ends, so another request's answer may overtake it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostWifiChannelId = 1;
inline constexpr std::size_t kHostWifiRequestSize = 100;
inline constexpr std::size_t kHostWifiResponseSize = 1016;
inline constexpr std::size_t kHostWifiSsidMax = 32;
inline constexpr std::size_t kHostWifiPassphraseMax = 64;

enum class HostWifiRequestType : std::uint8_t {
    Init = 0,
    Scan = 1,
    Connect = 2,
    Disconnect = 3,
    BackendInfo = 4
};

// Security modes as the chip names them (0-7).
enum class HostWifiSecurity : std::uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaWpa2Mixed = 4,
    Wpa3 = 5,
    Wpa3Transition = 6,
    Unsupported = 7,
};

enum class HostWifiLinkState : std::uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

using HostWifiMac = std::array<std::uint8_t, 6>;

// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported"; a number for others.
std::string host_wifi_security_name(std::uint8_t security);
// Throws std::invalid_argument naming the accepted words.
HostWifiSecurity host_wifi_parse_security(std::string_view name);
// "ok", "error", "timeout", "already connected", ..., "authentication failed"; a number for others.
std::string host_wifi_status_name(std::uint8_t status);
std::string host_wifi_state_name(std::uint8_t state);
std::string host_wifi_format_mac(const HostWifiMac& mac);

struct HostWifiNetwork {
    std::string ssid;
    std::uint8_t security;
    int rssi_dbm;  // the chip's unsigned byte is the magnitude of a negative dBm value
};

struct HostWifiLinkReport {
    std::uint8_t status;
    std::uint8_t state;  // HostWifiLinkState
    HostWifiMac bssid{};
    std::int32_t rssi_dbm = 0;
    std::uint16_t channel = 0;
};

struct HostWifiAnswer {
    HostWifiRequestType type;
    std::uint8_t status;
    HostWifiMac mac = {};                        // Init
    std::vector<HostWifiNetwork> networks = {};  // Scan
};

struct HostWifiMalformed {
    std::string detail;
};

using HostWifiEvent = std::variant<HostWifiAnswer, HostWifiLinkReport, HostWifiMalformed>;

// Throws std::invalid_argument for an SSID of 0 or more than 32 bytes or a passphrase over 64 bytes.
std::vector<std::uint8_t> host_wifi_connect_request(std::string_view ssid, std::string_view passphrase,
                                                    HostWifiSecurity security);
std::vector<std::uint8_t> host_wifi_simple_request(HostWifiRequestType type);

// One message from the chip, without reference to what was asked.
HostWifiEvent host_wifi_parse_message(std::span<const std::uint8_t> payload);

class HostWifiClient {
   public:
    // Each returns the message to send on the WifiControl channel and remembers that an answer is due.
    std::vector<std::uint8_t> request_mac();
    std::vector<std::uint8_t> request_scan();
    std::vector<std::uint8_t> request_connect(std::string_view ssid, std::string_view passphrase,
                                              HostWifiSecurity security);
    std::vector<std::uint8_t> request_disconnect();

    // A message from the chip. An answer nobody asked for comes out as HostWifiMalformed.
    void feed(std::span<const std::uint8_t> payload);
    std::optional<HostWifiEvent> poll_event();
    // Requests not answered yet.
    std::size_t pending() const { return pending_.size(); }

   private:
    std::vector<std::uint8_t> track(HostWifiRequestType type, std::vector<std::uint8_t> message);

    std::deque<HostWifiRequestType> pending_;
    std::deque<HostWifiEvent> events_;
};

}  // namespace zoz::host
