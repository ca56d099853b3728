#include "host_info.h"

#include <algorithm>
#include <cstring>

namespace zoz::host {

namespace {

constexpr std::size_t kTextField = 129;

// The field up to its NUL, or all of it when the chip sent none.
std::string text_field(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), 0);
    return std::string(field.begin(), end);
}

}  // namespace

void HostInfoCollector::feed(std::span<const std::uint8_t> payload) {
    if (payload.size() != kHostInfoFrameSize) {
        malformed_++;
        return;
    }
    if (complete_) {  // a new report (the chip restarted) replaces the old one
        properties_.clear();
        complete_ = false;
    }
    properties_.emplace_back(text_field(payload.subspan(0, kTextField)),
                             text_field(payload.subspan(kTextField, kTextField)));
    complete_ = payload[2 * kTextField] != 0;
}

std::string host_info_format(const std::vector<std::pair<std::string, std::string>>& properties) {
    std::size_t width = 0;
    for (const auto& [key, value] : properties) width = std::max(width, key.size());
    std::string out;
    for (const auto& [key, value] : properties)
        out += key + std::string(width - key.size() + 2, ' ') + value + "\n";
    return out;
}

}  // namespace zoz::host
