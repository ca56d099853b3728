/*
 * Walks a raw advertising payload as a chain of length-type-value structures. It fills a
 * BleAdvertisingReport with the types it knows and records each wrong size or overrun as a text
 * problem instead of failing. ble_advertising_describe then turns a finished report into readable
 * lines in a fixed order: fields, then UUIDs, then name, then problems.
 */
#include "ble_advertising.h"

#include <cstdio>

namespace {

constexpr std::uint8_t kAdFlags = 0x01;
constexpr std::uint8_t kAdIncompleteUuid16 = 0x02;
constexpr std::uint8_t kAdCompleteUuid16 = 0x03;
constexpr std::uint8_t kAdShortName = 0x08;
constexpr std::uint8_t kAdCompleteName = 0x09;
constexpr std::uint8_t kAdAppearance = 0x19;
constexpr std::uint8_t kAdManufacturer = 0xFF;

// Formats value as uppercase hex with a 0x prefix, zero-padded to digits places; e.g. hex(6, 2)
// gives "0x06".
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

BleAdvertisingReport ble_advertising_parse(const std::vector<std::uint8_t>& data) {
    BleAdvertisingReport report;
    std::size_t at = 0;
    while (at < data.size()) {
        // The length byte counts the type byte plus the value, so size is length - 1 and the next
        // structure starts 1 + length bytes on; e.g. length 2 at offset 0 puts the type at 1, one
        // value byte at 2 and the next structure at 3.
        const std::size_t length = data[at];
        if (length == 0) break;  // the rest is padding
        // A length reaching past the data stops parsing but keeps what was read so far; e.g.
        // length 5 at offset 28 of a 31-byte payload needs 34 bytes.
        if (at + 1 + length > data.size()) {
            report.problems.push_back("structure at offset " + std::to_string(at) + " runs past the end");
            break;
        }
        const std::uint8_t type = data[at + 1];
        const std::uint8_t* value = data.data() + at + 2;
        const std::size_t size = length - 1;
        // Little-endian read: value bytes 0x80, 0x08 give 0x0880.
        const auto u16 = [&](std::size_t i) {
            return static_cast<std::uint16_t>(value[i] | (value[i + 1] << 8));
        };
        const auto wrong = [&](const char* what) {
            report.problems.push_back(std::string(what) + " of " + std::to_string(size) +
                                      " bytes at offset " + std::to_string(at));
        };
        switch (type) {
            case kAdFlags:
                if (size == 1)
                    report.flags = value[0];
                else
                    wrong("flags");
                break;
            case kAdAppearance:
                if (size == 2)
                    report.appearance = u16(0);
                else
                    wrong("appearance");
                break;
            case kAdManufacturer:
                if (size >= 2) {
                    report.company_id = u16(0);
                    report.manufacturer_data.assign(value + 2, value + size);
                } else {
                    wrong("manufacturer data");
                }
                break;
            case kAdIncompleteUuid16:
            case kAdCompleteUuid16:
                // An odd length is reported, but the loop still takes every whole pair, so five
                // bytes yield two UUIDs.
                if (size % 2 != 0) wrong("16-bit UUID list");
                for (std::size_t i = 0; i + 1 < size; i += 2) report.service_uuids16.push_back(u16(i));
                break;
            case kAdShortName:
            case kAdCompleteName:
                // A later name structure replaces an earlier one, along with its complete flag.
                report.name = std::string(value, value + size);
                report.name_complete = type == kAdCompleteName;
                break;
            default:
                break;  // phones skip what they do not know
        }
        at += 1 + length;
    }
    return report;
}

std::vector<std::string> ble_advertising_describe(const BleAdvertisingReport& report) {
    std::vector<std::string> lines;
    if (report.flags) lines.push_back("flags " + hex(*report.flags, 2));
    if (report.appearance) lines.push_back("appearance " + hex(*report.appearance, 4));
    if (report.company_id) {
        std::string line = "manufacturer " + hex(*report.company_id, 4);
        // Each payload byte is printed as two hex digits without the 0x prefix, so bytes 0x01,
        // 0xAB read " 01 AB".
        for (auto b : report.manufacturer_data) line += " " + hex(b, 2).substr(2);
        lines.push_back(line);
    }
    for (auto uuid : report.service_uuids16) lines.push_back("service " + hex(uuid, 4));
    if (report.name)
        lines.push_back(std::string(report.name_complete ? "name \"" : "short name \"") + *report.name +
                        "\"");
    for (const auto& problem : report.problems) lines.push_back("malformed: " + problem);
    return lines;
}
