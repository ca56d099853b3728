// The SlInfo channel from the host's side, sans-IO: the chip sends its information report once after
// boot, one 259-byte key/value message per property, the last one marked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostInfoChannelId = 9;
inline constexpr std::size_t kHostInfoFrameSize = 259;

class HostInfoCollector {
   public:
    // A message of another size is counted in malformed() and otherwise ignored.
    void feed(std::span<const std::uint8_t> payload);
    bool complete() const { return complete_; }
    std::size_t malformed() const { return malformed_; }
    const std::vector<std::pair<std::string, std::string>>& properties() const { return properties_; }

   private:
    std::vector<std::pair<std::string, std::string>> properties_;
    bool complete_ = false;
    std::size_t malformed_ = 0;
};

// "key   value" lines, the values aligned one column after the longest key.
std::string host_info_format(const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace zoz::host
