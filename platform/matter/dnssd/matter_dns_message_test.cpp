// DNS messages: names taken apart through compression pointers, every malformed form
// refused without reading past the message, and the writer's compression read back.
#include "matter/matter_dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Parses text into a name and records a test failure that quotes the text if parsing is refused.
// The name is returned whether or not parsing succeeded.
MatterDnsName name(const char* text) {
    MatterDnsName out;
    EXPECT_TRUE(MatterDnsName::from_text(text, out)) << text;
    return out;
}

// Builds the 12-byte header with id, flags, authority and additional counts all zero. Each count
// goes in the low byte of its big-endian field, so only counts up to 255 can be expressed.
Bytes header(std::uint16_t questions, std::uint16_t answers = 0) {
    return {0, 0, 0, 0, 0, static_cast<std::uint8_t>(questions), 0, static_cast<std::uint8_t>(answers),
            0, 0, 0, 0};
}

// Takes a by value, so the caller's vector is left as it was and the result is a followed by b.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MatterDnsName, BuildsComparesWithoutCaseAndRefusesBadNames) {
    // Comparison ignores letter case and a trailing dot.
    EXPECT_EQ(name("_matterc._udp.local"), name("_MATTERC._UDP.Local."));
    EXPECT_FALSE(name("_matterc._udp.local") == name("_matter._tcp.local"));
    EXPECT_FALSE(name("a.local") == name("b.local"));
    const MatterDnsName ab = name("ab.local");
    Bytes wire(ab.wire().begin(), ab.wire().end());
    // The wire form is each label after its length byte, ending in a zero byte.
    EXPECT_EQ(wire, (Bytes{2, 'a', 'b', 5, 'l', 'o', 'c', 'a', 'l', 0}));
    MatterDnsName out;
    // An empty label between two dots is refused, and so is a 64-byte label, one past the 63
    // limit.
    EXPECT_FALSE(MatterDnsName::from_text("a..local", out));
    EXPECT_FALSE(MatterDnsName::from_text(std::string(64, 'x') + ".local", out));
    // 4 labels of 63 and their length bytes pass 255.
    std::string label(63, 'y');
    EXPECT_FALSE(MatterDnsName::from_text(label + "." + label + "." + label + "." + label, out));
    // Three labels of 63 and one of 61 make 250 bytes, plus 4 length bytes and the terminating
    // zero: exactly 255, the longest accepted.
    EXPECT_TRUE(
        MatterDnsName::from_text(label + "." + label + "." + label + "." + std::string(61, 'z'), out));
}

TEST(MatterDnsReader, FollowsPointersBackwards) {
    // Question "a.local" ANY, then question "b" + pointer to "local" at offset 14.
    Bytes message = concat(header(2), {1, 'a', 5,    'l', 'o', 'c', 'a', 'l', 0, 0, 255, 0x80, 1,  //
                                       1, 'b', 0xC0, 14,  0,   12,  0,   1});
    // The first name starts at offset 12, so its label "local" sits at 14. Type 255 is ANY, and
    // class bytes 0x80 0x01 carry the top bit, read as a unicast-response request, over class IN.
    MatterDnsReader reader(message);
    MatterDnsHeader h;
    ASSERT_TRUE(reader.header(h));
    EXPECT_EQ(h.questions, 2);
    MatterDnsQuestion q;
    ASSERT_TRUE(reader.question(q));
    EXPECT_EQ(q.name, name("a.local"));
    EXPECT_EQ(q.type, kMatterDnsTypeAny);
    EXPECT_TRUE(q.unicast_response);
    EXPECT_EQ(q.klass, kMatterDnsClassIn);
    // The second name is "b" followed by the pointer back to offset 14, so it reads as b.local.
    ASSERT_TRUE(reader.question(q));
    EXPECT_EQ(q.name, name("b.local"));
    EXPECT_EQ(q.type, kMatterDnsTypePtr);
    EXPECT_FALSE(q.unicast_response);
    EXPECT_FALSE(reader.question(q));  // the message ends
}

