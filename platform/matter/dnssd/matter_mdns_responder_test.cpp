// The responder without a network: probing and announcing by tick, then tables of
// questions in and records out, known answers, unicast and legacy queriers, goodbyes and
// conflicts, every packet read back with the DNS reader.
#include "matter/matter_mdns_responder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The host id and the name it gives: each byte as two hex digits, then ".local".
constexpr std::uint8_t kHostId[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
constexpr const char* kHost = "0102030405060708.local";
// Instance name built from the instance bytes A1..A8 in commissionable().
constexpr const char* kInstance = "A1A2A3A4A5A6A7A8._matterc._udp.local";
// Operational name: the fabric in hex, '-', then node 1 as 16 hex digits.
constexpr std::uint64_t kFabric = 0x87E1B004E235A130;
constexpr const char* kOperational = "87E1B004E235A130-0000000000000001._matter._tcp.local";
// Host addresses. parse shows an AAAA record by its first two bytes, so these read back as fe80
// and 2001.
const MatterMdnsAddress kLinkLocal = {0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                      0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
const MatterMdnsAddress kGlobal = {0x20, 0x01, 0x0D, 0xB8, 0,    0x77, 0,    0,
                                   0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
// Address every query comes from; unicast replies must go back to it.
const MatterMdnsAddress kPeer = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};

// Turns text into a name; a string that cannot be parsed fails the current test.
MatterDnsName name(const std::string& text) {
    MatterDnsName out;
    EXPECT_TRUE(MatterDnsName::from_text(text, out)) << text;
    return out;
}

// Turns a name back into dotted text by walking its length-prefixed labels up to the zero byte;
// case is kept as stored.
std::string text(const MatterDnsName& n) {
    std::string out;
    auto wire = n.wire();
    for (std::size_t at = 0; wire[at] != 0; at += 1u + wire[at]) {
        if (!out.empty()) out += '.';
        out.append(reinterpret_cast<const char*>(wire.data() + at + 1), wire[at]);
    }
    return out;
}

// One record as read back: "TYPE name -> data", data in text form.
struct Record {
    // "an", "ns" or "ar", for the answer, authority and additional sections.
    std::string section;
    std::uint16_t type;
    std::string name;
    std::string data;
    std::uint32_t ttl;
    // Whether the record's class carried the cache-flush bit.
    bool flush;
};

// A sent packet after decoding: where it went, its header, its question names and its records.
struct Packet {
    MatterMdnsDestination to;
    MatterDnsHeader header;
    std::vector<std::string> questions;
    std::vector<Record> records;

    // Renders records as "TYPE name data", from one section or from all. They are sorted, so
    // comparisons do not depend on the order the responder writes them in.
    std::vector<std::string> lines(const std::string& section = "") const {
        std::vector<std::string> out;
        for (const Record& r : records)
            if (section.empty() || r.section == section) {
                const char* type = r.type == kMatterDnsTypePtr    ? "PTR"
                                   : r.type == kMatterDnsTypeSrv  ? "SRV"
                                   : r.type == kMatterDnsTypeTxt  ? "TXT"
                                   : r.type == kMatterDnsTypeAaaa ? "AAAA"
                                                                  : "?";
                out.push_back(std::string(type) + " " + r.name + (r.data.empty() ? "" : " " + r.data));
            }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Decodes a packet the way a querier would and fails the test on any part the reader rejects.
// Sections are read in wire order and tagged. A PTR shows its target, an SRV its port and target,
// a TXT its strings joined by spaces, and an AAAA its first two bytes in hex.
Packet parse(std::span<const std::uint8_t> bytes, const MatterMdnsDestination& to) {
    Packet packet{to, {}, {}, {}};
    MatterDnsReader reader(bytes);
    EXPECT_TRUE(reader.header(packet.header));
    MatterDnsQuestion q;
    for (std::size_t i = 0; i < packet.header.questions; i++) {
        EXPECT_TRUE(reader.question(q));
        packet.questions.push_back(text(q.name));
    }
    const std::size_t counts[] = {packet.header.answers, packet.header.authorities,
                                  packet.header.additionals};
    const char* sections[] = {"an", "ns", "ar"};
    for (std::size_t s = 0; s < 3; s++)
        for (std::size_t i = 0; i < counts[s]; i++) {
            MatterDnsRecord r;
            EXPECT_TRUE(reader.record(r));
            auto data = reader.rdata(r);
            std::string shown;
            MatterDnsName target;
            if (r.type == kMatterDnsTypePtr) {
                EXPECT_TRUE(reader.name_at(r.rdata_offset, target));
                shown = text(target);
            } else if (r.type == kMatterDnsTypeSrv) {
                // The SRV target starts six bytes in, after priority, weight and port.
                EXPECT_TRUE(reader.name_at(r.rdata_offset + 6, target));
                shown = std::to_string(data[4] << 8 | data[5]) + " " + text(target);
            } else if (r.type == kMatterDnsTypeTxt) {
                for (std::size_t at = 0; at < data.size(); at += 1u + data[at])
                    shown += (shown.empty() ? "" : " ") +
                             std::string(data.begin() + at + 1, data.begin() + at + 1 + data[at]);
            } else if (r.type == kMatterDnsTypeAaaa) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02x%02x", data[0], data[1]);
                shown = hex;
            }
            packet.records.push_back({sections[s], r.type, text(r.name), shown, r.ttl, r.cache_flush});
        }
    return packet;
}

// Captures every packet the responder sends, checks the size limit and decodes it at once; take()
// hands the packets over and empties the list.
struct RecordingSink : MatterMdnsSink {
    void send(std::span<const std::uint8_t> bytes, const MatterMdnsDestination& to) override {
        EXPECT_LE(bytes.size(), kMatterMdnsPacketMax);
        packets.push_back(parse(bytes, to));
    }
    std::vector<Packet> take() { return std::exchange(packets, {}); }
    std::vector<Packet> packets;
};

// The one commissionable service used throughout. Discriminator 3840 gives the subtypes _L3840 and
// _S15; vendor 0xFFF1 shows as 65521, product 0x8001 as 32769 and device type 0x100 as 256.
MatterMdnsCommissionable commissionable() {
    MatterMdnsCommissionable params{};
    params.long_discriminator = 3840;
    params.vendor_id = 0xFFF1;
    params.product_id = 0x8001;
    params.device_type = 0x100;
    params.device_name = "Zoz light";
    params.commissioning_mode = 1;
    params.pairing_hint = 33;
    params.mrp = {500, 300, 4000};
    params.instance = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    return params;
}

// A query of (name, type) questions, with known answers of PTR (name -> target, ttl).
struct Known {
    std::string name;
    std::string target;
    std::uint32_t ttl;
};

// Builds a query message: each question has the QU bit when unicast is set, then each Known is
// added as a PTR in the answer section, under the given id.
Bytes query(const std::vector<std::pair<std::string, std::uint16_t>>& questions, bool unicast = false,
            const std::vector<Known>& known = {}, std::uint16_t id = 0) {
    Bytes buffer(kMatterMdnsPacketMax);
    MatterDnsWriter writer(buffer, id, 0);
    for (const auto& [n, type] : questions)
        EXPECT_TRUE(writer.question(MatterDnsSectionQuestion, name(n), type,
                                    kMatterDnsClassIn | (unicast ? kMatterDnsClassTopBit : 0)));
    for (const Known& k : known)
        EXPECT_TRUE(
            writer.ptr(MatterDnsSectionAnswer, name(k.name), kMatterDnsClassIn, k.ttl, name(k.target)));
    buffer.resize(writer.finish());
    return buffer;
}

class MatterMdnsResponderTest : public ::testing::Test {
   protected:
    // Every test starts with the host set and holding two addresses, so the host probes alongside
    // whatever the test adds.
    void SetUp() override {
        responder.set_host(kHostId);
        const MatterMdnsAddress addresses[] = {kLinkLocal, kGlobal};
        responder.set_addresses(addresses);
    }

    // Ticks until the responder needs no more; returns how many ticks that took.
    int settle() {
        // Stops at 100 ticks so a responder that never settles cannot hang the test; the count
        // includes the final tick that returned false.
        int ticks = 0;
        while (responder.tick(sink) && ticks < 100) ticks++;
        return ticks + 1;
    }

    // Delivers a message as if from kPeer at the given port, sent either to the group or to us
    // directly, and returns whatever the responder sent in reply.
    std::vector<Packet> ask(const Bytes& message, std::uint16_t port = kMatterMdnsPort,
                            bool to_multicast = true) {
        MatterMdnsSource from{kPeer, port, to_multicast};
        responder.on_message(message, from, sink);
        return sink.take();
    }

    MatterMdnsResponder responder;
    RecordingSink sink;
};

TEST_F(MatterMdnsResponderTest, ProbesThreeTimesThenAnnouncesTwiceASecondApart) {
    // Host and service are both set before the first tick, so every probe carries both names.
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    std::vector<std::vector<Packet>> per_tick;
    for (int i = 0; i < 12; i++) {
        responder.tick(sink);
        per_tick.push_back(sink.take());
    }
    // Ticks 0-2: one probe each, questions ANY for the host and the instance (unicast
    // answers asked for on the first only), our claims in the authority section.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(per_tick[i].size(), 1u) << i;
        const Packet& probe = per_tick[i][0];
        EXPECT_TRUE(probe.to.multicast);
        EXPECT_EQ(probe.header.flags, 0);
        EXPECT_EQ(probe.questions, (std::vector<std::string>{kHost, kInstance}));
        EXPECT_EQ(
            probe.lines("ns"),
            (std::vector<std::string>{"AAAA 0102030405060708.local 2001", "AAAA 0102030405060708.local fe80",
                                      std::string("SRV ") + kInstance + " 5540 " + kHost,
                                      std::string("TXT ") + kInstance +
                                          " D=3840 VP=65521+32769 CM=1 DT=256 DN=Zoz light SII=500 SAI=300 "
                                          "SAT=4000 PH=33"}));
    }
    // Tick 3: the first announcement, tick 7 the second, then silence.
    const std::vector<std::string> all = {
        "AAAA 0102030405060708.local 2001",
        "AAAA 0102030405060708.local fe80",
        std::string("PTR _CM._sub._matterc._udp.local ") + kInstance,
        std::string("PTR _L3840._sub._matterc._udp.local ") + kInstance,
        std::string("PTR _S15._sub._matterc._udp.local ") + kInstance,
        std::string("PTR _T256._sub._matterc._udp.local ") + kInstance,
        std::string("PTR _V65521._sub._matterc._udp.local ") + kInstance,
        "PTR _matterc._udp.local A1A2A3A4A5A6A7A8._matterc._udp.local",
        "PTR _services._dns-sd._udp.local _matterc._udp.local",
        std::string("SRV ") + kInstance + " 5540 " + kHost,
        std::string("TXT ") + kInstance +
            " D=3840 VP=65521+32769 CM=1 DT=256 DN=Zoz light SII=500 SAI=300 "
            "SAT=4000 PH=33",
    };
    // Tick 3 comes after the last probe: probing ends and the fallthrough sends the first
    // announcement at once. Ticks 4 to 6 count down the wait, and tick 7 sends the second
    // announcement.
    for (int i : {3, 7}) {
        ASSERT_EQ(per_tick[i].size(), 1u) << i;
        const Packet& announcement = per_tick[i][0];
        EXPECT_EQ(announcement.header.flags, kMatterDnsFlagResponse | kMatterDnsFlagAuthoritative);
        EXPECT_EQ(announcement.lines(), all);
        for (const Record& r : announcement.records) {
            // Every record has the full lifetime; only the PTRs, being shared, lack the
            // cache-flush bit.
            EXPECT_EQ(r.ttl, kMatterMdnsTtl);
            EXPECT_EQ(r.flush, r.type != kMatterDnsTypePtr) << r.name;
        }
    }
    for (int i : {4, 5, 6, 8, 9, 10, 11}) EXPECT_TRUE(per_tick[i].empty()) << i;
    // Every owner is live now, so tick reports nothing left to do.
    EXPECT_FALSE(responder.tick(sink));
}

TEST_F(MatterMdnsResponderTest, NothingIsAnsweredForNamesStillBeingProbed) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    responder.tick(sink);
    EXPECT_EQ(sink.take().size(), 1u);  // the first probe
    // One tick in, both owners are still probing, so a query for the type gets no reply.
    EXPECT_TRUE(ask(query({{"_matterc._udp.local", kMatterDnsTypePtr}})).empty());
}

struct AnswerCase {
    const char* question;
    std::uint16_t type;
    std::vector<std::string> answers;
    std::vector<std::string> additionals;
};

TEST_F(MatterMdnsResponderTest, AnswersEachQuestionWithItsRecordsAndWhatGoesWithThem) {
    // A commissionable and an operational service are both live, so the list of types has two
    // entries.
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    ASSERT_EQ(responder.add_operational(kFabric, 1, {500, 300, 4000}, 5540), MatterErrorOk);
    settle();
    sink.take();
    const std::string srv = std::string("SRV ") + kInstance + " 5540 " + kHost;
    const std::string txt = std::string("TXT ") + kInstance +
                            " D=3840 VP=65521+32769 CM=1 DT=256 DN=Zoz light SII=500 SAI=300 SAT=4000 PH=33";
    const std::string op_srv = std::string("SRV ") + kOperational + " 5540 " + kHost;
    const std::string op_txt = std::string("TXT ") + kOperational + " SII=500 SAI=300 SAT=4000";
    const std::vector<std::string> aaaa = {"AAAA 0102030405060708.local 2001",
                                           "AAAA 0102030405060708.local fe80"};
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        return a;
    };
    // Each case is one query. A type or subtype PTR brings SRV, TXT and the host's addresses as
    // additionals, an SRV brings only the addresses, and a TXT brings nothing. Mixed-case names
    // still match. An unknown subtype, a type A question and a foreign name get no reply at all.
    // The list of types names each type once and brings no additionals.
    const AnswerCase cases[] = {
        {"_matterc._udp.local",
         kMatterDnsTypePtr,
         {std::string("PTR _matterc._udp.local ") + kInstance},
         with({srv, txt}, aaaa)},
        {"_MATTERC._udp.LOCAL",
         kMatterDnsTypePtr,
         {std::string("PTR _matterc._udp.local ") + kInstance},
         with({srv, txt}, aaaa)},
        {"_L3840._sub._matterc._udp.local",
         kMatterDnsTypePtr,
         {std::string("PTR _L3840._sub._matterc._udp.local ") + kInstance},
         with({srv, txt}, aaaa)},
        {"_S15._sub._matterc._udp.local",
         kMatterDnsTypeAny,
         {std::string("PTR _S15._sub._matterc._udp.local ") + kInstance},
         with({srv, txt}, aaaa)},
        {"_CM._sub._matterc._udp.local",
         kMatterDnsTypePtr,
         {std::string("PTR _CM._sub._matterc._udp.local ") + kInstance},
         with({srv, txt}, aaaa)},
        {"_L3841._sub._matterc._udp.local", kMatterDnsTypePtr, {}, {}},
        {"_S14._sub._matterc._udp.local", kMatterDnsTypePtr, {}, {}},
        {kInstance, kMatterDnsTypeSrv, {srv}, aaaa},
        {kInstance, kMatterDnsTypeTxt, {txt}, {}},
        {kInstance, kMatterDnsTypeAny, with({srv}, {txt}), aaaa},
        {kInstance, kMatterDnsTypeA, {}, {}},
        {kHost, kMatterDnsTypeAaaa, aaaa, {}},
        {kHost, kMatterDnsTypeA, {}, {}},
        {"_matter._tcp.local",
         kMatterDnsTypePtr,
         {std::string("PTR _matter._tcp.local ") + kOperational},
         with({op_srv, op_txt}, aaaa)},
        {"_I87E1B004E235A130._sub._matter._tcp.local",
         kMatterDnsTypePtr,
         {std::string("PTR _I87E1B004E235A130._sub._matter._tcp.local ") + kOperational},
         with({op_srv, op_txt}, aaaa)},
        {kOperational, kMatterDnsTypeSrv, {op_srv}, aaaa},
        {"_services._dns-sd._udp.local",
         kMatterDnsTypePtr,
         {"PTR _services._dns-sd._udp.local _matter._tcp.local",
          "PTR _services._dns-sd._udp.local _matterc._udp.local"},
         {}},
        {"other.local", kMatterDnsTypeAny, {}, {}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(std::string(c.question) + " type " + std::to_string(c.type));
        // Each query comes from port 5353 with no QU bit, so the reply goes to the group with id 0
        // and no questions echoed.
        std::vector<Packet> out = ask(query({{c.question, c.type}}));
        if (c.answers.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(out[0].to.multicast);
        EXPECT_EQ(out[0].header.id, 0);
        EXPECT_TRUE(out[0].questions.empty());
        std::vector<std::string> answers = c.answers;
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(out[0].lines("an"), answers);
        EXPECT_EQ(out[0].lines("ar"), c.additionals);
    }
}

TEST_F(MatterMdnsResponderTest, UnicastAndLegacyQueriersGetDirectAnswers) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    settle();
    sink.take();
    // The QU bit: straight back to the querier's port 5353, with full lifetimes.
    std::vector<Packet> out = ask(query({{"_matterc._udp.local", kMatterDnsTypePtr}}, true));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].to.multicast);
    EXPECT_EQ(out[0].to.address, kPeer);
    EXPECT_EQ(out[0].to.port, kMatterMdnsPort);
    // QU changes only the destination; the lifetimes stay full.
    EXPECT_EQ(out[0].records[0].ttl, kMatterMdnsTtl);
    // Sent to our own address rather than the group.
    out = ask(query({{"_matterc._udp.local", kMatterDnsTypePtr}}), kMatterMdnsPort, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].to.multicast);
    // A legacy resolver (any other port): its id and question back, short lifetimes, no
    // cache-flush bit.
    out = ask(query({{kInstance, kMatterDnsTypeSrv}}, false, {}, 0x4242), 40000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].to.multicast);
    EXPECT_EQ(out[0].to.port, 40000);
    EXPECT_EQ(out[0].header.id, 0x4242);
    EXPECT_EQ(out[0].questions, (std::vector<std::string>{kInstance}));
    for (const Record& r : out[0].records) {
        EXPECT_EQ(r.ttl, kMatterMdnsLegacyTtl);
        EXPECT_FALSE(r.flush);
    }
}

