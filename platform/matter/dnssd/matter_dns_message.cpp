/*
 * Implements DNS names, the message reader and the compressing writer. Names stay in uncompressed
 * wire form, ending in the root's zero byte. The reader keeps one cursor: header() resets it, and
 * question() and record() each move it past what they parse, while name_at() follows compression
 * pointers without moving it. The writer reserves the 12 header bytes, appends questions and
 * records in section order, and remembers where each fully written label starts so later names can
 * point back to it. finish() then writes the header with the section counts; each writer entry
 * point rolls its bytes and name offsets back to a mark on failure.
 */
#include "matter/matter_dns_message.h"

#include <algorithm>
#include <cstring>

namespace {

// The top two bits of a length byte: both set mark a compression pointer whose other 14 bits give
// an offset, and one set marks a reserved label type.
constexpr std::uint8_t kPointerBits = 0xC0;
// A name has at most 127 labels; more jumps than that cannot belong to a sound name.
constexpr std::size_t kJumpsMax = 127;

// Only ASCII A..Z are shifted by 32; every other byte compares exactly.
std::uint8_t lower(std::uint8_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

}  // namespace

// Sizes must match first, so a name never equals a longer name that merely starts with it.
bool matter_dns_wire_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Length bytes are at most 63, below every letter, so lowering every byte is safe.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](std::uint8_t x, std::uint8_t y) { return lower(x) == lower(y); });
}

// Checks the fit before writing: the new length byte, the label and the root zero must stay within
// 255 bytes. For example, with m_length 250 a 3-byte label needs 250+1+3+1 = 255 and fits, while a
// 4-byte label fails.
bool MatterDnsName::append_label(std::string_view label) {
    if (label.empty() || label.size() > kMatterDnsLabelMax ||
        m_length + 1u + label.size() + 1u > kMatterDnsNameMax)
        return false;
    m_bytes[m_length] = static_cast<std::uint8_t>(label.size());
    std::memcpy(m_bytes + m_length + 1, label.data(), label.size());
    m_length = static_cast<std::uint8_t>(m_length + 1 + label.size());
    // Re-terminates the name, since the new length byte overwrote the previous root zero.
    m_bytes[m_length] = 0;
    return true;
}

bool MatterDnsName::append(const MatterDnsName& suffix) {
    // The suffix's labels and its root zero are copied over this name's root zero, so only one
    // root byte is counted.
    if (m_length + suffix.m_length + 1u > kMatterDnsNameMax) return false;
    std::memcpy(m_bytes + m_length, suffix.m_bytes, suffix.m_length + 1u);
    m_length = static_cast<std::uint8_t>(m_length + suffix.m_length);
    return true;
}

// Builds into a local name, so out is untouched on failure; "" and "." both give the root name
// alone.
bool MatterDnsName::from_text(std::string_view dotted, MatterDnsName& out) {
    MatterDnsName name;
    if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
    while (!dotted.empty()) {
        std::size_t dot = dotted.find('.');
        // An empty label, from ".." or a leading dot, fails inside append_label.
        if (!name.append_label(dotted.substr(0, dot))) return false;
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
        // A dot with nothing after it here means the text ended in two dots (one was already
        // removed), which fails.
        if (dot != std::string_view::npos && dotted.empty()) return false;
    }
    out = name;
    return true;
}

bool MatterDnsName::operator==(const MatterDnsName& other) const {
    return matter_dns_wire_equal(wire(), other.wire());
}

bool MatterDnsReader::read_u16(std::uint16_t& out) {
    // Compares remaining room rather than adding to m_offset; every advance is checked first, so
    // m_offset never passes the message size.
    if (m_message.size() - m_offset < 2) return false;
    // Network order: bytes 0x12 0x34 give 0x1234.
    out = static_cast<std::uint16_t>(m_message[m_offset] << 8 | m_message[m_offset + 1]);
    m_offset += 2;
    return true;
}

bool MatterDnsReader::read_u32(std::uint32_t& out) {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    if (!read_u16(high) || !read_u16(low)) return false;
    out = static_cast<std::uint32_t>(high) << 16 | low;
    return true;
}

