// What `zoz-host up` and the zoz-host commands that use it say to each other over its local socket, sans-IO.
// Every message is a 32-bit little-endian body length, then the body: a type byte and its fields. A client
// says Hello, gets Welcome (or Refused), then opens channels, sends on them and may ask for every frame's
// trace; `up` passes on what the link brings. Nothing here knows what a channel carries, so a new channel's
// client needs no change on the server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zoz::host {

// Client to up.
struct HostUpHello {
    std::string build;    // the client's build (commit): both ends must speak the same channel formats
    std::string command;  // for up's log: "shell", "input", ...
};
struct HostUpOpen {
    std::uint8_t channel = 0;
    bool exclusive = false;  // no other client may hold this channel exclusively meanwhile
};
struct HostUpSend {
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> data;
};
struct HostUpTraceOn {};
struct HostUpShutdown {};

// Up to the client.
struct HostUpWelcome {
    std::string build;
    std::string port;                 // the chip's port, as text
    std::string control_string;       // the link's
    std::uint16_t chip_channels = 0;  // bit N: the chip has opened channel N
    std::uint32_t pid = 0;            // up's process
};
struct HostUpRefused {
    std::uint8_t exit_code = 0;
    std::string line;  // why, for the user, as zoz-host prints it
};
struct HostUpChannelOpened {
    std::uint8_t channel = 0;
};
struct HostUpHeartbeat {};
struct HostUpFrame {
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> data;
};
struct HostUpFrameTrace {
    bool from_chip = false;
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> data;
};
struct HostUpLinkLost {
    std::uint8_t exit_code = 0;
    std::string line;
};
struct HostUpBye {};

using HostUpMessage = std::variant<HostUpHello, HostUpOpen, HostUpSend, HostUpTraceOn, HostUpShutdown,
                                   HostUpWelcome, HostUpRefused, HostUpChannelOpened, HostUpHeartbeat,
                                   HostUpFrame, HostUpFrameTrace, HostUpLinkLost, HostUpBye>;

// A body longer than this is a broken peer, not a message: the longest real one is a shell paste.
inline constexpr std::size_t kHostUpMessageMax = 1 << 20;

std::vector<std::uint8_t> host_up_encode(const HostUpMessage& message);

// Reassembles messages from a byte stream.
class HostUpReader {
   public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole message; nothing while one is incomplete or after the stream broke.
    std::optional<HostUpMessage> next();
    // Why the stream cannot be read on (an unknown type, a short field, a body too long); empty while fine.
    const std::string& problem() const { return problem_; }

   private:
    std::vector<std::uint8_t> buffer_;
    std::string problem_;
};

}  // namespace zoz::host
