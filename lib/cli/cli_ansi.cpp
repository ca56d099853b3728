/*
 * Decodes terminal input one byte at a time into a key plus modifier bits. Any byte other than Esc
 * is a finished key at once. Esc begins a sequence that ends as Alt plus the next byte, as an
 * arrow, Home or End after "Esc [", or as those keys with modifiers after "Esc [ 1 ;". While a
 * sequence is open each feed returns not done, and the caller must call
 * cli_ansi_parser_feed_timeout when input pauses so that a lone Esc still comes out. Every
 * finished or abandoned sequence puts the state back at Initial.
 */
#include "cli_ansi.h"

#include <cstdlib>

namespace {

CliAnsiParserResult cli_ansi_done(std::uint8_t modifiers, std::uint8_t key) {
    return CliAnsiParserResult{true, CliKeyCombo{modifiers, key}};
}

// is_done is false, so the key carried here is never meant to be used.
constexpr CliAnsiParserResult kCliAnsiNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    CliAnsiParser* parser = static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
    parser->state = CliAnsiParserStateInitial;
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    free(parser);
}

// Only A, B, C, D, F and H name keys; any other letter, lower case included, is unrecognized.
CliKey cli_ansi_key_from_mnemonic(char letter) {
    switch (letter) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    const std::uint8_t value = static_cast<std::uint8_t>(byte);
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (value == CliKeyEsc) {
                parser->state = CliAnsiParserStateEscape;
                return kCliAnsiNotDone;
            }
            // Control bytes such as CR and ETX come out as themselves with no modifier.
            return cli_ansi_done(CliModKeyNo, value);

        case CliAnsiParserStateEscape:
            // Two Esc bytes give one Esc key and consume both.
            if (value == CliKeyEsc) {
                parser->state = CliAnsiParserStateInitial;
                return cli_ansi_done(CliModKeyNo, CliKeyEsc);
            }
            if (byte == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return kCliAnsiNotDone;
            }
            parser->state = CliAnsiParserStateInitial;
            // Esc followed by any other byte is Alt with that byte, so Esc x is Alt+x.
            return cli_ansi_done(CliModKeyAlt, value);

        case CliAnsiParserStateEscapeBrace:
            if (byte == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return kCliAnsiNotDone;
            }
            parser->state = CliAnsiParserStateInitial;
            // Esc [ A gives Up; an unknown final byte such as Z still finishes the sequence, as
            // unrecognized.
            return cli_ansi_done(CliModKeyNo, cli_ansi_key_from_mnemonic(byte));

        case CliAnsiParserStateEscapeBraceOne:
            if (byte == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return kCliAnsiNotDone;
            }
            parser->state = CliAnsiParserStateInitial;
            // Esc [ 1 followed by anything but ; is abandoned as unrecognized.
            return cli_ansi_done(CliModKeyNo, CliKeyUnrecognized);

        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // The terminal's parameter is 1 + the modifier bits; bit 0 is the "1 +".
            parser->modifiers = static_cast<std::uint8_t>((value - '0') & ~1u);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return kCliAnsiNotDone;

        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            parser->state = CliAnsiParserStateInitial;
            // The modifiers are kept even when the letter is unknown, so Esc [ 1 ; 5 Q is Ctrl
            // with an unrecognized key.
            return cli_ansi_done(parser->modifiers, cli_ansi_key_from_mnemonic(byte));
    }
    // Reached only for a state outside the enum; the parser restarts and drops the byte.
    parser->state = CliAnsiParserStateInitial;
    return kCliAnsiNotDone;
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    // Any unfinished sequence other than a lone Esc, such as Esc [ 1 ;, is discarded.
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    if (lone_escape) return cli_ansi_done(CliModKeyNo, CliKeyEsc);
    return kCliAnsiNotDone;
}
