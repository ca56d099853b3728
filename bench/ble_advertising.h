// What a phone makes of an advertising payload: the AD structures it knows (flags,
// appearance, manufacturer data, 16-bit service UUIDs, local name), and what is wrong
// with the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BleAdvertisingReport {
    std::optional<std::uint8_t> flags;
    std::optional<std::uint16_t> appearance;
    std::optional<std::uint16_t> company_id;      // of the manufacturer data
    std::vector<std::uint8_t> manufacturer_data;  // after the company identifier
    std::vector<std::uint16_t> service_uuids16;
    std::optional<std::string> name;
    bool name_complete = false;
    // Problems a phone tolerates but reports: a structure running past the end, a wrong length.
    std::vector<std::string> problems;
};

BleAdvertisingReport ble_advertising_parse(const std::vector<std::uint8_t>& data);
// The report as lines: "flags 0x06", "appearance 0x0880", ...
std::vector<std::string> ble_advertising_describe(const BleAdvertisingReport& report);
