/*
 * Unit tests for the frame code. They cover CRC check values and chaining, the wire layout of
 * meta-channel frames, splitting a long payload, what the checksum covers and the 1019-byte limit.
 * They also check the exact dump text, captured through a log handler on a test chip.
 */
#include "intercom_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vorn_test_support.h"

namespace {

struct CrcCase {
    std::vector<std::uint8_t> bytes;
    std::uint16_t crc;
};

TEST(IntercomCrc, MatchesKnownCheckValues) {
    // The empty buffer returns the starting value 0 unchanged.
    const CrcCase cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xEF6F},
        {{'a', 'b', 'c'}, 0x28DB},
        {{}, 0x0000},
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(intercom_crc16_calc_buffer(0, c.bytes.data(), c.bytes.size()), c.crc)
            << std::string(c.bytes.begin(), c.bytes.end());
    }
}

TEST(IntercomCrc, ChainsAcrossBuffers) {
    const char* text = "123456789";
    // The CRC of the first four bytes, fed in as the start value for the other five, equals the
    // CRC of all nine.
    std::uint16_t first = intercom_crc16_calc_buffer(0, text, 4);
    EXPECT_EQ(intercom_crc16_calc_buffer(first, text + 4, 5), 0xEF6F);
}

struct MetaCase {
    std::uint8_t type;
    std::uint8_t channel_id;
    std::uint16_t check;
};

TEST(IntercomFrame, MetaFramesCarryKnownChecks) {
    const MetaCase cases[] = {
        {1, 0, 0x2EE5},  // heartbeat
        {0, 4, 0x29F9},  // channel ready for the Cli channel
    };
    for (const MetaCase& c : cases) {
        IntercomFrame frame = {};
        const std::uint8_t payload[] = {c.type, c.channel_id};
        // Frames go to channel 11, the meta channel, with a two-byte payload of type and channel
        // id.
        EXPECT_EQ(intercom_build_frame(&frame, 11, payload, sizeof(payload)), 2u);
        EXPECT_EQ(frame.check, c.check);
        EXPECT_TRUE(intercom_frame_is_valid(&frame));
        // On the wire: channel, size low, size high, payload... check low, check high.
        const auto* wire = reinterpret_cast<const std::uint8_t*>(&frame);
        EXPECT_EQ(wire[0], 11);
        EXPECT_EQ(wire[1], 2);
        EXPECT_EQ(wire[2], 0);
        EXPECT_EQ(wire[3], c.type);
        EXPECT_EQ(wire[4], c.channel_id);
        // The check sits in the last two bytes, at offset 1 + 2 + 1019 = 1022.
        EXPECT_EQ(wire[1022], c.check & 0xFF);
        EXPECT_EQ(wire[1023], c.check >> 8);
    }
}

TEST(IntercomFrame, BuildTakesAtMostOneFramesPayload) {
    std::vector<std::uint8_t> data(1500);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 7);
    IntercomFrame frame = {};
    EXPECT_EQ(intercom_build_frame(&frame, 4, data.data(), data.size()), 1019u);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_EQ(std::memcmp(frame.data, data.data(), 1019), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    // The second call takes the rest: 1500 - 1019 = 481 bytes.
    EXPECT_EQ(intercom_build_frame(&frame, 4, data.data() + 1019, data.size() - 1019), 481u);
    EXPECT_EQ(frame.data_size, 481);
    EXPECT_EQ(std::memcmp(frame.data, data.data() + 1019, 481), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, ValidityCoversHeaderAndPayloadOnly) {
    std::vector<std::uint8_t> data(300, 0x5A);
    IntercomFrame frame = {};
    intercom_build_frame(&frame, 2, data.data(), data.size());
    std::uint16_t check = frame.check;

    // Padding is not covered: any content there leaves the frame valid.
    std::memset(frame.data + 300, 0xEE, sizeof(frame.data) - 300);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(frame.check, check);

    // Every covered bit counts: header, payload.
    for (std::size_t bit : {0u, 8u, 23u, 24u, 24u + 299u * 8u + 7u}) {
        // Bit 0 is in channel_id, bits 8 and 23 are in the two data_size bytes, bit 24 is the
        // first payload bit, and 24 + 299*8 + 7 is the top bit of payload byte 299, the last
        // covered one.
        IntercomFrame corrupt = frame;
        reinterpret_cast<std::uint8_t*>(&corrupt)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(intercom_frame_is_valid(&corrupt)) << "bit " << bit;
    }
}

TEST(IntercomFrame, DataSizeLimitIs1019) {
    std::vector<std::uint8_t> data(1019, 0x11);
    IntercomFrame frame = {};
    intercom_build_frame(&frame, 1, data.data(), data.size());
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    // 1020 is invalid whatever the check holds, including the CRC over 1023 bytes.
    frame.data_size = 1020;
    // A CRC over 3 + 1020 bytes matches, so only the size limit makes the frame invalid.
    frame.check = intercom_crc16_calc_buffer(0, &frame, 3 + 1020);
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
    frame.data_size = 0xFFFF;
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
}

// The dump goes to the log output as raw text; read it back through a log handler.
std::string dump_text;

// Collects every chunk the dump writes to the log output.
void dump_handler(const std::uint8_t* data, std::size_t size, void*) {
    EngineHostScope host;
    dump_text.append(reinterpret_cast<const char*>(data), size);
}

TEST(IntercomFrame, DumpShowsHeaderAllDataBytesAndCheck) {
    IntercomFrame frame = {};
    // The padding is filled before building, so the dump shows it as AB after the two payload
    // bytes.
    std::memset(frame.data, 0xAB, sizeof(frame.data));
    const std::uint8_t payload[] = {0x01, 0xFE};
    intercom_build_frame(&frame, 7, payload, sizeof(payload));

    VornTestChip chip;
    bool done = false;
    // The dump runs on the test chip, and run_until waits for the lambda to set done.
    chip.boot([&] {
        vorn_log_add_handler({dump_handler, nullptr});
        intercom_dump_frame(&frame);
        done = true;
    });
    chip.run_until(done);

    std::string expected = "chan : 7\r\nsize : 2\r\ndata : \r\n01 FE ";
    for (std::size_t i = 2; i < 1019; i++) {
        // Each index divisible by 32 starts a new line, matching the dump's 32 bytes per line.
        if (i % 32 == 0) expected += "\r\n";
        expected += "AB ";
    }
    char check[32];
    std::snprintf(check, sizeof(check), "\r\ncheck: 0x%04X\r\n", frame.check);
    expected += check;
    EXPECT_EQ(dump_text, expected);
}

}  // namespace
