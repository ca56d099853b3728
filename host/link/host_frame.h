// Wire format of the intercom as the host microcontroller sees it: 1024-byte frames, the CRC-16 that guards
// them, the channel numbering and the meta frames on channel 11. Written for the host on its own; the chip's
// firmware is not shared with this side, the two meet only on the wire.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zoz::host {

inline constexpr std::size_t kIntercomFrameSize = 1024;
inline constexpr std::size_t kIntercomFrameMaxData = 1019;
inline constexpr std::size_t kIntercomFrameHeaderSize = 3;  // channel_id, data_size
inline constexpr std::size_t kIntercomFrameCheckOffset = kIntercomFrameSize - 2;

enum IntercomChannelId : std::uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11,  // the meta channel
};

inline constexpr std::size_t kIntercomChannelCount = IntercomChannelIdMax;

enum IntercomMetaFrameType : std::uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
};

inline constexpr std::size_t kIntercomMetaFrameSize = 2;  // type, channel_id

// Log name of a service channel ("Cli", "WifiData", ...); "Meta" for channel 11, "?" beyond.
std::string_view intercom_channel_get_name(std::uint8_t channel_id);

// CRC-16, polynomial 0x0007, initial value 0, MSB first, no reflection, no final XOR.
std::uint16_t intercom_crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// One frame exactly as it travels on the wire; fields little-endian.
class IntercomFrame {
   public:
    std::array<std::uint8_t, kIntercomFrameSize> bytes{};

    std::uint8_t channel_id() const { return bytes[0]; }
    std::uint16_t data_size() const { return static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8); }
    std::uint16_t check() const {
        return static_cast<std::uint16_t>(bytes[kIntercomFrameCheckOffset] |
                                          bytes[kIntercomFrameCheckOffset + 1] << 8);
    }
    // The payload as `data_size` says; only meaningful for a valid frame.
    std::span<const std::uint8_t> payload() const {
        return std::span(bytes).subspan(kIntercomFrameHeaderSize,
                                        std::min<std::size_t>(data_size(), kIntercomFrameMaxData));
    }
};

// Fills `frame` with at most 1019 bytes of `data` for `channel_id` and its check; returns the bytes taken.
std::size_t intercom_build_frame(IntercomFrame& frame, std::uint8_t channel_id,
                                 std::span<const std::uint8_t> data);

// CRC over channel_id, data_size and the payload. data_size must be at most 1019.
std::uint16_t intercom_frame_get_checksum(const IntercomFrame& frame);

// A data_size above 1019 is invalid without looking further; otherwise the stored check must match.
bool intercom_frame_is_valid(const IntercomFrame& frame);

}  // namespace zoz::host
