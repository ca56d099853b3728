// Helpers that commands use to take their argument text apart and to notice Ctrl+C.
#pragma once

#include <cstddef>
#include <cstdint>

struct PipeSide;
struct VornString;

// Index of the first space, or the whole length when there is none.
std::size_t args_get_first_word_length(VornString* args);
// On success the first word is removed and white space trimmed from what is left; on
// failure `args` is untouched.
bool args_read_int_and_trim(VornString* args, std::int32_t* value);
bool args_read_string_and_trim(VornString* args, VornString* word);
// The first word must be exactly 2 * `count` hexadecimal digits; it stays in `args`.
bool args_read_hex_bytes(VornString* args, std::uint8_t* bytes, std::size_t count);

void cli_print_usage(const char* cmd, const char* usage, const char* arg);
// True when the pipe is broken or the next waiting input byte is Ctrl+C. Any other byte
// it reads is consumed.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
