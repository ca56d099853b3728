// The UDP transport on a running lwIP core: a peer socket on the same interface (lwIP loops
// traffic to its own address back) talks to the node on port 5540.
#include "matter/matter_udp.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/semaphore.h"
#include "core/vorn_test_support.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "matter/matter_exchange.h"
#include "matter_messaging_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The peer's port differs from the node's, so a test can tell that the sender's port was recorded.
constexpr std::uint16_t kPeerPort = 6000;

// The peer records every datagram it receives and releases got once for each one.
struct Peer {
    udp_pcb* pcb = nullptr;
    std::vector<Bytes> received;
    VornSemaphore* got = nullptr;
};

class MatterUdpTest : public ::testing::Test {
   protected:
    // The body runs on the test chip after lwIP and both sockets are up. The chip stops once done
    // is set, or after 30 simulated seconds if the body never finishes.
    void run(std::function<void()> body) {
        chip.boot([&] {
            start_lwip();
            // The transport releases this semaphore once for each datagram it stores. Its capacity
            // exceeds the slot count, so the overflow test's releases all fit.
            notified = vorn_semaphore_alloc(kMatterUdpReceiveSlots + 8, 0);
            ASSERT_EQ(transport.open(
                          kMatterOperationalPort,
                          [](void* context) { vorn_semaphore_release(static_cast<VornSemaphore*>(context)); },
                          notified),
                      MatterErrorOk);
            open_peer();
            body();
            done = true;
        });
        chip.run_until(done, sim_s(30));
    }

    // tcpip_init starts the core thread and releases started from it, so the netif setup below
    // runs only once lwIP is running.
    void start_lwip() {
        VornSemaphore* started = vorn_semaphore_alloc(1, 0);
        tcpip_init([](void* context) { vorn_semaphore_release(static_cast<VornSemaphore*>(context)); },
                   started);
        ASSERT_EQ(vorn_semaphore_acquire(started, 1000), VornStatusOk);
        vorn_semaphore_free(started);
        LOCK_TCPIP_CORE();
        // The interface has no real output. Its output_ip6 accepts and discards, so datagrams to
        // the node's own address reach the receive path only through lwIP's loopback.
        netif_add(
            &netif, nullptr, nullptr, nullptr, nullptr,
            [](struct netif* n) -> err_t {
                n->name[0] = 't';
                n->name[1] = 'n';
                n->mtu = 1500;
                n->output_ip6 = [](struct netif*, pbuf*, const ip6_addr_t*) -> err_t { return ERR_OK; };
                return ERR_OK;
            },
            tcpip_input);
        // The address is set to preferred so lwIP will use it as a source address.
        ip6addr_aton("fd00::1", &address);
        netif_ip6_addr_set(&netif, 0, &address);
        netif_ip6_addr_set_state(&netif, 0, IP6_ADDR_PREFERRED);
        netif_set_up(&netif);
        netif_set_link_up(&netif);
        UNLOCK_TCPIP_CORE();
    }

    void open_peer() {
        // Capacity 16 is enough for the replies these tests expect.
        peer.got = vorn_semaphore_alloc(16, 0);
        LOCK_TCPIP_CORE();
        peer.pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_EQ(udp_bind(peer.pcb, IP6_ADDR_ANY, kPeerPort), ERR_OK);
        udp_recv(
            peer.pcb,
            [](void* arg, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
                auto* self = static_cast<Peer*>(arg);
                Bytes bytes(p->tot_len);
                pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
                pbuf_free(p);
                self->received.push_back(std::move(bytes));
                vorn_semaphore_release(self->got);
            },
            &peer);
        UNLOCK_TCPIP_CORE();
    }

    // Sends from the peer socket to the node's own address on the operational port, so the
    // transport sees the peer as the sender.
    void peer_send(const Bytes& bytes) {
        LOCK_TCPIP_CORE();
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(bytes.size()), PBUF_RAM);
        std::memcpy(p->payload, bytes.data(), bytes.size());
        ip_addr_t to;
        ip_addr_copy_from_ip6(to, address);
        EXPECT_EQ(udp_sendto(peer.pcb, p, &to, kMatterOperationalPort), ERR_OK);
        pbuf_free(p);
        UNLOCK_TCPIP_CORE();
    }

    VornTestChip chip;
    struct netif netif = {};
    ip6_addr_t address = {};
    MatterUdpTransport transport;
    VornSemaphore* notified = nullptr;
    Peer peer;
    bool done = false;
};

struct Delivered {
    MatterPeerAddress from;
    Bytes bytes;
};

// The bytes are copied because poll frees the slot as soon as this callback returns, and the span
// then points at reusable storage.
void collect(const MatterPeerAddress& from, std::span<std::uint8_t> datagram, void* context) {
    static_cast<std::vector<Delivered>*>(context)->push_back({from, {datagram.begin(), datagram.end()}});
}