struct BadMessage {
    const char* what;
    Bytes body;  // after a header of one question
};

TEST(MatterDnsReader, RefusesEveryMalformedName) {
    // Every body begins at offset 12. The pointer cases point at 12 itself, forward to 20 where a
    // well-formed name "a" waits (refused only because it lies ahead), or from after a label back
    // to that label. 0x40 carries top bits 01, which are neither a length nor a pointer.
    const BadMessage cases[] = {
        {"empty", {}},
        {"label past the end", {5, 'a', 'b'}},
        {"no terminating zero", {1, 'a'}},
        {"pointer to itself", {0xC0, 12, 0, 1, 0, 1}},
        {"pointer forwards", {0xC0, 20, 0, 1, 0, 1, 0, 0, 1, 'a', 0}},
        {"loop through a label", {1, 'a', 0xC0, 12, 0, 1, 0, 1}},
        {"half a pointer", {0xC0}},
        {"reserved label type", {0x40, 'a', 0, 0, 1, 0, 1}},
        {"no type and class", {1, 'a', 0, 0}},
    };
    for (const BadMessage& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes message = concat(header(1), c.body);
        MatterDnsReader reader(message);
        MatterDnsHeader h;
        ASSERT_TRUE(reader.header(h));
        MatterDnsQuestion q;
        EXPECT_FALSE(reader.question(q));
    }
    MatterDnsHeader h;
    // A message shorter than the 12-byte header is refused before any question is read.
    EXPECT_FALSE(MatterDnsReader(Bytes{0, 0, 0}).header(h));
}

TEST(MatterDnsReader, RefusesNamesLongerThanTheLimitThroughPointers) {
    // Labels of 63 chained by pointers, each before the last: 5 of them make 320 bytes.
    Bytes message = header(1);
    // Each chunk is a length byte and 63 letters, then the zero byte for the first chunk or a
    // pointer to the one before. A name read from chunk k therefore has k labels of 64 bytes plus
    // the zero.
    std::size_t previous = 0;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 5; i++) {
        std::size_t at = message.size();
        starts.push_back(at);
        message.push_back(63);
        message.insert(message.end(), 63, 'q');
        if (i == 0) {
            message.push_back(0);
        } else {
            // Shift binds tighter than OR, so the offset's upper bits join the 0xC0 pointer mark.
            message.push_back(static_cast<std::uint8_t>(0xC0 | previous >> 8));
            message.push_back(static_cast<std::uint8_t>(previous));
        }
        previous = at;
    }
    MatterDnsName out;
    MatterDnsReader reader(message);
    EXPECT_TRUE(reader.name_at(starts[2], out));  // three labels: 193 bytes
    // After the loop, previous holds the fifth chunk's offset. Its name only passes 255 through
    // the chained pointers, with five labels of 64 bytes.
    EXPECT_FALSE(reader.name_at(previous, out));
}

TEST(MatterDnsReader, RefusesRecordDataPastTheEnd) {
    // Type 28 (AAAA), class IN and TTL 120 are followed by a data length of 16, but only 3 bytes
    // remain.
    Bytes message = concat(header(0, 1), {1, 'a', 0, 0, 28, 0, 1, 0, 0, 0, 120, 0, 16, 1, 2, 3});
    MatterDnsReader reader(message);
    MatterDnsHeader h;
    ASSERT_TRUE(reader.header(h));
    MatterDnsRecord r;
    EXPECT_FALSE(reader.record(r));
}

