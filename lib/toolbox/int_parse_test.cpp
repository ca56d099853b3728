/*
 * Table test of int_parse_int32 covering signs, each base prefix, where reading stops, the int32
 * limits and the failure cases.
 */
#include "int_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IntParse, ReadsSignsPrefixesAndStopsAtTheFirstForeignCharacter) {
    struct Case {
        const char* text;
        IntParseStatus status;
        std::int32_t value;
        std::size_t consumed;
    };
    // The negative limit is one larger than the positive one, so "-2147483648" and "-0x80000000"
    // fit while "2147483648" overflows. "--1" fails because after one sign the second '-' is not a
    // digit.
    const std::vector<Case> cases = {
        {"42", IntParseStatusOk, 42, 2},
        {"  -17 rest", IntParseStatusOk, -17, 5},
        {"+8", IntParseStatusOk, 8, 2},
        {"0x1F", IntParseStatusOk, 31, 4},
        {"0XfF", IntParseStatusOk, 255, 4},
        {"0b101", IntParseStatusOk, 5, 5},
        {"0B11", IntParseStatusOk, 3, 4},
        {"017", IntParseStatusOk, 15, 3},
        {"019", IntParseStatusOk, 1, 2},  // 9 is no octal digit
        {"0", IntParseStatusOk, 0, 1},
        {"0x", IntParseStatusOk, 0, 1},  // no hexadecimal digit follows: just the zero
        {"12abc", IntParseStatusOk, 12, 2},
        {"2147483647", IntParseStatusOk, 2147483647, 10},
        {"-2147483648", IntParseStatusOk, INT32_MIN, 11},
        {"-0x80000000", IntParseStatusOk, INT32_MIN, 11},
        {"2147483648", IntParseStatusOverflow, 0, 0},
        {"-2147483649", IntParseStatusOverflow, 0, 0},
        {"0x100000000", IntParseStatusOverflow, 0, 0},
        {"99999999999999999999", IntParseStatusOverflow, 0, 0},
        {"", IntParseStatusNoNumber, 0, 0},
        {"x1", IntParseStatusNoNumber, 0, 0},
        {"- 1", IntParseStatusNoNumber, 0, 0},
        {"--1", IntParseStatusNoNumber, 0, 0},
    };
    for (const Case& c : cases) {
        // The sentinels show what a failure leaves behind: 1234 must survive, and end must be
        // reset to the start of the text, so consumed is 0.
        std::int32_t value = 1234;
        const char* end = nullptr;
        EXPECT_EQ(int_parse_int32(c.text, &end, &value), c.status) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << c.text;
        EXPECT_EQ(value, c.status == IntParseStatusOk ? c.value : 1234) << c.text;
    }
}

}  // namespace