// Round trip: the sender address delivered by poll, including its interface index, is reused
// unchanged to reply.
TEST_F(MatterUdpTest, DatagramsComeInWithTheirSenderAndRepliesGoBack) {
    run([&] {
        peer_send({1, 2, 3});
        ASSERT_EQ(vorn_semaphore_acquire(notified, 1000), VornStatusOk);
        std::vector<Delivered> delivered;
        transport.poll(collect, &delivered);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].bytes, (Bytes{1, 2, 3}));
        EXPECT_EQ(delivered[0].from.port, kPeerPort);
        EXPECT_EQ(0, std::memcmp(delivered[0].from.ip6, address.addr, 16));
        EXPECT_EQ(delivered[0].from.interface, netif_get_index(&netif));

        ASSERT_EQ(transport.send(delivered[0].from, Bytes{4, 5}), MatterErrorOk);
        ASSERT_EQ(vorn_semaphore_acquire(peer.got, 1000), VornStatusOk);
        EXPECT_EQ(peer.received, (std::vector<Bytes>{{4, 5}}));
        EXPECT_EQ(transport.stats().sent, 1u);
        // An oversized send is rejected before lwIP is reached, so sent stays at 1.
        EXPECT_EQ(transport.send(delivered[0].from, Bytes(kMatterMaxDatagramSize + 1)),
                  MatterErrorInvalidMessageLength);
    });
}

TEST_F(MatterUdpTest, OversizedDatagramsAndThoseBeyondTheSlotsAreDropped) {
    run([&] {
        // Nothing is polled while these arrive, so once every slot is full the last two datagrams
        // have nowhere to go.
        peer_send(Bytes(kMatterMaxDatagramSize + 1, 0xEE));
        for (std::uint8_t i = 0; i < kMatterUdpReceiveSlots + 2; i++) peer_send({i});
        // The delay lets the core thread process every queued datagram before the stats are read.
        vorn_delay_ms(10);
        EXPECT_EQ(transport.stats().dropped_oversized, 1u);
        EXPECT_EQ(transport.stats().dropped_full, 2u);
        std::vector<Delivered> delivered;
        transport.poll(collect, &delivered);
        // Delivery follows arrival order, so the datagram in slot position i carries byte i.
        ASSERT_EQ(delivered.size(), kMatterUdpReceiveSlots);
        for (std::uint8_t i = 0; i < kMatterUdpReceiveSlots; i++) EXPECT_EQ(delivered[i].bytes, (Bytes{i}));
        // The slots are free again.
        while (vorn_semaphore_acquire(notified, 0) == VornStatusOk) {
        }
        // notified was drained above, so the acquire below waits for this datagram's own
        // notification.
        peer_send({9});
        ASSERT_EQ(vorn_semaphore_acquire(notified, 1000), VornStatusOk);
        delivered.clear();
        transport.poll(collect, &delivered);
        EXPECT_EQ(delivered.size(), 1u);
    });
}

// A first message of PASE from the peer, answered by a handler through the message layer.
struct Answerer : MatterUnsolicitedHandler, MatterExchangeDelegate {
    // Claims every unsolicited exchange offered to it, and answers each message with a parameter
    // response on the same exchange.
    MatterExchangeDelegate* on_unsolicited(MatterExchange&, const MatterPayloadHeader&) override {
        return this;
    }
    void on_message(MatterExchange& exchange, const MatterPayloadHeader&,
                    std::span<const std::uint8_t>) override {
        EXPECT_EQ(exchange.send(MatterProtocolIdSecureChannel, MatterSecureChannelOpcodePbkdfParamResponse,
                                Bytes{0x15, 0x18}),
                  MatterErrorOk);
    }
    void on_exchange_failed(MatterExchange&, MatterError) override {}
};

TEST_F(MatterUdpTest, TheMessageLayerAnswersThroughTheTransport) {
    run([&] {
        MatterTestTimers timers;
        MatterTestRandom random;
        auto* manager = new MatterExchangeManager();
        Answerer answerer;
        ASSERT_EQ(manager->init(transport, timers, random), MatterErrorOk);
        ASSERT_EQ(manager->register_unsolicited_handler(
                      MatterProtocolIdSecureChannel, MatterSecureChannelOpcodePbkdfParamRequest, &answerer),
                  MatterErrorOk);
        // Unsecured, from an ephemeral node id, I and R set.
        peer_send({0x04, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 1,    2,    3,    4,
                   5,    6,    7,    8,    0x05, 0x20, 0x34, 0x12, 0x00, 0x00, 0x15, 0x18});
        ASSERT_EQ(vorn_semaphore_acquire(notified, 1000), VornStatusOk);
        // Each datagram goes into the exchange manager. The handler's send runs inside this
        // deliver callback, which is why poll must call deliver without holding the core lock.
        transport.poll(
            [](const MatterPeerAddress& from, std::span<std::uint8_t> datagram, void* context) {
                static_cast<MatterExchangeManager*>(context)->on_datagram(from, datagram);
            },
            manager);
        // The reply reaches the peer through the loopback, released by the peer's receive
        // callback.
        ASSERT_EQ(vorn_semaphore_acquire(peer.got, 1000), VornStatusOk);
        ASSERT_EQ(peer.received.size(), 1u);
        const Bytes& reply = peer.received[0];
        ASSERT_EQ(reply.size(), 16u + 10u + 2u);
        EXPECT_EQ(matter_test_get_le(reply, 8, 8), 0x0807060504030201u);  // to the peer's ephemeral id
        EXPECT_EQ(reply[16], 0x06);                                       // A and R
        EXPECT_EQ(reply[17], MatterSecureChannelOpcodePbkdfParamResponse);
        EXPECT_EQ(matter_test_get_le(reply, 18, 2), 0x1234u);
        EXPECT_EQ(matter_test_get_le(reply, 22, 4), 0x11u);  // acknowledges the request
        // The manager is shut down before it is deleted and before the transport and helpers go
        // out of scope.
        manager->shutdown();
        delete manager;
    });
}

}  // namespace
