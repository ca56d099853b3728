/*
 * Computes the CRC-32 one byte at a time with a 16-entry table: two lookups per byte, the low
 * nibble first and then the high one.
 */
#include "crc32.h"

namespace {

// Four bits at a time: a 16-entry table keeps the code small.
constexpr std::uint32_t kNibbleTable[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

}  // namespace

std::uint32_t crc32_calc_buffer(std::uint32_t crc, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Inverting on entry and on exit lets a previous result be passed back in, so a chain of calls
    // over split buffers gives the same value as one call.
    crc = ~crc;
    for (std::size_t i = 0; i < size; i++) {
        crc = kNibbleTable[(crc ^ bytes[i]) & 0x0F] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}
