// The multicast DNS responder on any datagram: the reader walks every name, question and
// record (through any pointers), and the responder, advertising a commissionable and two
// operational services, answers or checks each message as a query or a response would be.
// Everything it sends must read back whole and fit a packet.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "matter/matter_mdns_responder.h"

namespace {

void read_all(std::span<const std::uint8_t> message) {
    MatterDnsReader reader(message);
    MatterDnsHeader header;
    if (!reader.header(header)) return;
    MatterDnsQuestion question;
    for (std::size_t i = 0; i < header.questions; i++)
        if (!reader.question(question)) return;
    MatterDnsRecord record;
    MatterDnsName name;
    std::size_t records = static_cast<std::size_t>(header.answers) + header.authorities + header.additionals;
    for (std::size_t i = 0; i < records; i++) {
        if (!reader.record(record)) return;
        if (record.rdata_offset + record.rdata_length > message.size()) std::abort();
        (void)reader.name_at(record.rdata_offset, name);
    }
}

struct CheckingSink : MatterMdnsSink {
    void send(std::span<const std::uint8_t> packet, const MatterMdnsDestination&) override {
        if (packet.size() > kMatterMdnsPacketMax) std::abort();
        MatterDnsReader reader(packet);
        MatterDnsHeader header;
        if (!reader.header(header)) std::abort();
        MatterDnsQuestion question;
        for (std::size_t i = 0; i < header.questions; i++)
            if (!reader.question(question)) std::abort();
        MatterDnsRecord record;
        std::size_t records = static_cast<std::size_t>(header.answers) + header.authorities + header.additionals;
        for (std::size_t i = 0; i < records; i++)
            if (!reader.record(record)) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CheckingSink sink;
    static MatterMdnsResponder* responder = nullptr;
    delete responder;
    responder = new MatterMdnsResponder();
    const std::uint8_t host[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    responder->set_host(host);
    const MatterMdnsAddress addresses[] = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                           {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    responder->set_addresses(addresses);
    MatterMdnsCommissionable window{};
    window.long_discriminator = 3840;
    window.vendor_id = 0xFFF1;
    window.product_id = 0x8001;
    window.device_type = 0x100;
    window.device_name = "light";
    window.commissioning_mode = 1;
    window.mrp = {500, 300, 4000};
    window.port = 5540;
    window.instance = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    if (responder->set_commissionable(window, sink) != MatterErrorOk ||
        responder->add_operational(0x87E1B004E235A130, 1, {}, 5540) != MatterErrorOk ||
        responder->add_operational(0x1111, 2, {}, 5540) != MatterErrorOk)
        std::abort();
    while (responder->tick(sink)) {
    }

    read_all({data, size});
    // A series of datagrams, each led by a 2-byte length; its first byte's low bits pick the
    // source (a multicast querier, a legacy one, one asking our address directly).
    std::size_t at = 0;
    std::uint8_t datagram[kMatterMdnsPacketMax];
    while (size - at >= 2) {
        std::size_t length = data[at] | (data[at + 1] & 0x0F) << 8;
        const std::uint8_t kind = data[at + 1] >> 4;
        at += 2;
        if (length > size - at) length = size - at;
        if (length > sizeof datagram) length = sizeof datagram;
        std::copy(data + at, data + at + length, datagram);
        at += length;
        MatterMdnsSource from{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99},
                              static_cast<std::uint16_t>(kind & 1 ? 40000 : kMatterMdnsPort), (kind & 2) == 0};
        read_all({datagram, length});
        responder->on_message({datagram, length}, from, sink);
        (void)responder->tick(sink);
    }
    for (int i = 0; i < 40 && responder->tick(sink); i++) {
    }
    responder->withdraw_all(sink);
    return 0;
}
