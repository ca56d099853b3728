// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR all
// ones; the same as zlib's), chainable.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (start with 0) over `size` bytes of `buffer`.
std::uint32_t crc32_calc_buffer(std::uint32_t crc, const void* buffer, std::size_t size);
