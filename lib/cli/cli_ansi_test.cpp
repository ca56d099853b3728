/*
 * Checks the ANSI decoder against a table of byte strings and the keys they should produce. Each
 * case runs on a fresh parser, with an optional time-out after its bytes, and is followed by
 * decoding q to confirm the parser takes plain input again. A second test maps each arrow, Home
 * and End letter, plus a few letters that must stay unrecognized.
 */
#include "cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A comparable copy of CliKeyCombo, so expected and decoded keys can be compared as whole vectors.
struct Decoded {
    std::uint8_t modifiers;
    std::uint8_t key;
    bool operator==(const Decoded& other) const { return modifiers == other.modifiers && key == other.key; }
};

// Lets gtest print a mismatch as numbers rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Decoded& d) {
    return out << "{mod " << int(d.modifiers) << ", key " << int(d.key) << "}";
}

// Feeds the bytes, then a time-out when `silence` is set; collects every finished key.
std::vector<Decoded> decode(CliAnsiParser* parser, const std::string& bytes, bool silence) {
    std::vector<Decoded> keys;
    for (char byte : bytes) {
        const CliAnsiParserResult result = cli_ansi_parser_feed(parser, byte);
        // A key is collected only when a byte finishes one; bytes inside a sequence add nothing.
        if (result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    if (silence) {
        const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(parser);
        if (result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    return keys;
}

TEST(CliAnsi, ByteSequencesDecodeToKeyCombos) {
    struct Case {
        std::string bytes;
        bool silence;
        std::vector<Decoded> keys;
    };
    // The modifier digit loses bit 0: 5 gives Ctrl (4), 3 gives Alt (2) and 9 gives Meta (8).
    const std::vector<Case> cases = {
        {"a", false, {{CliModKeyNo, 'a'}}},
        {"\r\x7f\t\x03", false, {{0, CliKeyCR}, {0, CliKeyDEL}, {0, CliKeyTab}, {0, CliKeyETX}}},
        {"\x1b[A", false, {{CliModKeyNo, CliKeyUp}}},
        {"\x1b[B\x1b[C\x1b[D", false, {{0, CliKeyDown}, {0, CliKeyRight}, {0, CliKeyLeft}}},
        {"\x1b[H\x1b[F", false, {{0, CliKeyHome}, {0, CliKeyEnd}}},
        {"\x1b[1;5D", false, {{CliModKeyCtrl, CliKeyLeft}}},
        {"\x1b[1;5C", false, {{CliModKeyCtrl, CliKeyRight}}},
        {"\x1b[1;3A", false, {{CliModKeyAlt, CliKeyUp}}},
        {"\x1b[1;9B", false, {{CliModKeyMeta, CliKeyDown}}},
        {"\x1b[1;2H", false, {{CliModKeyAlt, CliKeyHome}}},  // an even parameter keeps its value
        {"\x1b[Z", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        {"\x1b[1x", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        {"\x1b[1;5Q", false, {{CliModKeyCtrl, CliKeyUnrecognized}}},
        {"\x1bx", false, {{CliModKeyAlt, 'x'}}},
        {"\x1b\x1b", false, {{CliModKeyNo, CliKeyEsc}}},
        {"\x1b", true, {{CliModKeyNo, CliKeyEsc}}},
        {"\x1b[", true, {}},  // an unfinished sequence is dropped
        {"\x1b[1;", true, {}},
        {"", true, {}},
        {"\x1b[1;5", true, {}},
    };
    for (const Case& c : cases) {
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        // PrintToString shows the escape bytes readably when a case fails.
        EXPECT_EQ(decode(parser, c.bytes, c.silence), c.keys) << testing::PrintToString(c.bytes);
        // Whatever came before, the parser is back at the start.
        EXPECT_EQ(decode(parser, "q", false), (std::vector<Decoded>{{CliModKeyNo, 'q'}}));
        cli_ansi_parser_free(parser);
    }
}

TEST(CliAnsi, MnemonicLetters) {
    // E, Z and lower-case a must stay unrecognized.
    const std::string letters = "ABCDFHEZa";
    const std::vector<CliKey> keys = {CliKeyUp,           CliKeyDown,         CliKeyRight,
                                      CliKeyLeft,         CliKeyEnd,          CliKeyHome,
                                      CliKeyUnrecognized, CliKeyUnrecognized, CliKeyUnrecognized};
    for (std::size_t i = 0; i < letters.size(); i++)
        EXPECT_EQ(cli_ansi_key_from_mnemonic(letters[i]), keys[i]);
}

}  // namespace