// A known answer with ttl 100 counts as fresh and one with 30 does not, which puts half of
// kMatterMdnsTtl somewhere between them.
TEST_F(MatterMdnsResponderTest, KnownAnswersWithHalfTheirLifeLeftAreNotRepeated) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    settle();
    sink.take();
    const std::vector<std::pair<std::string, std::uint16_t>> question = {
        {"_matterc._udp.local", kMatterDnsTypePtr}};
    // The only answer is already known to the querier, so no packet goes out at all.
    EXPECT_TRUE(ask(query(question, false, {{"_matterc._udp.local", kInstance, 100}})).empty());
    EXPECT_EQ(responder.stats().suppressed, 1u);
    // Under half its life left, or another instance: answered.
    EXPECT_EQ(ask(query(question, false, {{"_matterc._udp.local", kInstance, 30}})).size(), 1u);
    // A known answer with another target does not match our rdata and suppresses nothing.
    EXPECT_EQ(ask(query(question, false, {{"_matterc._udp.local", "X._matterc._udp.local", 100}})).size(),
              1u);
}

TEST_F(MatterMdnsResponderTest, WithdrawnServicesSayGoodbyeAndGoSilent) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    // Zero MRP intervals leave the operational TXT empty, which is why its goodbye line below
    // shows no data.
    ASSERT_EQ(responder.add_operational(kFabric, 1, {}, 5540), MatterErrorOk);
    ASSERT_EQ(responder.add_operational(kFabric + 1, 2, {}, 5540), MatterErrorOk);
    settle();
    sink.take();

    responder.withdraw_commissionable(sink);
    std::vector<Packet> out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].to.multicast);
    EXPECT_EQ(out[0].lines().size(), 9u);  // 5 subtypes, the type, the list of types, SRV, TXT
    // ttl 0 on every record is what makes these a goodbye.
    for (const Record& r : out[0].records) EXPECT_EQ(r.ttl, 0u) << r.name;
    EXPECT_FALSE(responder.has_commissionable());
    // Once withdrawn, the type is no longer answered.
    EXPECT_TRUE(ask(query({{"_matterc._udp.local", kMatterDnsTypePtr}})).empty());

    // One fabric goes: the list of types keeps _matter._tcp, as the other remains.
    EXPECT_TRUE(responder.withdraw_operational(kFabric, 1, sink));
    out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    // Four records and no list-of-types PTR, as the second fabric's service still keeps
    // _matter._tcp listed.
    EXPECT_EQ(
        out[0].lines(),
        (std::vector<std::string>{
            std::string("PTR _I87E1B004E235A130._sub._matter._tcp.local ") + kOperational,
            std::string("PTR _matter._tcp.local ") + kOperational,
            std::string("SRV ") + kOperational + " 5540 " + kHost, std::string("TXT ") + kOperational}));
    // The service is already gone: false, and nothing is sent.
    EXPECT_FALSE(responder.withdraw_operational(kFabric, 1, sink));
    out = ask(query({{"_matter._tcp.local", kMatterDnsTypePtr}}));
    ASSERT_EQ(out.size(), 1u);
    // Only the remaining service, fabric kFabric + 1 and node 2, is answered.
    EXPECT_EQ(out[0].lines("an"),
              (std::vector<std::string>{
                  "PTR _matter._tcp.local 87E1B004E235A131-0000000000000002._matter._tcp.local"}));

    // A service withdrawn before it was announced was never cached: no goodbye.
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    // One tick sends only the first probe, so the service was never announced.
    responder.tick(sink);
    sink.take();
    responder.withdraw_commissionable(sink);
    EXPECT_TRUE(sink.take().empty());
}

