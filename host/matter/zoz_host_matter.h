// `zoz-host matter`: commission (Initialization with a test certification declaration, then
// Commission; prints the QR and manual codes), follow (every frame from the chip as a line until
// Ctrl+C), switch on|off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_channel_link.h"
#include "host_matter.h"

namespace zoz::host {

struct HostMatterOptions {
    std::string action;  // commission, follow, switch
    std::string switch_state;
    bool json = false;
    int hardware_version = 1;
    std::string hardware_version_text = "1";
    double timeout_s = 10;
};

// Collects what the chip sends on the Matter channel.
class HostMatterClient {
   public:
    void feed(std::span<const std::uint8_t> payload);
    const std::vector<HostMatterEvent>& events() const { return events_; }
    std::size_t malformed() const { return malformed_; }

   private:
    std::vector<HostMatterEvent> events_;
    std::size_t malformed_ = 0;
};

int host_matter_command(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options);

}  // namespace zoz::host