bool MatterDnsReader::header(MatterDnsHeader& out) {
    // Always starts at byte 0, so calling header() again rewinds the reader.
    m_offset = 0;
    return read_u16(out.id) && read_u16(out.flags) && read_u16(out.questions) && read_u16(out.answers) &&
           read_u16(out.authorities) && read_u16(out.additionals);
}

// out is written only on success. end is set by the first pointer met, or by the terminating zero
// when no jump happened, so it marks where the name's own bytes at the starting offset end.
bool MatterDnsReader::name_at(std::size_t offset, MatterDnsName& out, std::size_t* end) const {
    MatterDnsName name;
    // Every pointer must lead before where the previous part of the name began, so the
    // walk only ever moves back and ends.
    std::size_t limit = offset;
    // A cap on jumps, on top of the limit rule that already forces each jump strictly backwards.
    std::size_t jumps = 0;
    bool jumped = false;
    for (;;) {
        if (offset >= m_message.size()) return false;
        std::uint8_t length = m_message[offset];
        if ((length & kPointerBits) == kPointerBits) {
            // A pointer needs its second byte inside the message.
            if (offset + 1 >= m_message.size()) return false;
            std::size_t target =
                static_cast<std::size_t>(length & ~kPointerBits) << 8 | m_message[offset + 1];
            // A pointer to the start of the labels being read, or to anywhere after it, fails
            // here, which rules out loops.
            if (target >= limit || ++jumps > kJumpsMax) return false;
            // Only the first pointer fixes end; the bytes it leads to belong to an earlier name.
            if (!jumped && end != nullptr) *end = offset + 2;
            jumped = true;
            offset = limit = target;
            continue;
        }
        if ((length & kPointerBits) != 0) return false;  // the reserved label types
        if (length == 0) {
            if (!jumped && end != nullptr) *end = offset + 1;
            out = name;
            return true;
        }
        // Checks that the label lies inside the message by subtracting, so offset+1+length is
        // never formed past the end.
        if (m_message.size() - offset - 1 < length) return false;
        // The same 255-byte limit as append_label, counting the root zero still to come.
        if (name.m_length + 1u + length + 1u > kMatterDnsNameMax) return false;
        // Copies the length byte and label together, so the result stays in uncompressed wire form
        // with its letters' case kept.
        std::memcpy(name.m_bytes + name.m_length, m_message.data() + offset, 1u + length);
        name.m_length = static_cast<std::uint8_t>(name.m_length + 1 + length);
        name.m_bytes[name.m_length] = 0;
        offset += 1u + length;
    }
}

bool MatterDnsReader::question(MatterDnsQuestion& out) {
    std::size_t end = 0;
    // The cursor moves to just after the name's bytes at its start, not to where a pointer led.
    if (!name_at(m_offset, out.name, &end)) return false;
    m_offset = end;
    std::uint16_t klass = 0;
    if (!read_u16(out.type) || !read_u16(klass)) return false;
    out.unicast_response = (klass & kMatterDnsClassTopBit) != 0;
    // For example, class 0x8001 reads as klass 1 with unicast_response set.
    out.klass = klass & ~kMatterDnsClassTopBit;
    return true;
}

bool MatterDnsReader::record(MatterDnsRecord& out) {
    std::size_t end = 0;
    if (!name_at(m_offset, out.name, &end)) return false;
    m_offset = end;
    std::uint16_t klass = 0;
    std::uint16_t length = 0;
    if (!read_u16(out.type) || !read_u16(klass) || !read_u32(out.ttl) || !read_u16(length)) return false;
    // Rejects data running past the message; the data is only located here, and names inside it
    // are read later through rdata_offset.
    if (m_message.size() - m_offset < length) return false;
    out.cache_flush = (klass & kMatterDnsClassTopBit) != 0;
    out.klass = klass & ~kMatterDnsClassTopBit;
    out.rdata_offset = m_offset;
    out.rdata_length = length;
    m_offset += length;
    return true;
}

MatterDnsWriter::MatterDnsWriter(std::span<std::uint8_t> buffer, std::uint16_t id, std::uint16_t flags)
    : m_buffer(buffer), m_id(id), m_flags(flags) {
    // A buffer too small for the header becomes empty: every entry point then fails at begin() and
    // finish() returns 0.
    if (m_buffer.size() < kMatterDnsHeaderSize) m_buffer = {};
}

