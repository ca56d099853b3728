// The responder on a running lwIP core: what it sends leaves the interface as IPv6
// multicast from and to port 5353 with hop limit 255, and queries that reach lwIP (looped
// back from a peer socket on the same interface) are answered through poll().
#include "matter/matter_dnssd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/semaphore.h"
#include "core/vorn_test_support.h"
#include "lwip/ip6_addr.h"
#include "lwip/mld6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "matter_messaging_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The host id, seen later in the queried host name 0102030405060708.local.
constexpr std::uint8_t kHostId[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// One IPv6/UDP packet the interface sent.
struct Sent {
    // Byte 7 of the IPv6 header.
    std::uint8_t hop_limit;
    // IPv6 header bytes 24 to 39.
    std::uint8_t destination[16];
    // The ports come from the UDP header at byte 40, right after the 40-byte IPv6 header.
    std::uint16_t source_port;
    std::uint16_t destination_port;
    Bytes payload;
};

// A global because the interface's output function is a lambda without captures and cannot reach
// the fixture. run sets it and clears it again.
std::vector<Sent>* sent_packets = nullptr;

// A second UDP socket on the same stack, keeping every payload it receives.
struct PeerSocket {
    udp_pcb* pcb = nullptr;
    std::vector<Bytes> received;
};

MatterDnsHeader header_of(const Bytes& message) {
    MatterDnsHeader header{};
    MatterDnsReader reader(message);
    EXPECT_TRUE(reader.header(header));
    return header;
}

class MatterDnssdTest : public ::testing::Test {
   protected:
    // Boots the simulated chip, runs body on it and waits up to 60 simulated seconds for done.
    // sent_packets points at this fixture's list only while the chip runs.
    void run(std::function<void()> body) {
        sent_packets = &sent;
        chip.boot([&] {
            start_lwip();
            notified = vorn_semaphore_alloc(kMatterDnssdReceiveSlots + 8, 0);
            body();
            done = true;
        });
        chip.run_until(done, sim_s(60));
        sent_packets = nullptr;
    }

    void start_lwip() {
        VornSemaphore* started = vorn_semaphore_alloc(1, 0);
        // The init callback runs on lwIP's core thread once it is up, and the release unblocks the
        // wait below.
        tcpip_init([](void* context) { vorn_semaphore_release(static_cast<VornSemaphore*>(context)); },
                   started);
        ASSERT_EQ(vorn_semaphore_acquire(started, 1000), VornStatusOk);
        vorn_semaphore_free(started);
        LOCK_TCPIP_CORE();
        netif_add(
            &netif, nullptr, nullptr, nullptr, nullptr,
            [](struct netif* n) -> err_t {
                n->name[0] = 't';
                n->name[1] = 'n';
                n->mtu = 1500;
                // MLD is enabled so joining the mDNS group works on this interface.
                n->flags |= NETIF_FLAG_MLD6;
                // Captures outgoing IPv6 packets instead of transmitting them. Only UDP directly
                // after the IPv6 header, with at least 48 bytes of headers, is kept. Next header
                // 17 means UDP, so MLD reports are skipped.
                n->output_ip6 = [](struct netif*, pbuf* p, const ip6_addr_t*) -> err_t {
                    Bytes packet(p->tot_len);
                    pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
                    // IPv6 header, then UDP (MLD reports and the rest are not ours).
                    if (packet.size() >= 48 && packet[6] == 17 && sent_packets != nullptr) {
                        Sent s{packet[7],
                               {},
                               static_cast<std::uint16_t>(packet[40] << 8 | packet[41]),
                               static_cast<std::uint16_t>(packet[42] << 8 | packet[43]),
                               Bytes(packet.begin() + 48, packet.end())};
                        // The destination address sits at bytes 24 to 39 of the IPv6 header.
                        std::memcpy(s.destination, packet.data() + 24, 16);
                        sent_packets->push_back(std::move(s));
                    }
                    return ERR_OK;
                };
                return ERR_OK;
            },
            tcpip_input);
        ip6addr_aton("fd00::1", &address);
        netif_ip6_addr_set(&netif, 0, &address);
        // A preferred address counts as valid, so the responder publishes it.
        netif_ip6_addr_set_state(&netif, 0, IP6_ADDR_PREFERRED);
        netif_set_up(&netif);
        netif_set_link_up(&netif);
        UNLOCK_TCPIP_CORE();
    }

    // The notify callback releases notified, so each packet handed to a slot wakes answer_waiting
    // once.
    void start_dnssd() {
        ASSERT_EQ(dnssd.start(
                      &netif, kHostId, timers, random,
                      [](void* context) { vorn_semaphore_release(static_cast<VornSemaphore*>(context)); },
                      notified),
                  MatterErrorOk);
    }

    void open_peer(PeerSocket& peer, std::uint16_t port, const char* local = nullptr) {
        LOCK_TCPIP_CORE();
        peer.pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        // Address reuse lets a peer share port 5353 with the responder's socket.
        ip_set_option(peer.pcb, SOF_REUSEADDR);
        ip_addr_t bound;
        ip_addr_set_zero_ip6(&bound);
        if (local != nullptr) ipaddr_aton(local, &bound);
        EXPECT_EQ(udp_bind(peer.pcb, &bound, port), ERR_OK);
        // With multicast loop on, the peer's packets to the group come back in through the
        // interface to the responder.
        udp_set_flags(peer.pcb, UDP_FLAGS_MULTICAST_LOOP);
        udp_recv(
            peer.pcb,
            [](void* arg, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
                Bytes bytes(p->tot_len);
                pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
                pbuf_free(p);
                static_cast<PeerSocket*>(arg)->received.push_back(std::move(bytes));
            },
            &peer);
        UNLOCK_TCPIP_CORE();
    }

    void peer_send(PeerSocket& peer, const Bytes& bytes, const char* to) {
        LOCK_TCPIP_CORE();
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(bytes.size()), PBUF_RAM);
        std::memcpy(p->payload, bytes.data(), bytes.size());
        ip_addr_t destination;
        ipaddr_aton(to, &destination);
        // Sent to port 5353 out of the test interface.
        EXPECT_EQ(udp_sendto_if(peer.pcb, p, &destination, kMatterMdnsPort, &netif), ERR_OK);
        pbuf_free(p);
        UNLOCK_TCPIP_CORE();
    }

    Bytes query(const char* name, std::uint16_t type, std::uint16_t id = 0) {
        Bytes buffer(512);
        // Flags 0 make the message a query.
        MatterDnsWriter writer(buffer, id, 0);
        MatterDnsName n;
        EXPECT_TRUE(MatterDnsName::from_text(name, n));
        EXPECT_TRUE(writer.question(MatterDnsSectionQuestion, n, type, kMatterDnsClassIn));
        buffer.resize(writer.finish());
        return buffer;
    }

    // Waits for receive's notify, then answers the slot on this thread.
    void answer_waiting() {
        ASSERT_EQ(vorn_semaphore_acquire(notified, 1000), VornStatusOk);
        dnssd.poll();
    }

    // A commissionable service with fixed numbers, advertised on port 5540.
    MatterDnssdCommissionable window() {
        MatterDnssdCommissionable service{};
        service.discriminator = 3840;
        service.vendor_id = 0xFFF1;
        service.product_id = 0x8001;
        service.device_type = 0x100;
        service.commissioning_mode = 1;
        service.sleepy_idle_interval_ms = 500;
        service.sleepy_active_interval_ms = 300;
        service.active_threshold_ms = 4000;
        service.port = 5540;
        return service;
    }

    VornTestChip chip;
    struct netif netif = {};
    ip6_addr_t address = {};
    MatterTestTimers timers;
    MatterTestRandom random;
    MatterDnssd dnssd;
    VornSemaphore* notified = nullptr;
    std::vector<Sent> sent;
    bool done = false;
};

