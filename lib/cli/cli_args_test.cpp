/*
 * Table-driven tests for the argument helpers, each run inside a booted test chip so that the
 * string and pipe calls have the runtime they need. Every case builds a fresh string, checks the
 * return value, and then checks the text left in the string, which shows whether the helper
 * consumed the first word, trimmed the rest or left the input alone. The last test routes standard
 * output and input through a pipe, so printed usage text can be read back and Ctrl+C detection can
 * be driven one byte at a time.
 */
#include "cli_args.h"

#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "core/vorn_string.h"
#include "core/vorn_test_support.h"

namespace {

// Boots the chip with body as its first task and drives the chip until done is set, which happens
// only after body returns; logging goes to stderr so failures show in the test output.
void run_on_chip(const std::function<void()>& body) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        cli_test_log_to_stderr();
        body();
        done = true;
    });
    chip.run_until(done);
}

TEST(CliArgs, ReadIntTakesTheFirstWordOrLeavesTheTextAlone) {
    run_on_chip([] {
        struct Case {
            const char* args;
            bool ok;
            std::int32_t value;
            const char* rest;
        };
        // The failing cases keep the input unchanged: a non-numeric first word, an empty string, a
        // leading space (the first word is then empty) and a number above the 32-bit range.
        // "12abc" still yields 12, so only a leading number has to parse, and "\r\n" is trimmed
        // from the rest along with the spaces.
        const std::vector<Case> cases = {
            {"42 word", true, 42, "word"},
            {"0x10", true, 16, ""},
            {"-3   two words \r\n", true, -3, "two words"},
            {"0b11 x", true, 3, "x"},
            {"12abc next", true, 12, "next"},
            {"word 42", false, 0, "word 42"},
            {"", false, 0, ""},
            {" 42", false, 0, " 42"},
            {"99999999999 x", false, 0, "99999999999 x"},
        };
        for (const Case& c : cases) {
            VornString* args = vorn_string_alloc_set_str(c.args);
            // -99 is a sentinel that no case produces, so a failed read that still wrote the value
            // would show up.
            std::int32_t value = -99;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
            EXPECT_EQ(value, c.ok ? c.value : -99) << c.args;
            EXPECT_STREQ(vorn_string_get_cstr(args), c.rest) << c.args;
            vorn_string_free(args);
        }
    });
}

TEST(CliArgs, ReadStringAndFirstWordLength) {
    run_on_chip([] {
        struct Case {
            const char* args;
            std::size_t first_length;
            bool ok;
            const char* word;
            const char* rest;
        };
        // The first word length runs only up to the first space: "tail  \t" gives 4 and its
        // trailing tab is trimmed away, while " lead" gives 0, so the read fails and leaves the
        // text as it was.
        const std::vector<Case> cases = {
            {"alpha beta gamma", 5, true, "alpha", "beta gamma"},
            {"single", 6, true, "single", ""},
            {"tail  \t", 4, true, "tail", ""},
            {"", 0, false, "", ""},
            {" lead", 0, false, "", " lead"},
        };
        for (const Case& c : cases) {
            VornString* args = vorn_string_alloc_set_str(c.args);
            VornString* word = vorn_string_alloc();
            EXPECT_EQ(args_get_first_word_length(args), c.first_length) << c.args;
            EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_STREQ(vorn_string_get_cstr(word), c.word) << c.args;
            EXPECT_STREQ(vorn_string_get_cstr(args), c.rest) << c.args;
            vorn_string_free(word);
            vorn_string_free(args);
        }
    });
}

TEST(CliArgs, ReadHexBytesNeedsExactlyTwoDigitsPerByte) {
    run_on_chip([] {
        struct Case {
            const char* args;
            std::size_t count;
            bool ok;
            std::vector<std::uint8_t> bytes;
        };
        // Only the first word is measured, so "aB0f rest" passes. Three or six digits fail for a
        // count of two, "zz" fails as non-hex, and a count of zero accepts only an empty first
        // word.
        const std::vector<Case> cases = {
            {"aB0f", 2, true, {0xAB, 0x0F}},
            {"aB0f rest", 2, true, {0xAB, 0x0F}},
            {"abc", 2, false, {}},
            {"abcdef", 2, false, {}},
            {"zz00", 2, false, {}},
            {"", 0, true, {}},
            {"ab", 0, false, {}},
        };
        for (const Case& c : cases) {
            VornString* args = vorn_string_alloc_set_str(c.args);
            // Holds exactly count bytes. The contents are compared only in successful cases,
            // because a failure promises nothing about them.
            std::vector<std::uint8_t> bytes(c.count);
            EXPECT_EQ(args_read_hex_bytes(args, bytes.data(), c.count), c.ok) << c.args;
            if (c.ok) {
                EXPECT_EQ(bytes, c.bytes) << c.args;
            }
            EXPECT_STREQ(vorn_string_get_cstr(args), c.args);  // the word stays
            vorn_string_free(args);
        }
    });
}

// Prints through the pipe as a command would, so the output can be read back.
TEST(CliArgs, UsageTextsAndCtrlCDetection) {
    run_on_chip([] {
        PipeSideBundle bundle = pipe_alloc(256, 1);
        // bobs_side becomes this thread's stdio, so printf output lands in alices_side and bytes
        // sent from alices_side are read as stdin.
        pipe_install_as_stdio(bundle.bobs_side);
        cli_print_usage("tool", "<n>", "q");
        // Flushing after each usage call moves the buffered output into the pipe before it is read
        // back.
        vorn_thread_stdout_flush();
        cli_print_usage("tool", "<n>", nullptr);
        vorn_thread_stdout_flush();
        char out[128] = {};
        const std::size_t size = pipe_bytes_available(bundle.alices_side);
        pipe_receive(bundle.alices_side, out, size);
        // With an arg, the illegal-option line ends in CRLF before the usage. Without one, only
        // the usage is printed, and neither usage ends in a line break, so the two run together.
        EXPECT_EQ(std::string(out, size), "tool: illegal option -- q\r\nusage: tool <n>usage: tool <n>");

        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
        pipe_send(bundle.alices_side, "a\x03", 2);
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));  // "a" is consumed
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
        EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 0u);
        // Stdio is detached before the other side is freed. Freeing alices_side breaks the pipe,
        // which the final check reports as true.
        vorn_thread_set_stdout_callback(nullptr, nullptr);
        vorn_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(bundle.alices_side);
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
        pipe_free(bundle.bobs_side);
    });
}

}  // namespace