// Rolls back both the cursor and the compression targets, so no target can point into discarded
// bytes.
bool MatterDnsWriter::fail(Mark at) {
    m_offset = at.offset;
    m_name_offset_count = at.name_offsets;
    return false;
}

bool MatterDnsWriter::put_u8(std::uint8_t value) {
    if (m_offset >= m_buffer.size()) return false;
    m_buffer[m_offset++] = value;
    return true;
}

bool MatterDnsWriter::put_u16(std::uint16_t value) {
    return put_u8(static_cast<std::uint8_t>(value >> 8)) && put_u8(static_cast<std::uint8_t>(value));
}

bool MatterDnsWriter::put_u32(std::uint32_t value) {
    return put_u16(static_cast<std::uint16_t>(value >> 16)) && put_u16(static_cast<std::uint16_t>(value));
}

bool MatterDnsWriter::put_bytes(std::span<const std::uint8_t> bytes) {
    // Compares the room left with the size, so no addition can overflow.
    if (m_buffer.size() - std::min(m_offset, m_buffer.size()) < bytes.size()) return false;
    std::memcpy(m_buffer.data() + m_offset, bytes.data(), bytes.size());
    m_offset += bytes.size();
    return true;
}

bool MatterDnsWriter::put_name(const MatterDnsName& name) {
    std::span<const std::uint8_t> wire = name.wire();
    // The longest suffix of the name already in the packet: its labels are not repeated.
    MatterDnsReader written({m_buffer.data(), m_offset});
    // best_suffix is the index in wire where the shared tail starts; the last index, the root
    // zero, means nothing is shared. For example, "a.local" has wire size 9, so it starts at 8.
    std::size_t best_suffix = wire.size() - 1;  // the root alone: nothing shared
    std::uint16_t best_offset = 0;
    MatterDnsName candidate;
    for (std::size_t i = 0; i < m_name_offset_count; i++) {
        // Each target is read back as a full name, pointers followed, so a target in the middle of
        // an earlier name yields that name's tail.
        if (!written.name_at(m_name_offsets[i], candidate)) continue;
        std::span<const std::uint8_t> other = candidate.wire();
        // Skips names longer than this one, and those that would not share more than the best tail
        // found so far.
        if (other.size() > wire.size() || wire.size() - other.size() >= best_suffix) continue;
        std::size_t start = wire.size() - other.size();
        // Only a suffix that starts at a label boundary counts.
        std::size_t at = 0;
        while (at < start) at += 1u + wire[at];
        if (at == start && matter_dns_wire_equal(wire.subspan(start), other)) {
            best_suffix = start;
            best_offset = m_name_offsets[i];
        }
    }
    std::size_t at = 0;
    // Only the labels before the shared tail are written in full, each recorded as a new target
    // while room remains.
    while (at < best_suffix) {
        // Offsets are kept only below 0x3FFF, so they fit a pointer's 14 bits.
        if (m_name_offset_count < kNameOffsetsMax && m_offset < 0x3FFF)
            m_name_offsets[m_name_offset_count++] = static_cast<std::uint16_t>(m_offset);
        std::size_t length = 1u + wire[at];
        if (!put_bytes(wire.subspan(at, length))) return false;
        at += length;
    }
    // A shared tail ends the name with a two-byte pointer; for example, offset 12 gives bytes 0xC0
    // 0x0C. Otherwise the root zero ends it.
    if (best_suffix < wire.size() - 1) return put_u16(static_cast<std::uint16_t>(0xC000 | best_offset));
    return put_u8(0);
}

bool MatterDnsWriter::begin(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type,
                            std::uint16_t klass) {
    // Sections may repeat or move forward but never back: an answer after an additional fails.
    if (m_buffer.empty() || section < m_section) return false;
    m_section = section;
    return put_name(name) && put_u16(type) && put_u16(klass);
}

