// DNS messages as multicast DNS uses them: a reader that takes names apart through
// compression pointers without ever looping or reading past the message, and a writer that
// compresses the names it writes against those already in the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::size_t kMatterDnsHeaderSize = 12;
// A name in wire form, its terminating zero included, is at most this long.
inline constexpr std::size_t kMatterDnsNameMax = 255;
inline constexpr std::size_t kMatterDnsLabelMax = 63;

inline constexpr std::uint16_t kMatterDnsTypeA = 1;
inline constexpr std::uint16_t kMatterDnsTypePtr = 12;
inline constexpr std::uint16_t kMatterDnsTypeTxt = 16;
inline constexpr std::uint16_t kMatterDnsTypeAaaa = 28;
inline constexpr std::uint16_t kMatterDnsTypeSrv = 33;
inline constexpr std::uint16_t kMatterDnsTypeAny = 255;
inline constexpr std::uint16_t kMatterDnsClassIn = 1;
inline constexpr std::uint16_t kMatterDnsClassAny = 255;
// The class's top bit: "unicast response wanted" in a question, "cache flush" in a record.
inline constexpr std::uint16_t kMatterDnsClassTopBit = 0x8000;

inline constexpr std::uint16_t kMatterDnsFlagResponse = 0x8000;
inline constexpr std::uint16_t kMatterDnsFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kMatterDnsFlagTruncated = 0x0200;
inline constexpr std::uint16_t kMatterDnsOpcodeMask = 0x7800;

// A name in uncompressed wire form: length-prefixed labels, then the zero of the root.
class MatterDnsName {
   public:
    MatterDnsName() { m_bytes[0] = 0; }

    // Fails (and leaves the name as it was) when the label is empty, too long, or the name
    // would grow past its limit.
    bool append_label(std::string_view label);
    bool append(const MatterDnsName& suffix);
    // "a.b.local" (no escapes; a trailing dot is allowed).
    static bool from_text(std::string_view dotted, MatterDnsName& out);

    std::span<const std::uint8_t> wire() const { return {m_bytes, m_length + 1u}; }
    // Letters compare without regard to case, as DNS names do.
    bool operator==(const MatterDnsName& other) const;

   private:
    friend class MatterDnsReader;
    std::uint8_t m_bytes[kMatterDnsNameMax] = {};
    std::uint8_t m_length = 0;  // without the root's zero
};

// Compares two names in uncompressed wire form, letters without regard to case.
bool matter_dns_wire_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

struct MatterDnsHeader {
    std::uint16_t id;
    std::uint16_t flags;
    std::uint16_t questions;
    std::uint16_t answers;
    std::uint16_t authorities;
    std::uint16_t additionals;
};

struct MatterDnsQuestion {
    MatterDnsName name;
    std::uint16_t type;
    std::uint16_t klass;  // without the top bit
    bool unicast_response;
};

struct MatterDnsRecord {
    MatterDnsName name;
    std::uint16_t type;
    std::uint16_t klass;  // without the top bit
    bool cache_flush;
    std::uint32_t ttl;
    std::size_t rdata_offset;  // within the message, for names in the data
    std::uint16_t rdata_length;
};

// Reads a message front to back: header, then each question, then each record. Every read
// fails cleanly on a truncated or malformed message.
class MatterDnsReader {
   public:
    explicit MatterDnsReader(std::span<const std::uint8_t> message) : m_message(message) {}

    bool header(MatterDnsHeader& out);
    bool question(MatterDnsQuestion& out);
    bool record(MatterDnsRecord& out);

    // The name at `offset`, pointers followed; `end` gets the offset just after the name
    // where it starts (not where a pointer led).
    bool name_at(std::size_t offset, MatterDnsName& out, std::size_t* end = nullptr) const;
    std::span<const std::uint8_t> rdata(const MatterDnsRecord& record) const {
        return m_message.subspan(record.rdata_offset, record.rdata_length);
    }

   private:
    bool read_u16(std::uint16_t& out);
    bool read_u32(std::uint32_t& out);

    std::span<const std::uint8_t> m_message;
    std::size_t m_offset = 0;
};

enum MatterDnsSection : std::uint8_t {
    MatterDnsSectionQuestion,
    MatterDnsSectionAnswer,
    MatterDnsSectionAuthority,
    MatterDnsSectionAdditional,
};

// Writes a message into a caller's buffer; sections must come in order. A record that does
// not fit is left out whole and the call returns false; the message stays valid.
class MatterDnsWriter {
   public:
    MatterDnsWriter(std::span<std::uint8_t> buffer, std::uint16_t id, std::uint16_t flags);

    bool question(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type,
                  std::uint16_t klass);
    bool ptr(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass, std::uint32_t ttl,
             const MatterDnsName& target);
    bool srv(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass, std::uint32_t ttl,
             std::uint16_t port, const MatterDnsName& target);
    bool txt(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass, std::uint32_t ttl,
             std::span<const std::uint8_t> strings);
    bool aaaa(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass, std::uint32_t ttl,
              std::span<const std::uint8_t, 16> address);

    std::uint16_t count(MatterDnsSection section) const { return m_counts[section]; }
    std::uint16_t records() const;
    // Fills in the header; the message is the first `size()` bytes of the buffer.
    std::size_t finish();
    std::size_t size() const { return m_offset; }

   private:
    static constexpr std::size_t kNameOffsetsMax = 48;
    struct Mark {
        std::size_t offset;
        std::size_t name_offsets;
    };

    Mark mark() const { return {m_offset, m_name_offset_count}; }
    bool fail(Mark at);
    bool begin(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type, std::uint16_t klass);
    bool record_head(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type,
                     std::uint16_t klass, std::uint32_t ttl, std::size_t& rdlength_at);
    bool end_record(MatterDnsSection section, std::size_t rdlength_at);
    bool put_name(const MatterDnsName& name);
    bool put_u8(std::uint8_t value);
    bool put_u16(std::uint16_t value);
    bool put_u32(std::uint32_t value);
    bool put_bytes(std::span<const std::uint8_t> bytes);

    std::span<std::uint8_t> m_buffer;
    std::size_t m_offset = kMatterDnsHeaderSize;
    std::uint16_t m_id;
    std::uint16_t m_flags;
    MatterDnsSection m_section = MatterDnsSectionQuestion;
    std::uint16_t m_counts[4] = {};
    // Where each label written in full starts: later names point to these.
    std::uint16_t m_name_offsets[kNameOffsetsMax] = {};
    std::size_t m_name_offset_count = 0;
};
