// The intercom's wire unit: one 1024-byte frame addressed to a channel, guarded by a CRC-16.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kIntercomFrameSize = 1024;
constexpr std::size_t kIntercomFrameDataSize = 1019;
// channel_id and data_size, which the checksum covers together with the payload.
constexpr std::size_t kIntercomFrameHeaderSize = 3;

// Exactly as on the wire, little-endian. Bytes after the payload are padding the
// checksum does not cover; the sender leaves whatever the previous frame left there.
struct __attribute__((packed)) IntercomFrame {
    std::uint8_t channel_id;
    std::uint16_t data_size;
    std::uint8_t data[kIntercomFrameDataSize];
    std::uint16_t check;
};

static_assert(sizeof(IntercomFrame) == kIntercomFrameSize, "a frame is exactly 1024 bytes on the wire");

// CRC-16, polynomial 0x0007, MSB first, no reflection, no final XOR; chainable through `crc`
// (0 to start).
std::uint16_t intercom_crc16_calc_buffer(std::uint16_t crc, const void* data, std::size_t size);

// Fills `frame` with at most 1019 bytes of `data` and its checksum; returns the bytes taken.
std::size_t intercom_build_frame(IntercomFrame* frame, std::uint8_t channel_id, const void* data,
                                 std::size_t size);
// The CRC over channel_id, data_size and the first data_size payload bytes.
std::uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
bool intercom_frame_is_valid(const IntercomFrame* frame);
// Writes the whole frame, padding included, raw to the log output.
void intercom_dump_frame(const IntercomFrame* frame);
