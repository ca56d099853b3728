// Argument parsing and line formatting of zoz-host, kept apart from main() so they can be tested.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_link.h"

namespace zoz::host {

// A service channel by name ("Cli", "wifidata", any case) or number (0 to 10); throws std::invalid_argument.
std::uint8_t host_cli_parse_channel(std::string_view text);

// Hex bytes, optionally separated by blanks, ':' or '-' ("48656c6c6f", "48 65 6c", "de:ad"); throws
// std::invalid_argument on anything else, on an odd digit count or on nothing at all.
std::vector<std::uint8_t> host_cli_parse_hex(std::string_view text);

// Lower-case hex bytes separated by blanks, at most `limit` of them, then "..." when there were more.
std::string host_cli_format_hex(std::span<const std::uint8_t> bytes, std::size_t limit);

// One frame as a monitor line: seconds since the start, direction ("<-" from the chip, "->" to it), channel
// name, payload size and its first bytes; meta frames also say what they mean.
std::string host_cli_format_frame(std::chrono::nanoseconds since_start, HostLinkDirection direction,
                                  std::uint8_t channel_id, std::span<const std::uint8_t> payload);

// The same frame as one JSON object, with the whole payload in hex.
std::string host_cli_format_frame_json(std::chrono::nanoseconds since_start, HostLinkDirection direction,
                                       std::uint8_t channel_id, std::span<const std::uint8_t> payload);

}  // namespace zoz::host
