/*
 * Checks the CRC against known check values, against empty input and against a computation split
 * in two parts.
 */
#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Crc32, MatchesTheStandardCheckValuesAndChains) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    const std::uint32_t first = crc32_calc_buffer(0, "12345", 5);
    // Feeding the first part's result back in must give the same value as one pass over all nine
    // digits.
    EXPECT_EQ(crc32_calc_buffer(first, "6789", 4), 0xCBF43926u);
}

}  // namespace