TEST_F(MatterMdnsResponderTest, AnotherOwnerOfTheNameMakesUsProbeANewOne) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    // The clashing record arrives during probing, after the first probe.
    responder.tick(sink);
    std::vector<Packet> probes = sink.take();
    ASSERT_EQ(probes.size(), 1u);
    // Our own probe's claims echoed back are no conflict.
    Bytes buffer(kMatterMdnsPacketMax);
    // A response that carries our own SRV data under our name.
    MatterDnsWriter echo(buffer, 0, kMatterDnsFlagResponse | kMatterDnsFlagAuthoritative);
    ASSERT_TRUE(echo.srv(MatterDnsSectionAnswer, name(kInstance), kMatterDnsClassIn, 120, 5540, name(kHost)));
    buffer.resize(echo.finish());
    ask(buffer);
    EXPECT_EQ(responder.stats().conflicts, 0u);
    // Someone else's SRV for our instance name: we move to the next instance and probe again.
    buffer.assign(kMatterMdnsPacketMax, 0);
    MatterDnsWriter other(buffer, 0, kMatterDnsFlagResponse | kMatterDnsFlagAuthoritative);
    // Same name and port but another target host counts as a clash.
    ASSERT_TRUE(other.srv(MatterDnsSectionAnswer, name(kInstance), kMatterDnsClassIn, 120, 5540,
                          name("elsewhere.local")));
    buffer.resize(other.finish());
    ask(buffer);
    EXPECT_EQ(responder.stats().conflicts, 1u);
    char instance[64];
    responder.commissionable_instance(instance, sizeof instance);
    // The instance id went up by one: the last byte A8 became A9.
    EXPECT_STREQ(instance, "A1A2A3A4A5A6A7A9._matterc._udp.local");
    responder.tick(sink);
    probes = sink.take();
    ASSERT_EQ(probes.size(), 1u);
    // The host's question comes first, so the renamed instance is the last question.
    EXPECT_EQ(probes[0].questions.back(), "A1A2A3A4A5A6A7A9._matterc._udp.local");
}

