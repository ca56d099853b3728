// `zoz-host wifi`: the chip's Wi-Fi station from the command line. The caller owns the link and the
// WifiControl channel; this side only sends requests on it and reads what the channel brought in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "host_wifi.h"
#include "zoz_host_exit.h"

namespace CLI {
class App;
}

namespace zoz::host {

// The chip answered with a failure status, or not within the time allowed: the command did not
// succeed, in zoz-host's one table of exit statuses (7 and 8 there mean no presence and busy).
inline constexpr int kHostWifiExitFailed = kExitFailed;
inline constexpr int kHostWifiExitNoAnswer = kExitFailed;

struct HostWifiOptions {
    std::string ssid;
    std::string passphrase;  // "-": one line from standard input
    std::string security;    // empty: wpa2 with a passphrase, open without
    bool json = false;
    bool follow = false;
    double timeout_s = 0;  // 0: the command's own default
    CLI::App* mac = nullptr;
    CLI::App* scan = nullptr;
    CLI::App* connect = nullptr;
    CLI::App* disconnect = nullptr;
    CLI::App* status = nullptr;
};

// Adds mac, scan, connect, disconnect and status under `wifi`.
void host_wifi_add_commands(CLI::App& wifi, HostWifiOptions& options);

struct HostWifiLink {
    std::function<void(std::span<const std::uint8_t>)> send;
    // Drives the link until `done` holds or `limit` has passed: 0 then, 130 on Ctrl+C, else the exit code of
    // a link failure that has already been reported.
    std::function<int(const std::function<bool()>& done, std::chrono::nanoseconds limit)> run;
};

// Runs the chosen sub-command; the channel's messages must be fed to `client`. Results go to standard
// output, progress and failures to standard error.
int host_wifi_command(HostWifiLink& link, HostWifiClient& client, const HostWifiOptions& options);

// "SSID  SECURITY  RSSI" lines under a header, in the chip's order.
std::string host_wifi_format_networks(const std::vector<HostWifiNetwork>& networks);
// "connected to 02:..., channel 6, RSSI -61 dBm", "reconnecting", "disconnected".
std::string host_wifi_format_report(const HostWifiLinkReport& report);
nlohmann::json host_wifi_report_json(const HostWifiLinkReport& report);
nlohmann::json host_wifi_networks_json(const std::vector<HostWifiNetwork>& networks);

}  // namespace zoz::host
