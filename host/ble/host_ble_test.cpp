// The Ble channel client against frames assembled byte by byte here.
#include "host_ble.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace zoz::host;

// header: result, command, service index, num, source, type, data size; then data.
std::vector<std::uint8_t> frame(std::uint8_t result, std::uint8_t command, std::uint16_t service,
                                std::uint32_t num, std::uint8_t source, std::uint8_t type,
                                std::vector<std::uint8_t> data) {
    // The 14-byte header, little-endian: result, command, service index (2 bytes), num (4),
    // source, type and data size (2), then two zero bytes that bring it to 14.
    std::vector<std::uint8_t> out = {result,
                                     command,
                                     static_cast<std::uint8_t>(service),
                                     static_cast<std::uint8_t>(service >> 8),
                                     static_cast<std::uint8_t>(num),
                                     static_cast<std::uint8_t>(num >> 8),
                                     static_cast<std::uint8_t>(num >> 16),
                                     static_cast<std::uint8_t>(num >> 24),
                                     source,
                                     type,
                                     static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(data.size() >> 8),
                                     0,
                                     0};
    for (std::uint8_t byte : data) out.push_back(byte);
    return out;
}

// The 19-byte status block is the status, then the address's characters from byte 1; a
// 17-character address leaves byte 18 zero, and an empty one leaves bytes 1 to 18 zero.
std::vector<std::uint8_t> state_data(std::uint8_t status, const char* address) {
    std::vector<std::uint8_t> data(19, 0);
    data[0] = status;
    for (std::size_t i = 0; address[i]; i++) data[1 + i] = static_cast<std::uint8_t>(address[i]);
    return data;
}

// Nums start at 1 and grow by one per request: Init gets 1, the name gets 2 and goes out with a
// terminating zero, and last_num then reports 2.
TEST(HostBle, RequestsCarryTheHeaderTheChipReads) {
    HostBleClient client;
    EXPECT_EQ(client.request(HostBleCommand::Init), frame(1, 1, 0, 1, 1, 1, {}));
    EXPECT_EQ(client.request_set_name("Zo"), frame(1, 8, 0, 2, 1, 1, {'Z', 'o', 0}));
    EXPECT_EQ(client.last_num(), 2u);
}

// The bounds are inclusive, so 48 bytes pass and 49 fail, and a zero byte inside the name fails
// even though its length is fine.
TEST(HostBle, NamesOutsideOneTo48BytesAreRefused) {
    HostBleClient client;
    EXPECT_THROW(client.request_set_name(""), std::invalid_argument);
    EXPECT_THROW(client.request_set_name(std::string(49, 'a')), std::invalid_argument);
    EXPECT_THROW(client.request_set_name(std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_NO_THROW(client.request_set_name(std::string(48, 'a')));
}

// In the phone write, the data is char_count 1 (4 bytes), then one entry with index 0, size 2,
// type 1 (request), seq 9 and the value "hi". The "entries past the end" case claims size 5 but
// carries one byte.
TEST(HostBle, ChipFramesParse) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::string described;
    } cases[] = {
        {"connected", frame(1, 6, 0, 0, 1, 1, state_data(5, "AA:BB:CC:DD:EE:FF")),
         "connected AA:BB:CC:DD:EE:FF"},
        {"disconnected", frame(1, 6, 0, 0, 1, 1, state_data(4, "")), "disconnected, connectable"},
        {"enable answer", frame(1, 3, 0, 7, 1, 2, {3}), "answer to enable: ok"},
        {"forget refused", frame(0, 7, 0, 7, 1, 2, {}), "answer to forget: failed"},
        {"phone write", frame(1, 4, 2, 3, 2, 1, {1, 0, 0, 0, 0, 0, 2, 0, 1, 9, 0, 0, 0, 'h', 'i'}),
         "nordic-uart rx written by the phone: 68 69 \"hi\""},
        {"short", {1, 2, 3}, "malformed: a Ble frame shorter than its header"},
        {"size mismatch",
         [] {
             auto f = frame(1, 5, 0, 1, 1, 2, {1, 2});
             // Sets the low byte of the data size to 3 while only two data bytes follow, so the
             // two lengths disagree.
             f[10] = 3;
             return f;
         }(),
         "malformed: a Ble frame whose data size does not match its length"},
        {"entries past the end", frame(1, 4, 2, 3, 2, 1, {1, 0, 0, 0, 0, 0, 5, 0, 1, 9, 0, 0, 0, 'h'}),
         "malformed: a service frame whose entries run past its end"},
        {"unknown source", frame(1, 5, 0, 1, 3, 2, {}),
         "malformed: a Ble frame of unknown source or command"},
        {"short status", frame(1, 6, 0, 0, 1, 1, {5}), "malformed: a status notification of 1 bytes"},
    };
    // The case name is streamed into the failure message so that a mismatch says which payload
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ(host_ble_describe(host_ble_parse(c.payload)), c.described) << c.name;
}

