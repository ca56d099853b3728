/*
 * Builds, checks and dumps IntercomFrame values. intercom_build_frame copies at most one frame's
 * payload and stamps the CRC that intercom_frame_is_valid recomputes. The CRC reads the packed
 * struct from its start, so it covers channel_id, data_size and data_size payload bytes.
 */
#include "intercom_frame.h"

#include <cstdio>
#include <cstring>

#include "core/check.h"
#include "core/log.h"

namespace {

constexpr std::size_t kIntercomDumpBytesPerLine = 32;

}  // namespace

std::uint16_t intercom_crc16_calc_buffer(std::uint16_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; i++) {
        // x^16 + x^2 + x + 1: the byte's feedback is x, x·2 and x·4 folded into the low byte.
        std::uint16_t x = static_cast<std::uint16_t>(bytes[i] ^ (crc >> 8));
        // With crc 0 and byte 0x01, x is 1 and crc becomes 1 ^ 2 ^ 4 = 0x0007, the polynomial
        // itself.
        crc = static_cast<std::uint16_t>((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return crc;
}

std::size_t intercom_build_frame(IntercomFrame* frame, std::uint8_t channel_id, const void* data,
                                 std::size_t size) {
    vorn_assert(frame);
    vorn_assert(data || size == 0);
    std::size_t taken = size < kIntercomFrameDataSize ? size : kIntercomFrameDataSize;
    if (taken) std::memcpy(frame->data, data, taken);
    frame->channel_id = channel_id;
    frame->data_size = static_cast<std::uint16_t>(taken);
    // Computed after channel_id and data_size are written, because the checksum covers both.
    frame->check = intercom_frame_get_checksum(frame);
    return taken;
}

std::uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    vorn_assert(frame->data_size <= kIntercomFrameDataSize);
    return intercom_crc16_calc_buffer(0, frame, kIntercomFrameHeaderSize + frame->data_size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // Checked first so the checksum never reads past the 1019-byte data array.
    if (frame->data_size > kIntercomFrameDataSize) return false;
    return frame->check == intercom_frame_get_checksum(frame);
}

void intercom_dump_frame(const IntercomFrame* frame) {
    // Room for 32 "XX " cells after a CRLF, plus the terminator: 99 bytes.
    char text[kIntercomDumpBytesPerLine * 3 + 3];
    int length = std::snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n",
                               frame->channel_id, static_cast<unsigned short>(frame->data_size));
    vorn_log_tx(text, static_cast<std::size_t>(length));

    std::size_t used = 0;
    // Writes all 1019 bytes, padding included, flushing every 32, so the last line holds 27.
    for (std::size_t i = 0; i < kIntercomFrameDataSize; i++) {
        if (i != 0 && i % kIntercomDumpBytesPerLine == 0) {
            vorn_log_tx(text, used);
            used = 0;
            text[used++] = '\r';
            text[used++] = '\n';
        }
        used += static_cast<std::size_t>(
            std::snprintf(text + used, sizeof(text) - used, "%02X ", frame->data[i]));
    }
    vorn_log_tx(text, used);

    length = std::snprintf(text, sizeof(text), "\r\ncheck: 0x%04X\r\n", static_cast<unsigned>(frame->check));
    vorn_log_tx(text, static_cast<std::size_t>(length));
}