TEST_F(MatterDnssdTest, ProbesAndAnnouncesAsMulticastOnTheInterface) {
    run([&] {
        start_dnssd();
        LOCK_TCPIP_CORE();
        ip6_addr_t group;
        ip6addr_aton("ff02::fb", &group);
        ip6_addr_assign_zone(&group, IP6_MULTICAST, &netif);
        // The group is looked up with the interface's zone, as joined by start.
        EXPECT_NE(mld6_lookfor_group(&netif, &group), nullptr);
        UNLOCK_TCPIP_CORE();
        dnssd.advertise_commissionable(window());
        // Drives the test timers for three seconds, enough for every probe and announcement.
        timers.run_for(3000);
        // Three probes (queries), then two announcements (responses).
        ASSERT_EQ(sent.size(), 5u);
        for (std::size_t i = 0; i < sent.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].hop_limit, 255);
            EXPECT_EQ(0, std::memcmp(sent[i].destination, kMatterMdnsGroup.data(), 16));
            EXPECT_EQ(sent[i].source_port, kMatterMdnsPort);
            EXPECT_EQ(sent[i].destination_port, kMatterMdnsPort);
            // Only packets from index 3 on carry the response flag.
            EXPECT_EQ((header_of(sent[i].payload).flags & kMatterDnsFlagResponse) != 0, i >= 3);
        }
        // The interface's address is the host's.
        EXPECT_EQ(header_of(sent[3].payload).answers, 10u);  // 9 service records and the address
        sent.clear();

        // Stopping says goodbye and leaves the group.
        dnssd.stop();
        // The goodbyes are sent within stop itself, before it returns.
        ASSERT_EQ(sent.size(), 2u);  // the service's records, then the host's
        EXPECT_EQ(header_of(sent[0].payload).answers, 9u);
        EXPECT_EQ(header_of(sent[1].payload).answers, 1u);
        LOCK_TCPIP_CORE();
        EXPECT_EQ(mld6_lookfor_group(&netif, &group), nullptr);
        UNLOCK_TCPIP_CORE();
    });
}

