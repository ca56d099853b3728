// Hexadecimal digits to bytes, either case.
#pragma once

#include <cstddef>
#include <cstdint>

// False when `c` is not a hexadecimal digit.
bool hex_char_to_hex_nibble(char c, std::uint8_t* nibble);
// Two digits, high nibble first.
bool hex_chars_to_uint8(char high, char low, std::uint8_t* value);
// Reads `count` bytes from 2 * `count` digits; true only when every pair was a byte.
bool hex_chars_to_bytes(const char* text, std::uint8_t* bytes, std::size_t count);
