// The bench's name server, fed DNS messages as a resolver sends them, and its answers carried back in a
// UDP frame a stack would accept (checksums verified the way the receiver does).
#include "air_dns.h"

#include <gtest/gtest.h>

#include "air_packet.h"

namespace {

// Header: id 0xABCD, flags 0x0100 (recursion desired), one question. Labels are split at dots:
// "printer.lab" gives length 7, "printer", length 3, "lab", and the loop ends once start passes
// the end.
std::vector<std::uint8_t> query(const std::string& name, std::uint16_t type) {
    std::vector<std::uint8_t> q = {0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        q.push_back(static_cast<std::uint8_t>(dot - start));
        q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    // The root label, then the type and class IN (1).
    q.push_back(0);
    q.insert(q.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
    return q;
}

// printer.lab has one address of each family, while v6only.lab has only IPv6; "lab" is a suffix of
// both but is not itself defined.
const AirDnsNames kNames = {{"printer.lab", {"10.0.2.2", "2001:db8:5a::2"}}, {"v6only.lab", {"2001:db8::9"}}};

TEST(AirDns, AnswersTheScenariosNamesAndRefusesOthers) {
    struct Case {
        std::string name;
        std::uint16_t type;
        std::uint8_t rcode;
        std::uint8_t answers;
        std::vector<std::uint8_t> last_bytes;
    };
    // Each case gives the name, the type (1 = A, 28 = AAAA), the expected rcode (0 no error, 5
    // refused), the answer count and the bytes that must end the answer.
    const Case cases[] = {
        {"printer.lab", 1, 0, 1, {10, 0, 2, 2}},
        {"PRINTER.Lab", 28, 0, 1, {0x20, 0x01, 0x0d, 0xb8, 0, 0x5a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"v6only.lab", 1, 0, 0, {}},  // known name, no address of that family
        {"example.com", 1, 5, 0, {}},
        {"lab", 1, 5, 0, {}},
    };
    for (const Case& c : cases) {
        const auto answer = air_dns_answer(query(c.name, c.type), kNames);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ((*answer)[0], 0xAB) << c.name;  // the query's id
        EXPECT_EQ((*answer)[2] & 0x80, 0x80) << c.name;
        EXPECT_EQ((*answer)[3] & 0x0F, c.rcode) << c.name;
        // Byte 7 is the low byte of ANCOUNT, which is enough for counts below 256.
        EXPECT_EQ((*answer)[7], c.answers) << c.name;
        if (!c.last_bytes.empty()) {
            // Comparing from the back checks that the answer ends with the last record's address,
            // for example 10, 0, 2, 2 for the only A record.
            EXPECT_TRUE(std::equal(c.last_bytes.rbegin(), c.last_bytes.rend(), answer->rbegin())) << c.name;
        }
    }
}

TEST(AirDns, GarbageGetsNoAnswerOrAFormatError) {
    // Five bytes are shorter than the 12-byte header, so there is no answer at all.
    EXPECT_FALSE(air_dns_answer(std::vector<std::uint8_t>(5), kNames));
    auto response = query("printer.lab", 1);
    response[2] |= 0x80;  // a response, not a question
    EXPECT_FALSE(air_dns_answer(response, kNames));
    auto cut = query("printer.lab", 1);
    // The 29-byte query loses its type, class, root label and the final 'b', so the length-3 label
    // "lab" runs off the end and gives rcode 1.
    cut.resize(cut.size() - 6);  // the name runs off the end
    const auto answer = air_dns_answer(cut, kNames);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[3] & 0x0F, 1);
    EXPECT_EQ(air_dns_normal_name("Printer.LAB."), "printer.lab");
    EXPECT_EQ(air_dns_normal_name("a..b"), "");
    // A 64-character label exceeds the 63 limit.
    EXPECT_EQ(air_dns_normal_name(std::string(64, 'a') + ".lab"), "");
}

// A UDP/IPv4 query frame from 10.0.2.15:5000 to 10.0.2.3:53.
std::vector<std::uint8_t> udp4_frame(const std::vector<std::uint8_t>& payload) {
    // Ethernet: destination 02:00:00:00:00:03, source 02:00:00:00:00:0F, ethertype IPv4.
    std::vector<std::uint8_t> f = {2, 0, 0, 0, 0, 3, 2, 0, 0, 0, 0, 15, 0x08, 0x00};
    const std::size_t total = 20 + 8 + payload.size();
    // IPv4 with IHL 5, TTL 64, protocol 17 and a zero header checksum, which air_packet_parse does
    // not check.
    f.insert(f.end(), {0x45,
                       0,
                       static_cast<std::uint8_t>(total >> 8),
                       static_cast<std::uint8_t>(total),
                       0,
                       0,
                       0,
                       0,
                       64,
                       17,
                       0,
                       0,
                       10,
                       0,
                       2,
                       15,
                       10,
                       0,
                       2,
                       3});
    // UDP from port 0x1388 (5000) to 53, with its length and a zero checksum.
    f.insert(f.end(), {0x13, 0x88, 0, 53, static_cast<std::uint8_t>((8 + payload.size()) >> 8),
                       static_cast<std::uint8_t>(8 + payload.size()), 0, 0});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(AirPacket, AUdpReplyGoesBackWithValidChecksums) {
    const auto request = udp4_frame(query("printer.lab", 1));
    const AirPacket packet = air_packet_parse(request);
    ASSERT_EQ(packet.ip_version, 4);
    EXPECT_EQ(packet.destination_port, 53);
    // The payload starts after 14 Ethernet, 20 IPv4 and 8 UDP bytes, at offset 42.
    EXPECT_EQ(packet.payload_offset, 14u + 20 + 8);
    const std::vector<std::uint8_t> payload = {1, 2, 3};
    const auto reply = air_packet_udp_reply(request, packet, payload);
    const AirPacket back = air_packet_parse(reply);
    ASSERT_EQ(back.ip_version, 4);
    EXPECT_EQ(back.source_port, 53);
    EXPECT_EQ(back.destination_port, 5000);
    EXPECT_EQ(back.destination[3], 15);
    // The reply's destination MAC (bytes 0-5) is the request's source MAC (bytes 6-11).
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + 6, request.begin() + 6));
    // Both checksums sum to all ones, as a receiver checks them.
    const std::span<const std::uint8_t> ip(reply.data() + 14, 20);
    // A valid header's sum, including its checksum field, folds to 0xFFFF.
    std::uint32_t sum = air_packet_sum(ip);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    // Pseudo-header: both addresses (IP bytes 12-19), protocol 17 and UDP length 11 (8 header
    // bytes plus 3 payload bytes); the segment itself is added next, including its checksum.
    std::uint32_t udp = air_packet_sum(std::span(reply).subspan(14 + 12, 8)) + 17 + 11;
    udp = air_packet_sum(std::span(reply).subspan(14 + 20), udp);
    while (udp >> 16) udp = (udp & 0xFFFF) + (udp >> 16);
    EXPECT_EQ(udp, 0xFFFFu);
}

}  // namespace
