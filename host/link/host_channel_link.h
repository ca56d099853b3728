// What a zoz-host channel command needs of the link: send on its channel and drive the link until a
// condition holds. The command's caller owns the link and feeds the channel's messages to the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace zoz::host {

struct HostChannelLink {
    std::function<void(std::span<const std::uint8_t>)> send;
    // Drives the link until `done` holds or `limit` has passed: 0 then, 130 on Ctrl+C, else the exit code of
    // a link failure that has already been reported.
    std::function<int(const std::function<bool()>& done, std::chrono::nanoseconds limit)> run;
    // Makes run() look at `done` as soon as `fd` has input (-1: no longer); for commands that also wait on a
    // descriptor of their own.
    std::function<void(int fd)> watch = [](int) {};
};

}  // namespace zoz::host
