/*
 * Parses hexadecimal text into bytes in three layers: single digits, then digit pairs, then runs
 * of pairs.
 */
#include "hex.h"

bool hex_char_to_hex_nibble(char c, std::uint8_t* nibble) {
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<std::uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<std::uint8_t>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_chars_to_uint8(char high, char low, std::uint8_t* value) {
    std::uint8_t high_nibble = 0;
    std::uint8_t low_nibble = 0;
    // Both digits are checked before *value is written, so a bad pair leaves the output untouched.
    if (!hex_char_to_hex_nibble(high, &high_nibble) || !hex_char_to_hex_nibble(low, &low_nibble))
        return false;
    *value = static_cast<std::uint8_t>(high_nibble << 4 | low_nibble);
    return true;
}

bool hex_chars_to_bytes(const char* text, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        // Stops at the first bad pair; bytes before that pair have already been written.
        if (!hex_chars_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i])) return false;
    }
    return true;
}
