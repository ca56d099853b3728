// `zoz-host matter`: the chip's Matter node from the command line. init starts the node (the chip waits
// for it only 5 s after its boot), commission asks for the pairing codes and opens the commissioning
// window, switch and startup set the On/Off switch and its start-up mode, reset removes every fabric and
// the node's stored state, follow prints what the node reports. A command with a link of its own has just
// powered the chip on, so it starts the node itself first; through `zoz-host up` it does not, and
// `init` is the step that starts it once per boot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_channel_link.h"
#include "host_matter.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct HostMatterOptions {
    bool json = false;
    double timeout_s = 10;
    std::string cd_file;                  // empty: the test certification declaration
    std::vector<std::string> hw_version;  // {number, text}
    std::string switch_state;             // on, off
    std::string startup_mode;             // off, on, toggle, restore
    bool yes = false;
    CLI::App* init = nullptr;
    CLI::App* commission = nullptr;
    CLI::App* switch_ = nullptr;
    CLI::App* startup = nullptr;
    CLI::App* reset = nullptr;
    CLI::App* follow = nullptr;
};

void host_matter_add_commands(CLI::App& matter, HostMatterOptions& options);

// What is settled before the link opens (opening one of its own power-cycles the chip): the
// Initialization frame from the declaration file and hardware version, and, for reset, the person's
// consent. kExitOk, or an exit status after one line on standard error.
using HostMatterAsk = std::function<std::string(const std::string& question)>;
struct HostMatterPrepared {
    HostMatterFrame initialization;
};
int host_matter_prepare(const HostMatterOptions& options, bool terminal, const HostMatterAsk& ask,
                        HostMatterPrepared& prepared);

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

// `shared`: the link is a running up's, so the chip was not powered on by this command.
int host_matter_command(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options,
                        const HostMatterPrepared& prepared, bool shared);

}  // namespace zoz::host
