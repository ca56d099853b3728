/*
 * Writes a classic pcap capture: one global header, then one record per frame. air_pcap_open opens
 * in append mode and writes the header only into an empty file, so each power-on extends the same
 * capture. All values are written in host byte order, and a reader detects that order from how the
 * magic number reads.
 */
#include "air_pcap.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr std::uint16_t kPcapVersionMajor = 2;
constexpr std::uint16_t kPcapVersionMinor = 4;
// Frames are never cut by the writer; each record stores the full frame.
constexpr std::uint32_t kPcapSnapLength = 65535;
constexpr std::uint32_t kPcapLinkTypeEthernet = 1;

// Native byte order, the same as the magic number.
void put32(std::FILE* file, std::uint32_t value) {
    std::fwrite(&value, sizeof value, 1, file);
}

void put16(std::FILE* file, std::uint16_t value) {
    std::fwrite(&value, sizeof value, 1, file);
}

}  // namespace

void air_pcap_write_header(std::FILE* file) {
    // Writes nothing when the file already has content, so reopening at a later power-on adds no
    // second header.
    std::fseek(file, 0, SEEK_END);
    if (std::ftell(file) > 0) return;
    put32(file, kPcapMagic);
    put16(file, kPcapVersionMajor);
    put16(file, kPcapVersionMinor);
    put32(file, 0);  // time zone
    put32(file, 0);  // accuracy
    put32(file, kPcapSnapLength);
    put32(file, kPcapLinkTypeEthernet);
    std::fflush(file);
}

void air_pcap_write_frame(std::FILE* file, SimTime time, const std::vector<std::uint8_t>& frame) {
    // Divides by 1000 to get microseconds: 1,500,000,000 gives 1,500,000 us, written as 1 s and
    // 500,000 us.
    const SimTime us = time / 1000;
    put32(file, static_cast<std::uint32_t>(us / 1000000));
    put32(file, static_cast<std::uint32_t>(us % 1000000));
    // Captured length and original length are both the full frame size.
    put32(file, static_cast<std::uint32_t>(frame.size()));
    put32(file, static_cast<std::uint32_t>(frame.size()));
    std::fwrite(frame.data(), 1, frame.size(), file);
    // A run cut short still leaves a readable file.
    std::fflush(file);
}

std::FILE* air_pcap_open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return nullptr;
    }
    air_pcap_write_header(file);
    return file;
}
