/*
 * Implements the frame helpers: channel names, a table-free CRC-16, building a frame with zeroed
 * padding and a little-endian check, and validating a received frame.
 */
#include "host_frame.h"

#include <algorithm>
#include <cassert>

namespace zoz::host {

namespace {

constexpr std::array<std::string_view, kIntercomChannelCount> kChannelNames = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug",
};

}  // namespace

std::string_view intercom_channel_get_name(std::uint8_t channel_id) {
    // Ids 0–10 index kChannelNames directly, so its order must follow IntercomChannelId.
    if (channel_id < kIntercomChannelCount) return kChannelNames[channel_id];
    if (channel_id == IntercomChannelIdMax) return "Meta";
    return "?";
}

std::uint16_t intercom_crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    // With a polynomial of degree 2 below x^16, the table entry for a byte x is just x * (x^2 + x + 1).
    for (std::uint8_t b : bytes) {
        const unsigned x = b ^ (crc >> 8);
        // Shifting crc left by 8 drops its high byte, which already went into x; e.g. one byte
        // 0x01 from crc 0 gives 1 ^ 2 ^ 4 = 0x0007.
        crc = static_cast<std::uint16_t>((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return crc;
}

std::size_t intercom_build_frame(IntercomFrame& frame, std::uint8_t channel_id,
                                 std::span<const std::uint8_t> data) {
    // Longer data is cut; the caller sends the rest starting at the returned count.
    const std::size_t taken = std::min(data.size(), kIntercomFrameMaxData);
    frame.bytes[0] = channel_id;
    frame.bytes[1] = static_cast<std::uint8_t>(taken);
    frame.bytes[2] = static_cast<std::uint8_t>(taken >> 8);
    std::copy_n(data.begin(), taken, frame.bytes.begin() + kIntercomFrameHeaderSize);
    // Padding is not covered by the check; zero it so a dumped frame shows only what was sent.
    std::fill(frame.bytes.begin() + kIntercomFrameHeaderSize + taken,
              frame.bytes.begin() + kIntercomFrameCheckOffset, 0);
    // Computed only after the channel and size bytes are written, since the check covers them.
    const std::uint16_t check = intercom_frame_get_checksum(frame);
    frame.bytes[kIntercomFrameCheckOffset] = static_cast<std::uint8_t>(check);
    frame.bytes[kIntercomFrameCheckOffset + 1] = static_cast<std::uint8_t>(check >> 8);
    return taken;
}

std::uint16_t intercom_frame_get_checksum(const IntercomFrame& frame) {
    assert(frame.data_size() <= kIntercomFrameMaxData);
    return intercom_crc16(std::span(frame.bytes).first(kIntercomFrameHeaderSize + frame.data_size()));
}

bool intercom_frame_is_valid(const IntercomFrame& frame) {
    // Testing the size first keeps the checksum's precondition, and its span stays within the 1024
    // bytes.
    if (frame.data_size() > kIntercomFrameMaxData) return false;
    return frame.check() == intercom_frame_get_checksum(frame);
}

}  // namespace zoz::host
