/*
 * Tests HostTlsClient's fixed-size frames: field offsets in requests, the 800-byte message limit,
 * matching answers to requests by id in any order, refusing frames that do not fit, and parsing
 * key names.
 */
#include "host_tls.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

// Builds an answer frame. It holds type, status and a little-endian 16-bit id, then `bytes` from
// offset 4, then their length as a little-endian 32-bit value at `length_at`. Every other byte is
// 0xEE, so unused bytes are not zero.
std::vector<std::uint8_t> answer(std::uint8_t type, std::uint8_t status, std::uint16_t id,
                                 std::vector<std::uint8_t> bytes, std::size_t length_at) {
    std::vector<std::uint8_t> out(kHostTlsResponseSize, 0xEE);
    out[0] = type;
    out[1] = status;
    out[2] = static_cast<std::uint8_t>(id);
    out[3] = static_cast<std::uint8_t>(id >> 8);
    std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; i++) out[length_at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

// Ids start at 1 and follow the order of requests. The sign request carries the message from
// offset 8 and its length, 3, at offset 808, just past an 800-byte message field.
TEST(HostTls, RequestsCarryTypeIdKeyAndMessageAtTheirOffsets) {
    HostTlsClient client;
    const std::vector<std::uint8_t> message{1, 2, 3};
    const auto cert = client.request_certificate(HostTlsKey::Device);
    const auto sign = client.request_sign(HostTlsKey::Intermediate, message);
    ASSERT_EQ(sign.size(), kHostTlsRequestSize);
    EXPECT_EQ(cert[0], 0);
    EXPECT_EQ(cert[2] | cert[3] << 8, 1);
    EXPECT_EQ(cert[4], 1);
    EXPECT_EQ(sign[0], 1);
    EXPECT_EQ(sign[2] | sign[3] << 8, 2);
    EXPECT_EQ(sign[4], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(sign.begin() + 8, sign.begin() + 11), message);
    EXPECT_EQ(sign[808], 3);
    EXPECT_EQ(client.pending(), 2u);
}

TEST(HostTls, AMessageOver800BytesIsRefusedBeforeSending) {
    HostTlsClient client;
    EXPECT_THROW(client.request_sign(HostTlsKey::Device, std::vector<std::uint8_t>(801)),
                 std::invalid_argument);
    EXPECT_EQ(client.pending(), 0u);
}

TEST(HostTls, AnswersAreMatchedByIdInAnyOrder) {
    HostTlsClient client;
    client.request_certificate(HostTlsKey::Device);
    client.request_sign(HostTlsKey::Device, std::vector<std::uint8_t>{9});
    // The answers arrive in reverse order. The length field sits at 84 for a signature and at 804
    // for a certificate, after an 80-byte and an 800-byte field.
    client.feed(answer(1, 0, 2, {0x30, 0x44}, 84));
    client.feed(answer(0, 2, 1, {}, 804));
    const auto first = std::get<HostTlsAnswer>(*client.poll_event());
    EXPECT_EQ(first.type, HostTlsRequestType::SignMessage);
    EXPECT_EQ(first.bytes, (std::vector<std::uint8_t>{0x30, 0x44}));
    const auto second = std::get<HostTlsAnswer>(*client.poll_event());
    EXPECT_EQ(second.id, 1);
    EXPECT_EQ(host_tls_status_name(second.status), "internal error");
    EXPECT_TRUE(second.bytes.empty());
    EXPECT_EQ(client.pending(), 0u);
}

TEST(HostTls, UnaskedOversizedAndShortAnswersAreMalformed) {
    HostTlsClient client;
    client.request_sign(HostTlsKey::Device, std::vector<std::uint8_t>{9});
    client.feed(answer(1, 0, 7, {1}, 84));                            // nobody asked for id 7
    client.feed(std::vector<std::uint8_t>(100));                      // wrong size
    // 81 bytes overflow the 80-byte signature field, so the frame is malformed even though id 1 is
    // pending.
    client.feed(answer(1, 0, 1, std::vector<std::uint8_t>(81), 84));  // length beyond the field
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::holds_alternative<HostTlsMalformed>(*client.poll_event()));
    EXPECT_FALSE(client.poll_event());
}

TEST(HostTls, KeyNames) {
    EXPECT_EQ(host_tls_parse_key("device"), HostTlsKey::Device);
    EXPECT_EQ(host_tls_parse_key("0"), HostTlsKey::Intermediate);
    EXPECT_THROW(host_tls_parse_key("root"), std::invalid_argument);
}

}  // namespace
}  // namespace zoz::host
