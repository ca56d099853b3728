/*
 * Encodes and decodes the messages of the up socket. Writer appends little-endian integers, texts
 * with a 16-bit count and a trailing run of bytes to a vector. Reader takes them back out of a
 * span and latches a failure flag on a short read instead of throwing. Each message type has a
 * write_fields and read_fields pair that lists its fields in the same order, and types with no
 * fields fall to the templates that do nothing. host_up_encode prefixes the type byte and a 32-bit
 * length. HostUpReader::next buffers bytes until one whole body is present, then decode_as picks
 * the variant alternative by the type byte and requires the body to be used up exactly.
 */
#include "host_up_protocol.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace zoz::host {
namespace {

class Writer {
   public:
    void u8(std::uint8_t v) { out.push_back(v); }
    // Low byte first: 0x1234 is written as 0x34, then 0x12.
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void text(const std::string& s) {
        // A string longer than 65535 bytes is cut to its first 65535, so the count always matches
        // the bytes that follow it.
        u16(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
        out.insert(out.end(), s.begin(), s.begin() + std::min<std::size_t>(s.size(), 0xFFFF));
    }
    // The rest of the body.
    void rest(const std::vector<std::uint8_t>& data) { out.insert(out.end(), data.begin(), data.end()); }
    // The encoded bytes so far; host_up_encode reads this directly.
    std::vector<std::uint8_t> out;
};

// Once ok_ turns false it stays false, and every later u8 returns 0, so a caller can read all
// fields and check the result once at the end.
class Reader {
   public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
    bool ok() const { return ok_; }
    std::uint8_t u8() {
        if (at_ >= body_.size()) {
            ok_ = false;
            return 0;
        }
        return body_[at_++];
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    std::string text() {
        const std::size_t size = u16();
        // A failed count read leaves size meaningless, so ok_ is tested first. at_ never passes
        // body_.size(), so the subtraction cannot wrap.
        if (!ok_ || body_.size() - at_ < size) {
            ok_ = false;
            return {};
        }
        std::string s(body_.begin() + static_cast<std::ptrdiff_t>(at_),
                      body_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return s;
    }
    std::vector<std::uint8_t> rest() {
        // This may be empty, and that is not an error here: a Send or Frame with no data decodes
        // fine.
        std::vector<std::uint8_t> data(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.end());
        at_ = body_.size();
        return data;
    }
    // Bytes left unread make the message malformed, as well as any short read.
    bool done() const { return ok_ && at_ == body_.size(); }

   private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

void write_fields(Writer& w, const HostUpHello& m) {
    w.text(m.build);
    w.text(m.command);
}
void write_fields(Writer& w, const HostUpOpen& m) {
    w.u8(m.channel);
    w.u8(m.exclusive ? 1 : 0);
}
void write_fields(Writer& w, const HostUpSend& m) {
    w.u8(m.channel);
    w.rest(m.data);
}
void write_fields(Writer& w, const HostUpWelcome& m) {
    w.text(m.build);
    w.text(m.port);
    w.text(m.control_string);
    w.u16(m.chip_channels);
    w.u32(m.pid);
}
void write_fields(Writer& w, const HostUpRefused& m) {
    w.u8(m.exit_code);
    w.text(m.line);
}
void write_fields(Writer& w, const HostUpChannelOpened& m) {
    w.u8(m.channel);
}
void write_fields(Writer& w, const HostUpFrame& m) {
    w.u8(m.channel);
    w.rest(m.data);
}
void write_fields(Writer& w, const HostUpFrameTrace& m) {
    w.u8(m.from_chip ? 1 : 0);
    w.u8(m.channel);
    w.rest(m.data);
}
void write_fields(Writer& w, const HostUpLinkLost& m) {
    w.u8(m.exit_code);
    w.text(m.line);
}
// Messages without fields.
template <typename T>
void write_fields(Writer&, const T&) {}

void read_fields(Reader& r, HostUpHello& m) {
    m.build = r.text();
    m.command = r.text();
}
void read_fields(Reader& r, HostUpOpen& m) {
    m.channel = r.u8();
    m.exclusive = r.u8() != 0;
}
void read_fields(Reader& r, HostUpSend& m) {
    m.channel = r.u8();
    m.data = r.rest();
}
void read_fields(Reader& r, HostUpWelcome& m) {
    m.build = r.text();
    m.port = r.text();
    m.control_string = r.text();
    m.chip_channels = r.u16();
    m.pid = r.u32();
}
void read_fields(Reader& r, HostUpRefused& m) {
    m.exit_code = r.u8();
    m.line = r.text();
}
void read_fields(Reader& r, HostUpChannelOpened& m) {
    m.channel = r.u8();
}
void read_fields(Reader& r, HostUpFrame& m) {
    m.channel = r.u8();
    m.data = r.rest();
}
void read_fields(Reader& r, HostUpFrameTrace& m) {
    m.from_chip = r.u8() != 0;
    m.channel = r.u8();
    m.data = r.rest();
}
void read_fields(Reader& r, HostUpLinkLost& m) {
    m.exit_code = r.u8();
    m.line = r.text();
}
template <typename T>
void read_fields(Reader&, T&) {}

// Walks the variant's indices at compile time until one equals the type byte. A type past the last
// alternative, such as 99, reaches the end and yields nothing.
template <std::size_t I = 0>
std::optional<HostUpMessage> decode_as(std::uint8_t type, Reader& r) {
    if constexpr (I == std::variant_size_v<HostUpMessage>) {
        return std::nullopt;
    } else {
        if (type != I) return decode_as<I + 1>(type, r);
        // The message starts value-initialised, so a type with no fields decodes from an empty
        // body and fails done() if the body has anything else.
        std::variant_alternative_t<I, HostUpMessage> message{};
        read_fields(r, message);
        if (!r.done()) return std::nullopt;
        return HostUpMessage(std::move(message));
    }
}

}  // namespace

// The variant's index is the type byte, so the order of HostUpMessage is the wire format.
std::vector<std::uint8_t> host_up_encode(const HostUpMessage& message) {
    Writer body;
    body.u8(static_cast<std::uint8_t>(message.index()));
    std::visit([&](const auto& m) { write_fields(body, m); }, message);
    Writer out;
    // The length covers the type byte and the fields but not its own 4 bytes: Hello{"ab","x"}
    // gives 1 + 2 + 2 + 2 + 1 = 8.
    out.u32(static_cast<std::uint32_t>(body.out.size()));
    out.rest(body.out);
    return out.out;
}

void HostUpReader::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<HostUpMessage> HostUpReader::next() {
    // After a problem this returns nothing for good. With fewer than 4 bytes the length is not
    // known yet.
    if (!problem_.empty() || buffer_.size() < 4) return std::nullopt;
    const std::size_t size = buffer_[0] | buffer_[1] << 8 | buffer_[2] << 16 | std::size_t{buffer_[3]} << 24;
    // The length is checked before waiting for the body, so a bogus length of up to 4 GiB never
    // makes the buffer grow to match it. A zero length cannot hold a type byte. For example,
    // {0,0,0x20,0} is 0x200000, which is 2 MiB and over the 1 MiB limit.
    if (size == 0 || size > kHostUpMessageMax) {
        problem_ = "a message of " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    if (buffer_.size() < 4 + size) return std::nullopt;
    // The type byte sits at offset 4, so the fields are the size - 1 bytes that start at offset 5.
    Reader r(std::span<const std::uint8_t>(buffer_).subspan(5, size - 1));
    const std::uint8_t type = buffer_[4];
    std::optional<HostUpMessage> message = decode_as(type, r);
    if (!message) {
        problem_ = "a malformed message of type " + std::to_string(type);
        return std::nullopt;
    }
    // Bytes are dropped only after a successful decode. A failed message stays in the buffer,
    // behind problem_.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(4 + size));
    return message;
}

}  // namespace zoz::host
