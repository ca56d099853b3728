// A command's link through a running `zoz-host up`: the same events and sends as a link of its own, carried
// over up's local socket.
#pragma once

#include <array>
#include <bitset>
#include <vector>

#include "host_up_protocol.h"
#include "zoz_host_access.h"

namespace zoz::host {

class HostUpLink : public HostLinkAccess {
   public:
    // `fd`: connected to up's socket; owned from here.
    HostUpLink(int fd, std::string log_path, bool trace, std::string command);
    ~HostUpLink() override;

    void open_channel(std::uint8_t channel, HostLinkReceiveCallback callback, bool exclusive) override;
    int open() override;
    int run(const std::function<bool()>& done, std::optional<std::chrono::nanoseconds> limit) override;
    void send(std::uint8_t channel, std::span<const std::uint8_t> data) override;
    bool channel_open_on_chip(std::uint8_t channel) const override { return chip_channels_.test(channel); }
    void watch(int fd) override { watched_ = fd; }
    std::size_t backlog() const override { return out_.size(); }
    bool shared() const override { return true; }
    std::string control_string() const override { return control_string_; }

   private:
    void say(const HostUpMessage& message);
    void handle(HostUpMessage& message);
    bool exchange(int timeout_ms);
    void flush(std::chrono::milliseconds limit);

    int fd_;
    std::string log_path_;
    bool trace_;
    std::string command_;
    HostUpReader reader_;
    std::vector<std::uint8_t> out_;
    std::array<HostLinkReceiveCallback, kIntercomChannelCount> callbacks_;
    std::vector<HostUpOpen> opens_;  // asked for before open()
    bool joined_ = false;
    std::optional<HostUpWelcome> welcome_;
    std::bitset<kIntercomChannelCount> chip_channels_;
    std::string control_string_;
    std::optional<std::pair<int, std::string>> failure_;
    int watched_ = -1;
};

}  // namespace zoz::host
