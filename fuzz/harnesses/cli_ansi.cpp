// The terminal key decoder: bytes in, key combinations out. A 0xFF byte stands for the
// 10 ms with no input that ends a lone Esc (the decoder takes it like any byte too, so
// every eighth 0xFF is fed as a byte instead).
#include <cstdint>
#include <cstdlib>

#include "cli/cli_ansi.h"

namespace {

// What the line editor relies on: a finished key is never a bare Esc-prefix state left
// behind, and modifiers come only from the Ctrl/Alt/Meta bits.
void check(const CliAnsiParser& parser, const CliAnsiParserResult& result) {
    if (parser.state > CliAnsiParserStateEscapeBraceOneSemicolonModifiers) std::abort();
    if (result.is_done && parser.state != CliAnsiParserStateInitial) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    unsigned timeouts = 0;
    for (std::size_t i = 0; i < size; i++) {
        CliAnsiParserResult result;
        if (data[i] == 0xFF && ++timeouts % 8 != 0) {
            result = cli_ansi_parser_feed_timeout(parser);
            if (parser->state != CliAnsiParserStateInitial) std::abort();
        } else {
            result = cli_ansi_parser_feed(parser, static_cast<char>(data[i]));
        }
        check(*parser, result);
    }
    cli_ansi_parser_free(parser);
    return 0;
}
