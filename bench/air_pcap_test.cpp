// The capture file, read back byte by byte as a pcap reader would.
#include "air_pcap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Flushes first so frames still buffered in the stream are counted, takes the size from a seek to
// the end, then rewinds and reads the whole file back.
std::vector<std::uint8_t> contents(std::FILE* file) {
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
}

// Reads four bytes in this machine's byte order, so these checks hold when the writer uses that
// same order.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

TEST(AirPcap, OneHeaderThenTimedRecords) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    air_pcap_write_header(file);
    air_pcap_write_header(file);  // a second power-on appends
    air_pcap_write_frame(file, sim_ms(2500) + sim_us(7), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x86, 0xDD});
    const std::vector<std::uint8_t> bytes = contents(file);
    // Only one 24-byte file header despite two header calls, then a 16-byte record header and the
    // 14-byte frame.
    ASSERT_EQ(bytes.size(), 24u + 16u + 14u);
    EXPECT_EQ(u32(bytes, 0), 0xA1B2C3D4u);
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[6], 4);
    EXPECT_EQ(u32(bytes, 16), 65535u);
    EXPECT_EQ(u32(bytes, 20), 1u);  // Ethernet
    EXPECT_EQ(u32(bytes, 24), 2u);
    // 2500 ms + 7 µs splits into 2 s at offset 24 and 500007 µs at offset 28.
    EXPECT_EQ(u32(bytes, 28), 500007u);
    EXPECT_EQ(u32(bytes, 32), 14u);
    EXPECT_EQ(u32(bytes, 36), 14u);
    // Byte 12 of the frame, at file offset 52, begins the EtherType.
    EXPECT_EQ(bytes[40 + 12], 0x86);
    std::fclose(file);
}

}  // namespace