TEST(MatterDnsWriter, CompressesSharedSuffixesAndReadsBack) {
    std::uint8_t buffer[512];
    MatterDnsWriter writer(buffer, 0x1234, kMatterDnsFlagResponse);
    MatterDnsName type = name("_matterc._udp.local");
    MatterDnsName instance = name("0011223344556677._matterc._udp.local");
    MatterDnsName host = name("0102030405060708.local");
    ASSERT_TRUE(writer.ptr(MatterDnsSectionAnswer, type, kMatterDnsClassIn, 120, instance));
    // The class's top bit marks the record cache-flush, which the reader reports as cache_flush
    // below.
    ASSERT_TRUE(writer.srv(MatterDnsSectionAdditional, instance, kMatterDnsClassIn | kMatterDnsClassTopBit,
                           120, 5540, host));
    const std::uint8_t address[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(writer.aaaa(MatterDnsSectionAdditional, host, kMatterDnsClassIn, 120,
                            std::span<const std::uint8_t, 16>(address)));
    // A record after a later section cannot go back.
    EXPECT_FALSE(writer.ptr(MatterDnsSectionAnswer, type, kMatterDnsClassIn, 120, instance));
    std::size_t size = writer.finish();
    // Each name after the first is one new label and a pointer: 12 header, 31 + 19 the
    // pointer record, 12 + 6 + 19 the SRV, 12 + 16 the address (uncompressed: 184).
    EXPECT_EQ(size, 127u);

    MatterDnsReader reader({buffer, size});
    MatterDnsHeader h;
    ASSERT_TRUE(reader.header(h));
    EXPECT_EQ(h.id, 0x1234);
    EXPECT_EQ(h.answers, 1);
    EXPECT_EQ(h.additionals, 2);
    MatterDnsRecord r;
    MatterDnsName target;
    ASSERT_TRUE(reader.record(r));
    EXPECT_EQ(r.name, type);
    // The pointer record's data is the instance name, written compressed, so it is read with
    // name_at from the data's start.
    ASSERT_TRUE(reader.name_at(r.rdata_offset, target));
    EXPECT_EQ(target, instance);
    ASSERT_TRUE(reader.record(r));
    EXPECT_EQ(r.name, instance);
    EXPECT_TRUE(r.cache_flush);
    EXPECT_EQ(r.type, kMatterDnsTypeSrv);
    ASSERT_EQ(r.rdata_length > 6, true);
    // SRV data is priority, weight and port, two big-endian bytes each, then the target name from
    // offset 6.
    EXPECT_EQ(reader.rdata(r)[4] << 8 | reader.rdata(r)[5], 5540);
    ASSERT_TRUE(reader.name_at(r.rdata_offset + 6, target));
    EXPECT_EQ(target, host);
    ASSERT_TRUE(reader.record(r));
    EXPECT_EQ(r.name, host);
    EXPECT_EQ(Bytes(reader.rdata(r).begin(), reader.rdata(r).end()), Bytes(address, address + 16));
}

TEST(MatterDnsWriter, LeavesOutWholeARecordThatDoesNotFit) {
    // 64 bytes: the 12-byte header and the address record fill 62. That record is a 24-byte name,
    // 10 fixed bytes and 16 of address, which leaves 2 bytes.
    std::uint8_t buffer[64];
    MatterDnsWriter writer(buffer, 0, kMatterDnsFlagResponse);
    MatterDnsName host = name("0102030405060708.local");
    const std::uint8_t address[16] = {};
    ASSERT_TRUE(writer.aaaa(MatterDnsSectionAnswer, host, kMatterDnsClassIn, 120,
                            std::span<const std::uint8_t, 16>(address)));
    std::size_t one = writer.size();
    // A second record under a new long name does not fit; the first stays readable.
    EXPECT_FALSE(writer.ptr(MatterDnsSectionAnswer, name("_services._dns-sd._udp.local"), kMatterDnsClassIn,
                            120, name("_matterc._udp.local")));
    // An unchanged size shows a refused record leaves no partial bytes, and the answer count stays
    // 1.
    EXPECT_EQ(writer.size(), one);
    std::size_t size = writer.finish();
    MatterDnsReader reader({buffer, size});
    MatterDnsHeader h;
    MatterDnsRecord r;
    ASSERT_TRUE(reader.header(h));
    EXPECT_EQ(h.answers, 1);
    ASSERT_TRUE(reader.record(r));
    EXPECT_EQ(r.name, host);
    EXPECT_FALSE(reader.record(r));
}

}  // namespace
