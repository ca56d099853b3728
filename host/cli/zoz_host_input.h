// `zoz-host input`: the chip's Input channel, one 4-byte event per frame, as readable lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zoz::host {

constexpr std::uint8_t kHostInputChannelId = 0;

// "button Ok pressed", "switch Apps", "encoder -3"; anything else is shown in hex.
std::string host_input_format_event(std::span<const std::uint8_t> payload);

}  // namespace zoz::host
