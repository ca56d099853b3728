/*
 * Builds the 524-byte commands of the backup channel and tracks one backup operation at a time
 * from the chip's replies. Each command carries three little-endian words (command, address, data
 * length) followed by up to 512 data bytes, zero-padded to the full size. A request_* call sets
 * operation_ and returns the first command to send. feed checks each reply against that operation,
 * appends read chunks or advances the write offset, and queues progress and done events that
 * poll_event hands out in arrival order. During a write, write_next releases the next chunk only
 * after feed has seen the previous chunk acknowledged.
 */
#include "host_backup.h"

#include <stdexcept>

namespace zoz::host {

namespace {

// Little-endian; the caller must have at least at + 4 bytes, which feed ensures by checking the
// 524-byte length first.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Writes into bytes that already exist, so the vector must be sized beforehand; it never grows it.
void write_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Turns a reply word into text for failure details; words outside the named cases read as "command
// N", so a Write word of 1 gives "command 1".
std::string cmd_name(std::uint32_t cmd) {
    switch (static_cast<HostBackupCmd>(cmd)) {
        case HostBackupCmd::Ask:
            return "acknowledge";
        case HostBackupCmd::Nack:
            return "refused";
        case HostBackupCmd::Error:
            return "unknown command";
        case HostBackupCmd::Read:
            return "read chunk";
        default:
            return "command " + std::to_string(cmd);
    }
}

}  // namespace

std::vector<std::uint8_t> host_backup_command(HostBackupCmd cmd, std::uint32_t address,
                                              std::span<const std::uint8_t> data) {
    // The check lets a short final chunk through but nothing longer than 512 bytes.
    if (data.size() > kHostBackupChunkSize) throw std::invalid_argument("a chunk holds at most 512 bytes");
    // Zero-filled, so the data bytes past data.size() are 0 and every command is 524 bytes
    // whatever it carries.
    std::vector<std::uint8_t> out(kHostBackupEventSize, 0);
    write_u32(out, 0, static_cast<std::uint32_t>(cmd));
    write_u32(out, 4, address);
    write_u32(out, 8, static_cast<std::uint32_t>(data.size()));
    // The data follows the three 4-byte words at offset 12.
    std::copy(data.begin(), data.end(), out.begin() + 12);
    return out;
}

// image_ is cleared so the chunks append from empty. acknowledged_ is reset because the first
// reply to a read must be the acknowledgement, not data.
std::vector<std::uint8_t> HostBackupClient::request_read() {
    operation_ = HostBackupCmd::Read;
    acknowledged_ = false;
    image_.clear();
    return host_backup_command(HostBackupCmd::Read);
}

std::vector<std::uint8_t> HostBackupClient::request_write(std::span<const std::uint8_t> image) {
    if (image.size() != kHostBackupImageSize)
        throw std::invalid_argument("a key-store image is exactly 20480 bytes, this one has " +
                                    std::to_string(image.size()));
    operation_ = HostBackupCmd::Write;
    write_image_.assign(image.begin(), image.end());
    write_offset_ = 0;
    // The first chunk goes out in this call's return value; the next one waits for feed to see an
    // acknowledgement.
    write_due_ = false;
    // The first chunk is bytes 0-511 at address 0.
    return host_backup_command(HostBackupCmd::Write, 0, std::span(write_image_).first(kHostBackupChunkSize));
}

// A wipe is answered by a single reply, which the default case in feed handles.
std::vector<std::uint8_t> HostBackupClient::request_wipe() {
    operation_ = HostBackupCmd::UserDataWipe;
    return host_backup_command(HostBackupCmd::UserDataWipe);
}

// Returns empty unless feed has just set write_due_. Clearing the flag means each acknowledgement
// releases exactly one chunk.
std::vector<std::uint8_t> HostBackupClient::write_next() {
    if (!write_due_) return {};
    write_due_ = false;
    // feed has already advanced write_offset_. After the first acknowledgement the offset is 512,
    // so this sends bytes 512-1023 at address 512. Because 20480 is 40 × 512, every chunk is a
    // full 512 bytes.
    const auto chunk = std::span(write_image_).subspan(write_offset_, kHostBackupChunkSize);
    return host_backup_command(HostBackupCmd::Write, static_cast<std::uint32_t>(write_offset_), chunk);
}

// Dereferences operation_, so it must only run while an operation is in progress, which every
// caller checks first.
void HostBackupClient::finish(bool ok, std::string detail) {
    events_.push_back(HostBackupDone{*operation_, ok, std::move(detail)});
    // With no operation left, busy() is false and feed drops any later replies.
    operation_.reset();
}

void HostBackupClient::feed(std::span<const std::uint8_t> payload) {
    // A reply of the wrong size ends the current operation as a failure. With no operation in
    // progress, any reply is dropped without an event.
    if (payload.size() != kHostBackupEventSize || !operation_) {
        if (operation_) finish(false, "a reply of " + std::to_string(payload.size()) + " bytes, not 524");
        return;
    }
    const std::uint32_t cmd = read_u32(payload, 0);
    // The address word at offset 4 is not looked at; chunks are taken to arrive in address order.
    const std::uint32_t size = read_u32(payload, 8);
    switch (*operation_) {
        case HostBackupCmd::Read:
            if (!acknowledged_) {
                if (cmd != static_cast<std::uint32_t>(HostBackupCmd::Ask))
                    return finish(false, "the chip answered the read with " + cmd_name(cmd));
                acknowledged_ = true;
                return;
            }
            // Every chunk must hold exactly 512 bytes, so a 100-byte chunk fails the read instead
            // of leaving a gap.
            if (cmd != static_cast<std::uint32_t>(HostBackupCmd::Read) || size != kHostBackupChunkSize)
                return finish(false,
                              "a " + cmd_name(cmd) + " of " + std::to_string(size) + " bytes in the read");
            image_.insert(image_.end(), payload.begin() + 12, payload.begin() + 12 + kHostBackupChunkSize);
            events_.push_back(HostBackupProgress{image_.size()});
            // After the 40th chunk the image reaches 20480 bytes and the read succeeds; a reply
            // after that finds no operation.
            if (image_.size() == kHostBackupImageSize) finish(true);
            return;
        case HostBackupCmd::Write:
            if (cmd != static_cast<std::uint32_t>(HostBackupCmd::Ask))
                return finish(false, "the chip answered the write at " + std::to_string(write_offset_) +
                                         " with " + cmd_name(cmd));
            // The acknowledgement is for the chunk at write_offset_, so the progress event counts
            // the bytes the chip has taken.
            write_offset_ += kHostBackupChunkSize;
            events_.push_back(HostBackupProgress{write_offset_});
            // After the 40th acknowledgement the offset equals 20480, and write_due_ stays false,
            // so write_next returns empty.
            if (write_offset_ == write_image_.size()) return finish(true);
            write_due_ = true;
            return;
        // Reached for a wipe: a single acknowledgement ends the operation, and anything else fails
        // it.
        default:
            if (cmd != static_cast<std::uint32_t>(HostBackupCmd::Ask))
                return finish(false, "the chip answered with " + cmd_name(cmd));
            return finish(true);
    }
}

// Events come out first in, first out; each one is copied off the front and then removed.
std::optional<HostBackupEvent> HostBackupClient::poll_event() {
    if (events_.empty()) return std::nullopt;
    HostBackupEvent event = events_.front();
    events_.pop_front();
    return event;
}

}  // namespace zoz::host
