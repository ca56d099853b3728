/*
 * Turns command-line text into channel ids and payload bytes, and frames into monitor lines or
 * JSON objects. Channel names come from intercom_channel_get_name(), so parsing and formatting
 * agree on spelling. Meta frames also get a short note on their meaning. Bad input becomes
 * std::invalid_argument with a message for the user.
 */
#include "zoz_host_args.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace zoz::host {

namespace {

// Compares byte by byte after std::tolower, so "CLI" matches "Cli". Strings of different lengths
// never match.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for any character that is not a hex digit, which is how host_cli_parse_hex detects
// bad input.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Renders as seconds with three decimals, for example 1.5e9 ns gives "1.500".
std::string seconds(std::chrono::nanoseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(t).count());
    return text;
}

// Only a payload of exactly kIntercomMetaFrameSize is decoded. Byte 0 is the meta type, and for
// ChannelReady byte 1 is the channel id. Any other size or type adds nothing.
std::string meta_meaning(std::span<const std::uint8_t> payload) {
    if (payload.size() != kIntercomMetaFrameSize) return "";
    if (payload[0] == IntercomMetaFrameTypeHeartbeat) return "  (heartbeat)";
    if (payload[0] == IntercomMetaFrameTypeChannelReady) {
        return "  (ready " + std::string(intercom_channel_get_name(payload[1])) + ")";
    }
    return "";
}

}  // namespace

std::uint8_t host_cli_parse_channel(std::string_view text) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Text that parses fully as a number is never looked up as a name, so "42" fails even though
    // it is all digits. Text like "3x" falls through to the name search.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        if (number < kIntercomChannelCount) return static_cast<std::uint8_t>(number);
    } else {
        for (std::uint8_t id = 0; id < kIntercomChannelCount; ++id) {
            if (same_ignoring_case(text, intercom_channel_get_name(id))) return id;
        }
    }
    // Reached for an out-of-range number or an unknown name. The message lists every channel name,
    // comma-separated.
    std::string names;
    for (std::uint8_t id = 0; id < kIntercomChannelCount; ++id) {
        names += (id ? ", " : "") + std::string(intercom_channel_get_name(id));
    }
    throw std::invalid_argument("no channel '" + std::string(text) +
                                "': give a number from 0 to 10 or one of " + names);
}

std::vector<std::uint8_t> host_cli_parse_hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        // A separator is only allowed between whole bytes, so "4 8" throws instead of giving 0x48.
        if (c == ' ' || c == ':' || c == '-' || c == '\t') {
            if (high >= 0)
                throw std::invalid_argument("hex bytes need two digits each: '" + std::string(text) + "'");
            continue;
        }
        const int digit = hex_digit(c);
        if (digit < 0) throw std::invalid_argument("'" + std::string(1, c) + "' is not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            // Each pair of digits forms one byte, for example 'd','e' gives 13<<4|14 = 0xde.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("hex bytes need two digits each: '" + std::string(text) + "'");
    // Separators alone, or empty text, give no bytes and are rejected.
    if (bytes.empty()) throw std::invalid_argument("no bytes to send");
    return bytes;
}

std::string host_cli_format_hex(std::span<const std::uint8_t> bytes, std::size_t limit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    const std::size_t shown = std::min(bytes.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    // For example {0xde,0xad,0xbe} with limit 2 gives "de ad ...". With limit 0 and some bytes,
    // the result is " ...".
    if (bytes.size() > shown) text += " ...";
    return text;
}

std::string host_cli_format_frame(std::chrono::nanoseconds since_start, HostLinkDirection direction,
                                  std::uint8_t channel_id, std::span<const std::uint8_t> payload) {
    char head[64];
    // Fixed widths keep the columns aligned: time right-aligned in 10 characters, channel name
    // left-aligned in 12, size in 4. Output is truncated to fit the 64-byte buffer.
    std::snprintf(head, sizeof head, "%10s %s %-12s %4zu  ", seconds(since_start).c_str(),
                  direction == HostLinkDirection::FromChip ? "<-" : "->",
                  std::string(intercom_channel_get_name(channel_id)).c_str(), payload.size());
    std::string line = head + host_cli_format_hex(payload, 16);
    // Meta frames travel on IntercomChannelIdMax, so only that channel gets a meaning appended.
    if (channel_id == IntercomChannelIdMax) line += meta_meaning(payload);
    return line;
}

std::string host_cli_format_frame_json(std::chrono::nanoseconds since_start, HostLinkDirection direction,
                                       std::uint8_t channel_id, std::span<const std::uint8_t> payload) {
    std::string hex = host_cli_format_hex(payload, payload.size());
    // Spaces are stripped so "data" is one unbroken hex string, with no " ..." because the limit
    // is the whole payload. "time" stays an unquoted number.
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    return "{\"time\":" + seconds(since_start) + ",\"direction\":\"" +
           (direction == HostLinkDirection::FromChip ? "from_chip" : "to_chip") + "\",\"channel\":\"" +
           std::string(intercom_channel_get_name(channel_id)) +
           "\",\"channel_id\":" + std::to_string(channel_id) + ",\"size\":" + std::to_string(payload.size()) +
           ",\"data\":\"" + hex + "\"}";
}

}  // namespace zoz::host
