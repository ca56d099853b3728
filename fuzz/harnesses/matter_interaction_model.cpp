// The interaction model's request parsers on any bytes: the first byte picks the message
// (Read, Subscribe, Write, Invoke, Timed, StatusResponse), the rest is its payload. The engine
// has a few events logged for event paths to find, and answers on a recording channel; the peer then acknowledges every chunk until the
// interaction ends. Nothing may be sent on a closed channel, no answer may outgrow a message,
// and every answer must be well-formed TLV.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "matter/matter_descriptor_server.h"
#include "matter/matter_interaction_model.h"
#include "matter/matter_on_off_server.h"

namespace {

constexpr std::uint8_t kOpcodes[] = {MatterImOpcodeReadRequest,  MatterImOpcodeSubscribeRequest,
                                     MatterImOpcodeWriteRequest, MatterImOpcodeInvokeRequest,
                                     MatterImOpcodeTimedRequest, MatterImOpcodeStatusResponse};
const std::uint8_t kStatusSuccess[] = {0x15, 0x24, 0x00, 0x00, 0x24, 0xFF, 0x0B, 0x18};

void check_tlv(std::span<const std::uint8_t> payload) {
    MatterTlvReader reader(payload);
    for (;;) {
        const MatterError error = reader.next();
        if (error == MatterErrorEndOfTlv) {
            if (reader.depth() == 0) return;
            if (reader.exit_container() != MatterErrorOk) std::abort();
            continue;
        }
        if (error != MatterErrorOk) std::abort();
        if (matter_tlv_type_is_container(reader.type()) && reader.enter_container() != MatterErrorOk)
            std::abort();
    }
}

class Channel final : public MatterImChannel {
   public:
    MatterError send(std::uint8_t, std::span<const std::uint8_t> payload) override {
        if (closed || payload.size() > kMatterImMaxPayloadSize) std::abort();
        check_tlv(payload);
        sends++;
        return MatterErrorOk;
    }
    void expect_response(std::uint32_t) override {}
    void close() override { closed = true; }
    const MatterImSubject& subject() const override { return m_subject; }
    MatterSessionRef session() const override { return {MatterSessionKindSecure, 0}; }
    bool closed = false;
    std::size_t sends = 0;

   private:
    MatterImSubject m_subject = {MatterAuthModePase, 0, 0, {}};
};

class Host final : public MatterImHost {
   public:
    MatterImChannel* open_channel(MatterSessionRef) override { return nullptr; }
};

class Clock final : public MatterTimerService {
   public:
    std::uint64_t now_ms() override { return 0; }
    MatterError start_timer(std::uint32_t, MatterTimerCallback, void*) override { return MatterErrorOk; }
    void cancel_timer(MatterTimerCallback, void*) override {}
};

class Random final : public MatterRandomSource {
   public:
    MatterError fill(std::span<std::uint8_t> bytes) override {
        for (std::uint8_t& b : bytes) b = 0x5A;
        return MatterErrorOk;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Clock clock;
    Host host;
    Random random;
    auto store = std::make_unique<MatterAttributeStore>();
    auto access = std::make_unique<MatterAccessControl>();
    auto engine = std::make_unique<MatterInteractionModel>();
    MatterDescriptorServer descriptor;
    store->init(nullptr, random);
    access->init(nullptr);
    if (engine->init(*store, *access, clock, host) != MatterErrorOk) std::abort();
    OnOffServer::Instance().init(*store, clock);
    (void)engine->register_server(0, 0x001D, &descriptor);
    (void)engine->register_server(1, 0x001D, &descriptor);
    (void)engine->register_server(1, 0x0006, &OnOffServer::Instance());
    engine->set_max_payload_size(256);
    auto events = std::make_unique<MatterEventLog>();
    if (events->init(nullptr, clock) != MatterErrorOk) std::abort();
    engine->set_event_log(events.get());
    const std::uint8_t fields[] = {0x15, 0x24, 0x00, 0x07, 0x18};
    (void)events->emit(0, 0x0028, 0x00, MatterEventPriorityCritical, 0, fields);  // StartUp
    (void)events->emit(0, 0x0033, 0x03, MatterEventPriorityCritical, 0, fields);  // BootReason
    (void)events->emit(0, 0x001F, 0x00, MatterEventPriorityInfo, 1, fields);      // an ACL change

    Channel channel;
    const std::uint8_t opcode = kOpcodes[data[0] % sizeof kOpcodes];
    engine->on_message(channel, opcode, {data + 1, size - 1});
    // A timed request is followed by the same bytes as a write; chunks are acknowledged.
    if (!channel.closed && opcode == MatterImOpcodeTimedRequest)
        engine->on_message(channel, MatterImOpcodeWriteRequest, {data + 1, size - 1});
    for (int round = 0; round < 64 && !channel.closed; round++)
        engine->on_message(channel, MatterImOpcodeStatusResponse, kStatusSuccess);
    engine->on_channel_failed(channel);
    engine->shutdown();
    OnOffServer::Instance().shutdown();
    return 0;
}
