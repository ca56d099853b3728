// The CryptoBackup channel from the host's side, sans-IO: 524-byte commands out, 524-byte replies in.
// A read is an acknowledgement and then 40 chunks of 512 bytes in address order; a write or a wipe is
// answered with one acknowledgement (or a refusal).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostBackupChannelId = 6;
inline constexpr std::size_t kHostBackupEventSize = 524;
inline constexpr std::size_t kHostBackupChunkSize = 512;
// The whole key-store area, 0x0000-0x4FFF.
inline constexpr std::size_t kHostBackupImageSize = 0x5000;

enum class HostBackupCmd : std::uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFF,
};

std::vector<std::uint8_t> host_backup_command(HostBackupCmd cmd, std::uint32_t address = 0,
                                              std::span<const std::uint8_t> data = {});

// What one operation came to.
struct HostBackupDone {
    HostBackupCmd operation;
    bool ok;
    std::string detail;  // why not
};
// A chunk of a read arrived: bytes so far of the whole image.
struct HostBackupProgress {
    std::size_t bytes;
};
using HostBackupEvent = std::variant<HostBackupDone, HostBackupProgress>;

// One operation at a time; the chip serves commands in order.
class HostBackupClient {
   public:
    std::vector<std::uint8_t> request_read();
    // The chunks to send one after the other, each answered before the next goes (write_next).
    // Throws std::invalid_argument unless the image is exactly 20480 bytes.
    std::vector<std::uint8_t> request_write(std::span<const std::uint8_t> image);
    std::vector<std::uint8_t> request_wipe();

    void feed(std::span<const std::uint8_t> payload);
    std::optional<HostBackupEvent> poll_event();
    // During a write: the next chunk to send after an acknowledgement, empty when none is due.
    std::vector<std::uint8_t> write_next();

    bool busy() const { return operation_.has_value(); }
    // The image of the last complete read.
    const std::vector<std::uint8_t>& image() const { return image_; }

   private:
    void finish(bool ok, std::string detail = {});

    std::optional<HostBackupCmd> operation_;
    bool acknowledged_ = false;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> write_image_;
    std::size_t write_offset_ = 0;  // of the chunk in flight
    bool write_due_ = false;
    std::deque<HostBackupEvent> events_;
};

}  // namespace zoz::host
