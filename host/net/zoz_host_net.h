// `zoz-host net`: the WifiData channel bridged to a Linux TAP interface, so Linux's own IPv4 stack
// plays the host's stack through the chip (DHCP, ARP, ping, TCP). The caller owns the link and the
// channel and hands the channel's frames to from_chip().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host_net.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct HostNetOptions {
    std::string tap;     // the interface to create or attach to
    bool stats = false;  // with --tap: a line of figures every few seconds; alone: the running bridge's
};

void host_net_add_options(CLI::App& net, HostNetOptions& options);

struct HostNetLink {
    std::function<void(std::span<const std::uint8_t>)> send;
    // As HostLinkAccess::run: 0 when `done` held or `limit` passed, 130 on Ctrl+C, else a reported failure.
    std::function<int(const std::function<bool()>& done, std::chrono::nanoseconds limit)> run;
    // Makes run() look at `done` as soon as `fd` has input; -1 stops watching.
    std::function<void(int fd)> watch;
    // Bytes sent that have not left this process yet.
    std::function<std::size_t()> backlog;
};

class HostNetTap {
   public:
    // `stats_file`: where the running bridge keeps its figures for `zoz-host net --stats`.
    HostNetTap(HostNetOptions options, std::string stats_file);
    ~HostNetTap();
    HostNetTap(const HostNetTap&) = delete;
    HostNetTap& operator=(const HostNetTap&) = delete;

    // Creates or attaches to the interface (MTU set to what the link carries, brought up): 0, or an
    // exit status after one line on standard error.
    int open();
    // A frame from the chip, to Linux.
    void from_chip(std::span<const std::uint8_t> frame);
    // Bridges until Ctrl+C (0) or a link failure (its status).
    int run(HostNetLink& link);

   private:
    // Why pump() stopped taking frames from Linux.
    enum class Hold { Drained, Pace, Backlog };
    Hold pump(HostNetLink& link);
    void save_stats(bool running);

    HostNetOptions options_;
    std::string stats_file_;
    int fd_ = -1;
    HostNetBridge bridge_;
};

// `zoz-host net --stats` without --tap: the figures of the bridge running for this port.
int host_net_show_stats(const std::string& stats_file);

}  // namespace zoz::host