// The Init answer decodes as char_count 3 and three response entries, indices 0 to 2, each with
// size 0 and seq 0.
TEST(HostBle, SequenceNumbersFollowTheChipsConfirmations) {
    HostBleClient client;
    // The chip answers an Init with a response entry per characteristic (seq 0).
    client.feed(frame(1, 1, 2, 0, 2, 2, {3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0,
                                         0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0}));
    ASSERT_TRUE(client.poll_event());
    // The next host value for Uart Tx carries seq 1 and the service's frame number 0.
    const auto update = client.service_update(2, {{1, {'o', 'k'}}});
    // The data is char_count 1, index 1, size 2, type 1 and seq 1, then "ok"; the header's num 0
    // is the service's own counter, not last_num.
    EXPECT_EQ(update, frame(1, 4, 2, 0, 2, 1, {1, 0, 0, 0, 1, 0, 2, 0, 1, 1, 0, 0, 0, 'o', 'k'}));
    // A phone value (seq 4) is confirmed with its own seq; the next host value then carries 5.
    const HostBleServiceFrame phone{2,
                                    HostBleServiceCommand::Update,
                                    HostBleFrameType::Request,
                                    9,
                                    {{0, HostBleFrameType::Request, 4, {'x'}}}};
    const auto confirm = client.service_confirm(phone);
    ASSERT_TRUE(confirm);
    // The confirmation is a response frame with the service's num now at 1, repeating index 0 and
    // seq 4 with an empty value.
    EXPECT_EQ(*confirm, frame(1, 4, 2, 1, 2, 2, {1, 0, 0, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0}));
    // Byte 14 + 4 + 5 is the low byte of the first entry's seq: it comes after the header,
    // char_count, and the entry's index, size and type.
    EXPECT_EQ(client.service_update(2, {{0, {'y'}}})[14 + 4 + 5], 5);
}

// Index 2 of service 2 holds 4 bytes and index 1 takes 237, empty values fail, and service 3 has
// no index 2.
TEST(HostBle, ValuesOutsideTheCharacteristicsStorageAreRefused) {
    HostBleClient client;
    EXPECT_THROW(client.service_update(2, {{2, {1, 2, 3, 4, 5}}}),
                 std::invalid_argument);  // Uart Cnt holds 4
    EXPECT_THROW(client.service_update(2, {{1, {}}}), std::invalid_argument);
    EXPECT_THROW(client.service_update(1, {{0, {1, 2}}}), std::invalid_argument);  // battery level holds 1
    EXPECT_THROW(client.service_update(3, {{2, {1}}}), std::invalid_argument);     // HM10 has two
    EXPECT_NO_THROW(client.service_update(2, {{1, std::vector<std::uint8_t>(237, 1)}}));
    // Service names must match whole words: "uart" is refused while "nordic-uart" parses, and its
    // "cnt" is index 2.
    EXPECT_THROW(host_ble_parse_service("uart"), std::invalid_argument);
    EXPECT_EQ(host_ble_parse_characteristic(host_ble_parse_service("nordic-uart"), "cnt"), 2);
}

}  // namespace