TEST_F(MatterMdnsResponderTest, NewAddressesAreAnnouncedAgain) {
    settle();
    sink.take();
    const MatterMdnsAddress same[] = {kLinkLocal, kGlobal};
    // The same list in the same order counts as no change.
    EXPECT_FALSE(responder.set_addresses(same));
    const MatterMdnsAddress only[] = {kLinkLocal};
    EXPECT_TRUE(responder.set_addresses(only));
    // Dropping an address re-announces the host; tick still returns true because a second
    // announcement is pending.
    EXPECT_TRUE(responder.tick(sink));
    std::vector<Packet> out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    // Only the remaining address goes out, with the cache-flush bit, so queriers drop the global
    // address they had cached.
    EXPECT_EQ(out[0].lines(), (std::vector<std::string>{"AAAA 0102030405060708.local fe80"}));
    EXPECT_TRUE(out[0].records[0].flush);
}

TEST_F(MatterMdnsResponderTest, MalformedQueriesAreCountedNeverAnswered) {
    ASSERT_EQ(responder.set_commissionable(commissionable(), sink), MatterErrorOk);
    settle();
    sink.take();
    const Bytes good = query({{"_matterc._udp.local", kMatterDnsTypePtr}});
    // Each message fails in its header or a question, so all four count as malformed.
    const Bytes cases[] = {
        {0, 0, 0},                                                    // no header
        Bytes(good.begin(), good.end() - 3),                          // question cut short
        {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1},  // a pointer to itself
        {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0},                         // questions promised, none there
    };
    for (const Bytes& c : cases) EXPECT_TRUE(ask(c).empty());
    EXPECT_EQ(responder.stats().malformed, 4u);
    // Other opcodes are not ours to answer.
    Bytes update = good;
    // Byte 2 holds the opcode in bits 6 to 3; 0x28 sets it to 5, an update.
    update[2] = 0x28;
    EXPECT_TRUE(ask(update).empty());
    // The unchanged query is still answered, so the bad messages left no trace.
    EXPECT_EQ(ask(good).size(), 1u);
}

TEST_F(MatterMdnsResponderTest, RefusesParametersItCannotAdvertise) {
    MatterMdnsCommissionable params = commissionable();
    // 0x1000 needs 13 bits, and the discriminator allows 12.
    params.long_discriminator = 0x1000;
    EXPECT_EQ(responder.set_commissionable(params, sink), MatterErrorInvalidArgument);
    params = commissionable();
    // A name longer than 32 bytes is refused.
    params.device_name = "a name far longer than thirty-two bytes";
    EXPECT_EQ(responder.set_commissionable(params, sink), MatterErrorInvalidArgument);
    // Rejected calls leave no commissionable service behind.
    EXPECT_FALSE(responder.has_commissionable());
    // Fills every operational slot, so one more distinct node finds none free.
    for (std::uint64_t node = 1; node <= kMatterDnssdMaxOperational; node++)
        EXPECT_EQ(responder.add_operational(kFabric, node, {}, 5540), MatterErrorOk);
    EXPECT_EQ(responder.add_operational(kFabric, 99, {}, 5540), MatterErrorNoMemory);
    // The same one again replaces it.
    EXPECT_EQ(responder.add_operational(kFabric, 1, {}, 5541), MatterErrorOk);
}

}  // namespace
