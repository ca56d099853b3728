/*
 * Reads space-separated words off the front of a VornString argument line. Each reader checks the
 * first word, copies or parses it, then removes it and trims whitespace, so the next call sees the
 * next word. It also prints usage lines and checks a pipe for a broken state or a pending Ctrl+C
 * (ETX) byte.
 */
#include "cli_args.h"

#include <cstdio>

#include "cli_ansi.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/vorn_string.h"
#include "toolbox/hex.h"
#include "toolbox/int_parse.h"

namespace {

constexpr const char* kArgsWhiteSpace = " \n\r\t";

void args_drop_first_word(VornString* args) {
    vorn_string_right(args, args_get_first_word_length(args));
    vorn_string_trim(args, kArgsWhiteSpace);
}

}  // namespace

// Only a space ends a word, so a tab inside the line stays part of the first word; with no space
// the whole string is one word, and an empty string gives 0.
std::size_t args_get_first_word_length(VornString* args) {
    const std::size_t space = vorn_string_search_char(args, ' ', 0);
    return space == VORN_STRING_FAILURE ? vorn_string_size(args) : space;
}

// On failure neither args nor value changes.
bool args_read_int_and_trim(VornString* args, std::int32_t* value) {
    if (args_get_first_word_length(args) == 0) return false;
    std::int32_t parsed = 0;
    if (int_parse_int32(vorn_string_get_cstr(args), nullptr, &parsed) != IntParseStatusOk) return false;
    *value = parsed;
    args_drop_first_word(args);
    return true;
}

bool args_read_string_and_trim(VornString* args, VornString* word) {
    const std::size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    vorn_string_set_n(word, args, 0, length);
    args_drop_first_word(args);
    return true;
}

bool args_read_hex_bytes(VornString* args, std::uint8_t* bytes, std::size_t count) {
    // The first word must be exactly two hex characters per byte, e.g. 8 characters for count 4;
    // unlike the other readers, this one leaves args as it was.
    if (args_get_first_word_length(args) != 2 * count) return false;
    if (count == 0) return true;
    return hex_chars_to_bytes(vorn_string_get_cstr(args), bytes, count);
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vorn_check(cmd != nullptr);
    vorn_check(usage != nullptr);
    if (arg) {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        printf("usage: %s %s", cmd, usage);
    }
}

// Takes one byte from the pipe when any is waiting and discards it if it is not ETX; returns false
// when nothing is waiting.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if (pipe_state(pipe) == PipeStateBroken) return true;
    if (pipe_bytes_available(pipe) == 0) return false;
    char byte = 0;
    if (pipe_receive(pipe, &byte, 1) != 1) return pipe_state(pipe) == PipeStateBroken;
    return byte == CliKeyETX;
}
