/*
 * Parses a signed 32-bit integer: it skips white space, reads one sign, chooses the base from the
 * prefix and accumulates digits with an overflow cap.
 */
#include "int_parse.h"

namespace {

int int_parse_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 64 is not a digit in any base up to 36, so any other character ends the number.
    return 64;
}

bool int_parse_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

IntParseStatus int_parse_int32(const char* text, const char** end, std::int32_t* value) {
    if (end) *end = text;
    const char* cursor = text;
    while (int_parse_is_space(*cursor)) cursor++;

    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        cursor++;
    }

    int base = 10;
    // A prefix only counts when a digit of its base follows it. On its own, "0x" is read as octal
    // 0 and parsing stops at the x.
    if (cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X') && int_parse_digit_value(cursor[2]) < 16) {
        base = 16;
        cursor += 2;
    } else if (cursor[0] == '0' && (cursor[1] == 'b' || cursor[1] == 'B') &&
               int_parse_digit_value(cursor[2]) < 2) {
        base = 2;
        cursor += 2;
    } else if (cursor[0] == '0') {
        base = 8;
    }

    if (int_parse_digit_value(*cursor) >= base) return IntParseStatusNoNumber;

    // Accumulate the magnitude in 64 bits; stop early once it cannot fit any more.
    const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (int_parse_digit_value(*cursor) < base) {
        magnitude = magnitude * static_cast<std::uint64_t>(base) +
                    static_cast<std::uint64_t>(int_parse_digit_value(*cursor));
        if (magnitude > limit) {
            overflow = true;
            // Capping at limit + 1 keeps later digits from wrapping 64 bits, since 0x80000001 × 16
            // + 15 still fits however long the input is.
            magnitude = limit + 1;
        }
        cursor++;
    }
    // After an overflow the digits were still read, but end stays at text and value is untouched.
    if (overflow) return IntParseStatusOverflow;

    *value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                      : static_cast<std::int32_t>(magnitude);
    if (end) *end = cursor;
    return IntParseStatusOk;
}
