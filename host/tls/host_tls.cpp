/*
 * Encodes requests for the chip's TLS channel and decodes its answers without doing any I/O. The
 * request helpers build 812-byte frames and record each frame's id and type in pending_. feed()
 * checks an 808-byte answer against that record and queues a HostTlsAnswer or HostTlsMalformed.
 * poll_event() hands these out in arrival order.
 */
#include "host_tls.h"

#include <stdexcept>

namespace zoz::host {

namespace {

// Little-endian: bytes 01 02 00 00 at `at` read as 0x201 = 513.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

HostTlsKey host_tls_parse_key(const std::string& text) {
    if (text == "intermediate" || text == "0") return HostTlsKey::Intermediate;
    if (text == "device" || text == "1") return HostTlsKey::Device;
    throw std::invalid_argument("unknown key \"" + text + "\" (known: device, intermediate)");
}

std::string host_tls_status_name(std::uint8_t status) {
    switch (status) {
        case 0:
            return "ok";
        case 1:
            return "timeout";
        case 2:
            return "internal error";
        default:
            return std::to_string(status);
    }
}

// Layout: byte 0 is the type, bytes 2 and 3 the id low byte first, byte 4 the key, bytes 8 to 807
// the zero-padded message, and bytes 808 to 811 its length little-endian. Bytes 1 and 5 to 7 stay
// zero.
std::vector<std::uint8_t> host_tls_request(HostTlsRequestType type, std::uint16_t id, std::uint8_t key_id,
                                           std::span<const std::uint8_t> message) {
    if (message.size() > kHostTlsMessageMax)
        throw std::invalid_argument("a message to sign holds at most 800 bytes, not " +
                                    std::to_string(message.size()));
    std::vector<std::uint8_t> out(kHostTlsRequestSize, 0);
    out[0] = static_cast<std::uint8_t>(type);
    out[2] = static_cast<std::uint8_t>(id);
    out[3] = static_cast<std::uint8_t>(id >> 8);
    out[4] = key_id;
    std::copy(message.begin(), message.end(), out.begin() + 8);
    write_u32(out, 808, static_cast<std::uint32_t>(message.size()));
    return out;
}

// The caller has already encoded next_id_ into the message, since arguments are evaluated before
// this body runs. The type is remembered under that id, then the id advances, wrapping from 65535
// to 0.
std::vector<std::uint8_t> HostTlsClient::track(HostTlsRequestType type, std::vector<std::uint8_t> message) {
    pending_[next_id_] = type;
    next_id_ = static_cast<std::uint16_t>(next_id_ + 1);
    return message;
}

std::vector<std::uint8_t> HostTlsClient::request_certificate(HostTlsKey key) {
    return track(
        HostTlsRequestType::GetCertificate,
        host_tls_request(HostTlsRequestType::GetCertificate, next_id_, static_cast<std::uint8_t>(key)));
}

std::vector<std::uint8_t> HostTlsClient::request_sign(HostTlsKey key, std::span<const std::uint8_t> message) {
    return track(HostTlsRequestType::SignMessage, host_tls_request(HostTlsRequestType::SignMessage, next_id_,
                                                                   static_cast<std::uint8_t>(key), message));
}

void HostTlsClient::feed(std::span<const std::uint8_t> payload) {
    if (payload.size() != kHostTlsResponseSize) {
        events_.push_back(
            HostTlsMalformed{"an answer of " + std::to_string(payload.size()) + " bytes, not 808"});
        return;
    }
    // Answer header: byte 0 type, byte 1 status, bytes 2 and 3 the id low byte first.
    const std::uint16_t id = static_cast<std::uint16_t>(payload[2] | payload[3] << 8);
    const auto it = pending_.find(id);
    // An unknown id, or a known id with a different type, is reported without erasing the pending
    // entry, so the matching answer can still arrive.
    if (it == pending_.end() || static_cast<std::uint8_t>(it->second) != payload[0]) {
        events_.push_back(HostTlsMalformed{"an answer with id " + std::to_string(id) + " nobody asked for"});
        return;
    }
    HostTlsAnswer answer{it->second, id, payload[1], {}};
    pending_.erase(it);
    if (answer.status == 0) {
        const bool certificate = answer.type == HostTlsRequestType::GetCertificate;
        constexpr std::size_t at = 4;  // both answers' data start after the header
        const std::size_t capacity = certificate ? kHostTlsCertificateMax : kHostTlsSignatureMax;
        // The length sits right after the data field. A certificate answer holds 800 data bytes at
        // 4 to 803 and its length at 804 to 807. A signature holds 80 bytes at 4 to 83 and its
        // length at 84 to 87. A 70-byte signature copies bytes 4 to 73.
        const std::uint32_t length = read_u32(payload, at + capacity);
        // The pending entry is already erased here, so an over-long claim ends its request as
        // malformed.
        if (length > capacity) {
            events_.push_back(HostTlsMalformed{"an answer claiming " + std::to_string(length) +
                                               " bytes in a " + std::to_string(capacity) + "-byte field"});
            return;
        }
        answer.bytes.assign(payload.begin() + at, payload.begin() + at + length);
    }
    events_.push_back(std::move(answer));
}

std::optional<HostTlsEvent> HostTlsClient::poll_event() {
    if (events_.empty()) return std::nullopt;
    HostTlsEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace zoz::host
