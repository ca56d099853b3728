// `zoz-host ble`: the chip's BLE peripheral from the command line. The caller owns the link and the Ble
// channel, whose messages go to the client.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host_ble.h"
#include "host_channel_link.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct HostBleOptions {
    std::string name;     // ble name
    std::string service;  // ble set
    std::string characteristic;
    std::string hex;
    std::string serial = "ZOZ-0001";  // ble init: the device information the phone reads
    std::string hardware = "1";
    std::string software = "1.1";
    bool json = false;
    double timeout_s = 10;
    CLI::App* init = nullptr;
    CLI::App* enable = nullptr;
    CLI::App* disable = nullptr;
    CLI::App* status = nullptr;
    CLI::App* rename = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* set = nullptr;
    CLI::App* follow = nullptr;
};

void host_ble_add_commands(CLI::App& ble, HostBleOptions& options);
int host_ble_command(HostChannelLink& link, HostBleClient& client, const HostBleOptions& options);

// One frame from the chip as `follow --json` prints it.
nlohmann::json host_ble_event_json(const HostBleEvent& event);

}  // namespace zoz::host