bool MatterDnsWriter::question(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type,
                               std::uint16_t klass) {
    Mark at = mark();
    // Only the question section takes questions.
    if (section != MatterDnsSectionQuestion || !begin(section, name, type, klass)) return fail(at);
    m_counts[section]++;
    return true;
}

bool MatterDnsWriter::record_head(MatterDnsSection section, const MatterDnsName& name, std::uint16_t type,
                                  std::uint16_t klass, std::uint32_t ttl, std::size_t& rdlength_at) {
    // Questions are refused here, since a record carries a TTL and data.
    if (section == MatterDnsSectionQuestion || !begin(section, name, type, klass) || !put_u32(ttl))
        return false;
    // Reserves the data length as zero; end_record fills it in once the data is written.
    rdlength_at = m_offset;
    return put_u16(0);
}

bool MatterDnsWriter::end_record(MatterDnsSection section, std::size_t rdlength_at) {
    // For example, in a AAAA record two length bytes are followed by 16 address bytes, so m_offset
    // - rdlength_at - 2 = 16.
    std::size_t length = m_offset - rdlength_at - 2;
    m_buffer[rdlength_at] = static_cast<std::uint8_t>(length >> 8);
    m_buffer[rdlength_at + 1] = static_cast<std::uint8_t>(length);
    // The count rises only once a record is complete, so a failed record leaves the counts alone.
    m_counts[section]++;
    return true;
}

bool MatterDnsWriter::ptr(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass,
                          std::uint32_t ttl, const MatterDnsName& target) {
    Mark at = mark();
    std::size_t rdlength_at = 0;
    if (!record_head(section, name, kMatterDnsTypePtr, klass, ttl, rdlength_at) || !put_name(target))
        return fail(at);
    return end_record(section, rdlength_at);
}

bool MatterDnsWriter::srv(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass,
                          std::uint32_t ttl, std::uint16_t port, const MatterDnsName& target) {
    Mark at = mark();
    std::size_t rdlength_at = 0;
    // Priority 0, weight 0.
    if (!record_head(section, name, kMatterDnsTypeSrv, klass, ttl, rdlength_at) || !put_u16(0) ||
        !put_u16(0) || !put_u16(port) || !put_name(target))
        return fail(at);
    return end_record(section, rdlength_at);
}

bool MatterDnsWriter::txt(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass,
                          std::uint32_t ttl, std::span<const std::uint8_t> strings) {
    Mark at = mark();
    std::size_t rdlength_at = 0;
    static constexpr std::uint8_t kEmpty[] = {0};  // a TXT record holds at least one string
    // Non-empty strings are copied exactly as given, with no length bytes added.
    if (!record_head(section, name, kMatterDnsTypeTxt, klass, ttl, rdlength_at) ||
        !put_bytes(strings.empty() ? std::span<const std::uint8_t>(kEmpty) : strings))
        return fail(at);
    return end_record(section, rdlength_at);
}

bool MatterDnsWriter::aaaa(MatterDnsSection section, const MatterDnsName& name, std::uint16_t klass,
                           std::uint32_t ttl, std::span<const std::uint8_t, 16> address) {
    Mark at = mark();
    std::size_t rdlength_at = 0;
    if (!record_head(section, name, kMatterDnsTypeAaaa, klass, ttl, rdlength_at) || !put_bytes(address))
        return fail(at);
    return end_record(section, rdlength_at);
}

std::uint16_t MatterDnsWriter::records() const {
    // Counts only resource records (answers, authorities and additionals), leaving out the
    // questions at index 0.
    return static_cast<std::uint16_t>(m_counts[1] + m_counts[2] + m_counts[3]);
}

// The header goes last, over the 12 reserved bytes, so it can carry the final counts.
std::size_t MatterDnsWriter::finish() {
    if (m_buffer.empty()) return 0;
    // Header order: id, flags, then the four section counts, each big-endian, so id 0x1234 is
    // written as 0x12 0x34.
    const std::uint16_t fields[] = {m_id, m_flags, m_counts[0], m_counts[1], m_counts[2], m_counts[3]};
    for (std::size_t i = 0; i < 6; i++) {
        m_buffer[2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
        m_buffer[2 * i + 1] = static_cast<std::uint8_t>(fields[i]);
    }
    return m_offset;
}
