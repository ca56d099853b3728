/*
 * Table test of hex_chars_to_bytes over good and bad inputs, plus a direct check of single-digit
 * parsing.
 */
#include "hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Hex, DigitsOfEitherCaseMakeBytesAndAnythingElseIsRefused) {
    struct Case {
        const char* text;
        std::size_t count;
        bool ok;
        std::vector<std::uint8_t> bytes;
    };
    // A bad digit in either position of any pair must fail, including a space or a sign; a count
    // of 0 succeeds and reads nothing.
    const std::vector<Case> cases = {
        {"00", 1, true, {0x00}},
        {"fF", 1, true, {0xFF}},
        {"a5B9", 2, true, {0xA5, 0xB9}},
        {"0123456789abcdef", 8, true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"", 0, true, {}},
        {"g0", 1, false, {}},
        {"0g", 1, false, {}},
        {"12 4", 2, false, {}},
        {"1-", 1, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.count);
        EXPECT_EQ(hex_chars_to_bytes(c.text, bytes.data(), c.count), c.ok) << c.text;
        // Output is compared only on success, since a failure can leave earlier bytes written.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    std::uint8_t nibble = 0;
    EXPECT_TRUE(hex_char_to_hex_nibble('C', &nibble));
    EXPECT_EQ(nibble, 12);
    EXPECT_FALSE(hex_char_to_hex_nibble('G', &nibble));
}

}  // namespace
