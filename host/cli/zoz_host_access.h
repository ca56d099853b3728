// What a zoz-host command needs of the link to the chip, whoever owns it: its own connection (the command
// synchronises and the link ends with it) or a running `zoz-host up` (the link is shared and outlives the
// command). Commands are written once against this, so their output is the same either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host_link.h"
#include "host_port.h"
#include "host_session.h"

namespace zoz::host {

struct ZozHostOptions {
    std::string port;
    std::string control_string = host_link_default_control_string();
    double wait_s = 30;
};

class HostLinkAccess {
   public:
    virtual ~HostLinkAccess() = default;

    // Every event of the link, in order: LinkUp once open() succeeded, ChannelOpened for each channel the
    // chip has opened (also those it opened before this command came), heartbeats, frames on channels opened
    // without a callback, and frame traces when asked for.
    std::function<void(const HostLinkEvent&)> on_event = [](const HostLinkEvent&) {};

    // Before or after open(). `exclusive`: no other command sharing the link may hold it meanwhile (a shell
    // session: the chip has one).
    virtual void open_channel(std::uint8_t channel, HostLinkReceiveCallback callback = {},
                              bool exclusive = false) = 0;
    // Brings the link up or joins the running one: kExitOk, or an exit status after one line on stderr.
    virtual int open() = 0;
    // Drives the link until `done`, until `limit` has passed (kExitOk), Ctrl+C (kExitInterrupted) or a
    // failure (its exit status, after one line on standard error).
    virtual int run(const std::function<bool()>& done,
                    std::optional<std::chrono::nanoseconds> limit = std::nullopt) = 0;
    virtual void send(std::uint8_t channel, std::span<const std::uint8_t> data) = 0;
    virtual bool channel_open_on_chip(std::uint8_t channel) const = 0;
    // Bytes given to send() that have not left this process yet: a sender faster than the wire watches it.
    virtual std::size_t backlog() const = 0;
    // Makes run() look at `done` as soon as `fd` has input; -1 stops watching.
    virtual void watch(int fd) = 0;
    virtual std::string control_string() const = 0;
    // True for a running up's link: the chip was not powered on by this command's connection.
    virtual bool shared() const { return false; }

    HostLinkTime since_start() const { return host_session_clock() - started_; }

   protected:
    HostLinkTime started_ = host_session_clock();
};

// The running `zoz-host up` for `port` when there is one, else a link of the command's own. `trace`: the
// command wants every frame's trace; `command` names it in up's log.
std::unique_ptr<HostLinkAccess> host_link_access(const ZozHostOptions& options, const HostPort& port,
                                                 bool trace, const std::string& command);

// One line on standard error, "zoz-host: ...".
void zoz_host_progress(const std::string& line);
// The same, then `code`.
int zoz_host_fail(int code, const std::string& line);

}  // namespace zoz::host
