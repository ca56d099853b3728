// `zoz-host info`: the chip information report the chip sends once after boot, as aligned key/value lines
// or one JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host_channel_link.h"
#include "host_info.h"

namespace zoz::host {

struct HostInfoOptions {
    bool json = false;
    double timeout_s = 30;
};

int host_info_command(HostChannelLink& link, HostInfoCollector& info, const HostInfoOptions& options);
// In the report's order.
nlohmann::ordered_json host_info_json(const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace zoz::host
