/*
 * Checks the header codecs against hand-written bytes. Every supported packet header shape decodes
 * and then re-encodes to the same bytes, and message extensions are skipped. Malformed or
 * unsupported packet headers are refused. Payload headers round-trip, and every truncation of them
 * fails.
 */
#include "matter/matter_message_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MatterMessageHeader, PacketHeadersOfEveryShapeRoundTrip) {
    // 0x04 marks a source node id, and low bits 1 and 2 pick node and group destinations, so 0x06
    // means source plus group. Security flags 0x01 in that case give session type group.
    struct {
        const char* name;
        Bytes bytes;
        bool source;
        MatterDestination destination;
    } const cases[] = {
        {"bare", {0x00, 0x34, 0x12, 0x00, 0x01, 0x02, 0x03, 0x04}, false, MatterDestinationNone},
        {"source",
         {0x04, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8},
         true,
         MatterDestinationNone},
        {"destination node",
         {0x01, 0x01, 0, 0, 9, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1},
         false,
         MatterDestinationNode},
        {"source and group",
         {0x06, 0xFF, 0xFF, 0x01, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCD, 0xAB},
         true,
         MatterDestinationGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MatterPacketHeader header;
        std::size_t size = 0;
        ASSERT_EQ(matter_packet_header_decode(c.bytes, header, size), MatterErrorOk);
        // A size equal to the whole input shows nothing was left over or over-read.
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(header.has_source_node_id, c.source);
        EXPECT_EQ(header.destination, c.destination);
        EXPECT_EQ(header.session_id, c.bytes[1] | c.bytes[2] << 8);
        EXPECT_EQ(header.message_counter, static_cast<std::uint32_t>(c.bytes[4] | c.bytes[5] << 8 |
                                                                     c.bytes[6] << 16 | c.bytes[7] << 24));
        std::uint8_t out[kMatterPacketHeaderMaxSize];
        std::size_t out_size = 0;
        ASSERT_EQ(matter_packet_header_encode(header, out, out_size), MatterErrorOk);
        // The same bytes come back only because encode rebuilds the flags from the fields, and
        // these cases set no other flag bits.
        EXPECT_EQ(Bytes(out, out + out_size), c.bytes);
    }
    // Fields of the decoded examples land where they should.
    MatterPacketHeader header;
    std::size_t size = 0;
    const Bytes group = cases[3].bytes;
    ASSERT_EQ(matter_packet_header_decode(group, header, size), MatterErrorOk);
    // Bytes 1..8 read little-endian give 0x0807060504030201, and CD AB gives 0xABCD.
    EXPECT_EQ(header.source_node_id, 0x0807060504030201u);
    EXPECT_EQ(header.destination_group_id, 0xABCD);
    EXPECT_EQ(header.session_type(), MatterSessionTypeGroup);
}

TEST(MatterMessageHeader, MessageExtensionsAreSkipped) {
    // Security flags 0x20 turn on extensions. Length 3 covers AA BB CC, so the header ends at 13
    // and 0x05 is left as payload.
    const Bytes bytes = {0x00, 1, 0, 0x20, 1, 0, 0, 0, 3, 0, 0xAA, 0xBB, 0xCC, 0x05};
    MatterPacketHeader header;
    std::size_t size = 0;
    ASSERT_EQ(matter_packet_header_decode(bytes, header, size), MatterErrorOk);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(header.extensions_length, 3);
}

TEST(MatterMessageHeader, MalformedPacketHeadersAreRefused) {
    // Each case trips one check: fewer than 8 bytes, version bits 0x10, DSIZ 3, privacy 0x80,
    // session type 2, an optional field cut short, or an extensions length of 0xFFFF with one byte
    // left.
    struct {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"short", {0x00, 0, 0, 0, 1, 0, 0}},
        {"version 1", {0x10, 0, 0, 0, 1, 0, 0, 0}},
        {"reserved DSIZ", {0x03, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"privacy", {0x00, 0, 0, 0x80, 1, 0, 0, 0}},
        {"reserved session type", {0x00, 0, 0, 0x02, 1, 0, 0, 0}},
        {"source cut off", {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}},
        {"destination cut off", {0x01, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}},
        {"group cut off", {0x02, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"extensions past the end", {0x00, 0, 0, 0x20, 1, 0, 0, 0, 0xFF, 0xFF, 1}},
    };
    for (const auto& c : cases) {
        MatterPacketHeader header;
        std::size_t size = 0;
        EXPECT_NE(matter_packet_header_decode(c.bytes, header, size), MatterErrorOk) << c.name;
    }
}

TEST(MatterMessageHeader, PayloadHeadersRoundTripAndRefuseTruncation) {
    // 0x02 in the ack case adds a four-byte ack counter after the protocol id. 0x11 in the vendor
    // case puts vendor id 0xFFF1 before protocol id 5.
    struct {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"initiator reliable", {0x05, 0x20, 0x34, 0x12, 0x00, 0x00}},
        {"ack", {0x02, 0x10, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {"vendor", {0x11, 0x01, 0x01, 0x00, 0xF1, 0xFF, 0x05, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MatterPayloadHeader header;
        std::size_t size = 0;
        ASSERT_EQ(matter_payload_header_decode(c.bytes, header, size), MatterErrorOk);
        EXPECT_EQ(size, c.bytes.size());
        std::uint8_t out[kMatterPayloadHeaderMaxSize];
        std::size_t out_size = 0;
        ASSERT_EQ(matter_payload_header_encode(header, out, out_size), MatterErrorOk);
        EXPECT_EQ(Bytes(out, out + out_size), c.bytes);
        // Every proper prefix must be refused, the empty one included, along with cuts inside the
        // vendor id or the ack counter.
        for (std::size_t cut = 0; cut < c.bytes.size(); cut++) {
            const Bytes truncated(c.bytes.begin(), c.bytes.begin() + static_cast<long>(cut));
            EXPECT_NE(matter_payload_header_decode(truncated, header, size), MatterErrorOk) << cut;
        }
    }
    MatterPayloadHeader header;
    std::size_t size = 0;
    ASSERT_EQ(matter_payload_header_decode(cases[1].bytes, header, size), MatterErrorOk);
    EXPECT_TRUE(header.has_ack());
    EXPECT_EQ(header.ack_counter, 0x12345678u);
    EXPECT_EQ(header.exchange_id, 0x1234);
    ASSERT_EQ(matter_payload_header_decode(cases[2].bytes, header, size), MatterErrorOk);
    EXPECT_EQ(header.vendor_id, 0xFFF1);
    EXPECT_EQ(header.protocol_id, 5);
}

}  // namespace
