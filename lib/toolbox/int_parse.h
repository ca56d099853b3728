// Reading signed 32-bit integers from text: optional leading white space and one sign,
// base from the prefix ("0x" hexadecimal, "0b" binary, a leading "0" octal, else decimal).
#pragma once

#include <cstdint>

enum IntParseStatus : std::uint8_t {
    IntParseStatusOk = 0,
    IntParseStatusNoNumber = 1,  // no digit of the base where the number should start
    IntParseStatusOverflow = 2,  // outside the signed 32-bit range
};

// Reading stops at the first character that is not a digit of the base; `end` (may be
// null) receives that position. On failure `value` is untouched and `end` is `text`.
IntParseStatus int_parse_int32(const char* text, const char** end, std::int32_t* value);
