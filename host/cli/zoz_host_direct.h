// A command's own link to the chip: one connection, synchronised by this process, ended with it.
#pragma once

#include "zoz_host_access.h"

namespace zoz::host {

class HostDirectLink : public HostLinkAccess {
   public:
    HostDirectLink(const ZozHostOptions& options, HostPort port, bool trace_frames);

    void open_channel(std::uint8_t channel, HostLinkReceiveCallback callback, bool exclusive) override;
    int open() override;
    int run(const std::function<bool()>& done, std::optional<std::chrono::nanoseconds> limit) override;
    void send(std::uint8_t channel, std::span<const std::uint8_t> data) override {
        link_.send(channel, data);
    }
    bool channel_open_on_chip(std::uint8_t channel) const override {
        return link_.channel_open_on_chip(channel);
    }
    void watch(int fd) override { session_->watch(fd); }
    std::size_t backlog() const override { return session_ ? session_->backlog() : 0; }
    std::string control_string() const override { return link_.control_string(); }

    // For zoz-host up, which serves this link to others.
    HostLink& link() { return link_; }
    void watch(std::vector<pollfd> fds) { session_->watch(std::move(fds)); }
    // The line printed for the failure run() last returned.
    const std::string& failure_line() const { return failure_line_; }

   private:
    std::optional<HostConnection> wait_for_port(std::string& error);
    bool pump();
    int fail(int code, const std::string& line);
    std::pair<int, std::string> sync_failure(HostLinkFailure reason) const;
    std::pair<int, std::string> closed_failure() const;

    ZozHostOptions options_;
    HostPort port_;
    HostLink link_;
    std::optional<HostSession> session_;
    std::optional<std::pair<int, std::string>> failure_;
    std::string failure_line_;
};

}  // namespace zoz::host