TEST_F(MatterDnssdTest, AnswersALegacyQuerierAndAMulticastQuery) {
    run([&] {
        PeerSocket legacy;
        PeerSocket multicast;
        start_dnssd();
        open_peer(legacy, 6000);
        // Bound to our address, not to any: lwIP hands group traffic to the responder.
        open_peer(multicast, kMatterMdnsPort, "fd00::1");
        dnssd.advertise_commissionable(window());
        timers.run_for(3000);
        sent.clear();

        // A resolver on another port asks the group: the answer goes back to it alone.
        peer_send(legacy, query("_matterc._udp.local", kMatterDnsTypePtr, 0x7777), "ff02::fb");
        // The reply is unicast to port 6000 and echoes the query's id and its question.
        answer_waiting();
        // Gives the unicast reply time to reach the legacy socket.
        vorn_delay_ms(10);
        ASSERT_EQ(legacy.received.size(), 1u);
        MatterDnsHeader header = header_of(legacy.received[0]);
        EXPECT_EQ(header.id, 0x7777);
        EXPECT_EQ(header.questions, 1u);
        EXPECT_EQ(header.answers, 1u);

        // A query to the group from port 5353: answered to the group.
        peer_send(multicast, query("0102030405060708.local", kMatterDnsTypeAaaa), "ff02::fb");
        // This query comes from port 5353, so the answer goes to the group and shows up in sent.
        answer_waiting();
        // The peers' own queries went out too.
        std::erase_if(
            sent, [](const Sent& s) { return (header_of(s.payload).flags & kMatterDnsFlagResponse) == 0; });
        // After the peers' own queries are removed from sent, only the responder's answer remains.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(0, std::memcmp(sent[0].destination, kMatterMdnsGroup.data(), 16));
        EXPECT_EQ(header_of(sent[0].payload).answers, 1u);
        dnssd.stop();
    });
}

TEST_F(MatterDnssdTest, FollowsTheInterfacesAddressesAndTheFabrics) {
    run([&] {
        start_dnssd();
        // Two fabrics, each with a node id and port 5540.
        const MatterDnssdOperational fabrics[] = {{0x87E1B004E235A130, 1, 5540}, {0x1111, 2, 5540}};
        dnssd.advertise_operational(fabrics);
        timers.run_for(3000);
        sent.clear();
        // A new address: announced again within the address check.
        ip6_addr_t global;
        ip6addr_aton("2001:db8::1", &global);
        LOCK_TCPIP_CORE();
        // A second preferred address in slot 1 should show up at the next address check.
        netif_ip6_addr_set(&netif, 1, &global);
        netif_ip6_addr_set_state(&netif, 1, IP6_ADDR_PREFERRED);
        UNLOCK_TCPIP_CORE();
        // 1500 ms covers the one-second address check and the announcement that follows.
        timers.run_for(1500);
        ASSERT_FALSE(sent.empty());
        MatterDnsReader reader(sent[0].payload);
        MatterDnsHeader header;
        ASSERT_TRUE(reader.header(header));
        std::size_t addresses = 0;
        MatterDnsRecord record;
        // Counts AAAA records among the answers: fd00::1 and 2001:db8::1.
        for (std::size_t i = 0; i < header.answers && reader.record(record); i++)
            addresses += record.type == kMatterDnsTypeAaaa;
        EXPECT_EQ(addresses, 2u);
        sent.clear();
        timers.run_for(3000);
        sent.clear();
        // The same set again changes nothing; one fabric fewer says goodbye for it.
        dnssd.advertise_operational(fabrics);
        timers.run_for(3000);
        // Advertising the same two fabrics again sends nothing.
        EXPECT_TRUE(sent.empty());
        dnssd.advertise_operational(std::span(fabrics, 1));
        // The goodbye for the dropped fabric goes out within advertise_operational, before any
        // timer runs.
        ASSERT_EQ(sent.size(), 1u);
        reader = MatterDnsReader(sent[0].payload);
        ASSERT_TRUE(reader.header(header));
        ASSERT_TRUE(reader.record(record));
        // A TTL of 0 marks a goodbye.
        EXPECT_EQ(record.ttl, 0u);
        dnssd.stop();
    });
}

}  // namespace
