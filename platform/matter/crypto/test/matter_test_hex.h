// Hex strings to bytes, for test vectors.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Pairs hex digits in order and skips any other character, even between the two digits of a pair.
// For example, "0a:1B" gives {0x0a, 0x1b}, and a final unpaired digit is dropped.
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v = nibble(c);
        if (v < 0) continue;  // spaces and separators
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Each character becomes one byte, unchanged, with no terminating zero.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}
