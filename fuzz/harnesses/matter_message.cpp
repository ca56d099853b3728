// The Matter message layer on any datagram: header codecs that take what they decoded back
// to the same bytes, and the whole receive path (sessions, duplicate window, decryption,
// exchanges, acknowledgements) behind an unsecured session and a secure one whose keys are
// known, so a message that reaches a handler can also be answered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "matter/matter_exchange.h"
#include "matter/matter_message_header.h"

namespace {

// Holds one pending timer: start_timer overwrites any earlier callback and cancel_timer clears it
// whatever the arguments; time only moves when the harness advances now, which starts at 1000.
class Clock : public MatterTimerService {
   public:
    std::uint64_t now_ms() override { return now; }
    MatterError start_timer(std::uint32_t delay_ms, MatterTimerCallback cb, void* ctx) override {
        callback = cb;
        context = ctx;
        deadline = now + delay_ms;
        return MatterErrorOk;
    }
    void cancel_timer(MatterTimerCallback, void*) override { callback = nullptr; }
    std::uint64_t now = 1000;
    MatterTimerCallback callback = nullptr;
    void* context = nullptr;
    std::uint64_t deadline = 0;
};

class Counter : public MatterRandomSource {
   public:
    MatterError fill(std::span<std::uint8_t> bytes) override {
        // Deterministic bytes: each is the low byte of state times 29, so a fresh Counter fills
        // 29, 58, 87 and so on.
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(state++ * 29);
        return MatterErrorOk;
    }
    std::uint32_t state = 1;
};

class Sink : public MatterTransport {
   public:
    MatterError send(const MatterPeerAddress&, std::span<const std::uint8_t> datagram) override {
        // Any datagram the stack sends must fit the maximum datagram size.
        if (datagram.size() > kMatterMaxDatagramSize) std::abort();
        return MatterErrorOk;
    }
};

// Answers every message of every exchange, and closes every other one.
struct Echo : MatterUnsolicitedHandler, MatterExchangeDelegate {
    MatterExchangeDelegate* on_unsolicited(MatterExchange&, const MatterPayloadHeader& header) override {
        // Even opcodes get this delegate; odd ones are left unhandled.
        return header.opcode & 1 ? nullptr : this;
    }
    void on_message(MatterExchange& exchange, const MatterPayloadHeader& header,
                    std::span<const std::uint8_t> payload) override {
        (void)exchange.send(header.protocol_id, static_cast<std::uint8_t>(header.opcode + 1), payload);
        if (++messages % 2 == 0) exchange.close();
    }
    void on_exchange_failed(MatterExchange&, MatterError) override {}
    std::uint32_t messages = 0;
};

void check_header_round_trip(std::span<const std::uint8_t> data) {
    MatterPacketHeader header;
    std::size_t size = 0;
    // Bytes that fail to decode are not checked further; a successful decode must not claim more
    // bytes than the input has.
    if (matter_packet_header_decode(data, header, size) != MatterErrorOk) return;
    if (size > data.size()) std::abort();
    if (header.security_flags & kMatterSecurityFlagExtensions) return;  // never re-encoded
    std::uint8_t out[kMatterPacketHeaderMaxSize];
    std::size_t out_size = 0;
    // The flags' reserved bit is ignored on receipt and never sent.
    if (matter_packet_header_encode(header, out, out_size) != MatterErrorOk || out_size != size ||
        out[0] != (data[0] & ~0x08) || std::memcmp(out + 1, data.data() + 1, size - 1) != 0)
        std::abort();
    MatterPayloadHeader payload_header;
    std::size_t payload_size = 0;
    if (matter_payload_header_decode(data.subspan(size), payload_header, payload_size) != MatterErrorOk)
        return;
    if (payload_header.exchange_flags & kMatterExchangeFlagSecuredExtensions) return;
    std::uint8_t payload_out[kMatterPayloadHeaderMaxSize];
    // out_size is reused for the payload header, which must re-encode to exactly the bytes that
    // follow the packet header.
    if (matter_payload_header_encode(payload_header, payload_out, out_size) != MatterErrorOk ||
        out_size != payload_size || std::memcmp(payload_out, data.data() + size, payload_size) != 0)
        std::abort();
}

// The manager is placement-constructed here for every input and destroyed explicitly, so no heap
// block carries over between inputs.
alignas(MatterExchangeManager) unsigned char manager_storage[sizeof(MatterExchangeManager)];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_header_round_trip({data, size});

    static Clock clock;
    static Counter random;
    static Sink sink;
    static Echo echo;
    // Resetting the static helpers gives each input the same clock at 1000 ms, the same random
    // sequence and no pending timer.
    clock = Clock{};
    random = Counter{};
    auto* manager = new (manager_storage) MatterExchangeManager();
    if (manager->init(sink, clock, random) != MatterErrorOk) std::abort();
    // Opcodes 0x20-0x23 of the secure channel and 0x02-0x05 of the interaction model go to Echo,
    // which accepts only the even ones.
    for (std::uint8_t opcode = 0; opcode < 4; opcode++) {
        (void)manager->register_unsolicited_handler(MatterProtocolIdSecureChannel, 0x20 + opcode, &echo);
        (void)manager->register_unsolicited_handler(MatterProtocolIdInteractionModel, 0x02 + opcode, &echo);
    }
    std::uint16_t local_id = 0;
    MatterSessionRef session;
    MatterSecureSessionParams params = {};
    params.type = MatterSecureSessionTypePase;
    params.role = MatterSessionRoleResponder;
    params.peer_session_id = 1;
    params.peer_mrp = kMatterMrpDefaults;
    // A PASE responder session toward peer session id 1 is reserved and then activated; failing
    // either stops the run.
    if (manager->reserve_secure_session(local_id) != MatterErrorOk ||
        manager->activate_secure_session(local_id, params, session) != MatterErrorOk)
        std::abort();

    // The input is a series of datagrams, each led by a 2-byte length, with time passing between.
    const MatterPeerAddress peer = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5540, 1};
    std::uint8_t datagram[kMatterMaxDatagramSize + 8];
    std::size_t at = 0;
    while (size - at >= 2) {
        // The length is little-endian, so bytes 0x05 0x01 give 261; it is clipped to what remains
        // and to the buffer, which is 8 bytes over the stack's limit.
        std::size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        if (length > sizeof datagram) length = sizeof datagram;
        std::memcpy(datagram, data + at, length);
        at += length;
        manager->on_datagram(peer, {datagram, length});
        clock.now += 150;
        // Each datagram advances time 150 ms; a due timer is cleared before it runs so its
        // callback can start a new one.
        if (clock.callback != nullptr && clock.deadline <= clock.now) {
            MatterTimerCallback callback = clock.callback;
            clock.callback = nullptr;
            callback(clock.context);
        }
    }
    // Let every retransmission and timeout run out.
    for (int i = 0; i < 64 && clock.callback != nullptr; i++) {
        // Jumps straight to each deadline, at most 64 times, so timer chains that rearm forever
        // still end.
        clock.now = clock.deadline;
        MatterTimerCallback callback = clock.callback;
        clock.callback = nullptr;
        callback(clock.context);
    }
    manager->shutdown();
    // The destructor must be called by hand because the object was built with placement new.
    manager->~MatterExchangeManager();
    return 0;
}
