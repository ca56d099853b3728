// Matter TLV: the tag-length-value encoding of every Matter payload (interaction model,
// secure channel, certificates, stored records). The writer fills a caller's buffer; the
// reader walks a caller's bytes in place without copying. Neither allocates. Every read is
// bounds-checked and container nesting is bounded, so bytes from the network can be fed to
// the reader as they are.
//
// Encoding (little-endian): a control byte, tag control in its top 3 bits and the element
// type in the low 5, then the tag, then the length (strings) or value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "matter/matter_error.h"

// How deep containers may nest, counting the outermost. Interaction-model reports reach
// 7 levels; we chose some headroom and nothing more, since the bound also caps the work
// of skipping an unread container.
inline constexpr std::size_t kMatterTlvMaxDepth = 16;

// The type of an element as a reader of values sees it (the width of an integer or of a
// string's length is the encoding's business).
enum MatterTlvType : std::uint8_t {
    MatterTlvTypeNone,  // no current element: before the first next(), or after the end
    MatterTlvTypeSignedInteger,
    MatterTlvTypeUnsignedInteger,
    MatterTlvTypeBoolean,
    MatterTlvTypeFloat,
    MatterTlvTypeDouble,
    MatterTlvTypeUtf8String,
    MatterTlvTypeByteString,
    MatterTlvTypeNull,
    MatterTlvTypeStructure,
    MatterTlvTypeArray,
    MatterTlvTypeList,
};

constexpr bool matter_tlv_type_is_container(MatterTlvType type) {
    return type == MatterTlvTypeStructure || type == MatterTlvTypeArray || type == MatterTlvTypeList;
}

enum MatterTlvTagForm : std::uint8_t {
    MatterTlvTagFormAnonymous,
    MatterTlvTagFormContext,          // 1-byte tag number, meaning given by the enclosing structure
    MatterTlvTagFormCommonProfile,    // 2- or 4-byte tag number of the Matter common profile
    MatterTlvTagFormImplicitProfile,  // 2- or 4-byte tag number of a profile both sides know
    MatterTlvTagFormFullyQualified,   // vendor id, profile number and a 2- or 4-byte tag number
};

// A tag. `profile` is (vendor id << 16 | profile number) for fully qualified tags, the
// reader's implicit profile for implicit ones, and 0 otherwise.
struct MatterTlvTag {
    MatterTlvTagForm form = MatterTlvTagFormAnonymous;
    std::uint32_t profile = 0;
    std::uint32_t number = 0;

    constexpr bool operator==(const MatterTlvTag&) const = default;
};

constexpr MatterTlvTag matter_tlv_anonymous() {
    return {};
}
constexpr MatterTlvTag matter_tlv_context(std::uint8_t number) {
    return {MatterTlvTagFormContext, 0, number};
}
constexpr MatterTlvTag matter_tlv_common(std::uint32_t number) {
    return {MatterTlvTagFormCommonProfile, 0, number};
}
constexpr MatterTlvTag matter_tlv_implicit(std::uint32_t number, std::uint32_t profile = 0) {
    return {MatterTlvTagFormImplicitProfile, profile, number};
}
constexpr MatterTlvTag matter_tlv_fully_qualified(std::uint16_t vendor_id, std::uint16_t profile_number,
                                                  std::uint32_t number) {
    return {MatterTlvTagFormFullyQualified, static_cast<std::uint32_t>(vendor_id) << 16 | profile_number,
            number};
}

// Writes elements into a fixed buffer. The first failure (no room, a tag the enclosing
// container forbids, a container left open or closed twice) sticks: later writes do
// nothing and return it, so a caller may write a whole message and check once at the end.
class MatterTlvWriter {
   public:
    MatterTlvWriter() = default;
    explicit MatterTlvWriter(std::span<std::uint8_t> buffer) { init(buffer); }
    void init(std::span<std::uint8_t> buffer);

    // Integers take the smallest width that holds the value; the _fixed forms take the
    // width given (1, 2, 4 or 8 bytes) and refuse a value that does not fit.
    MatterError put_signed(MatterTlvTag tag, std::int64_t value);
    MatterError put_unsigned(MatterTlvTag tag, std::uint64_t value);
    MatterError put_signed_fixed(MatterTlvTag tag, std::int64_t value, std::size_t width);
    MatterError put_unsigned_fixed(MatterTlvTag tag, std::uint64_t value, std::size_t width);
    MatterError put_boolean(MatterTlvTag tag, bool value);
    MatterError put_float(MatterTlvTag tag, float value);
    MatterError put_double(MatterTlvTag tag, double value);
    MatterError put_string(MatterTlvTag tag, std::string_view value);
    MatterError put_bytes(MatterTlvTag tag, std::span<const std::uint8_t> value);
    MatterError put_null(MatterTlvTag tag);

    MatterError start_structure(MatterTlvTag tag) { return start_container(tag, MatterTlvTypeStructure); }
    MatterError start_array(MatterTlvTag tag) { return start_container(tag, MatterTlvTypeArray); }
    MatterError start_list(MatterTlvTag tag) { return start_container(tag, MatterTlvTypeList); }
    MatterError start_container(MatterTlvTag tag, MatterTlvType type);
    MatterError end_container();

    // Copies one complete, already encoded element (as MatterTlvReader::element_bytes gives
    // it) under a new tag.
    MatterError put_encoded(MatterTlvTag tag, std::span<const std::uint8_t> element);

    // Keeps `size` bytes at the end of the buffer out of reach of later writes (a caller
    // that must be able to close its containers, or append a trailer, reserves them first).
    MatterError reserve(std::size_t size);
    MatterError unreserve(std::size_t size);

    // Checks that every container is closed; the result is the first failure, if any.
    MatterError finalize() const;

    std::size_t length() const { return m_length; }
    std::size_t depth() const { return m_depth; }
    std::span<const std::uint8_t> written() const { return m_buffer.first(m_length); }
    MatterError error() const { return m_error; }

   private:
    MatterError put_head(MatterTlvTag tag, std::uint8_t element_type, std::size_t payload_size);
    MatterError put_string_element(MatterTlvTag tag, std::uint8_t base_type, const std::uint8_t* data,
                                   std::size_t size);
    void append(const void* data, std::size_t size);
    void append_le(std::uint64_t value, std::size_t width);
    MatterError fail(MatterError error);

    std::span<std::uint8_t> m_buffer;
    std::size_t m_length = 0;
    std::size_t m_reserved = 0;
    std::size_t m_depth = 0;
    MatterTlvType m_containers[kMatterTlvMaxDepth] = {};
    MatterError m_error = MatterErrorOk;
};

// Walks encoded elements. next() moves to the following element of the current container
// (skipping the contents of a container that was not entered); enter_container() makes the
// current container the current one, exit_container() skips what is left of it and returns
// to the enclosing one. next() answers MatterErrorEndOfTlv at the end of the current
// container or of the data. Any malformation (truncation, a length past the end, a
// reserved type or tag form, nesting beyond kMatterTlvMaxDepth, a tag the container
// forbids) makes every later call fail with the same error.
class MatterTlvReader {
   public:
    MatterTlvReader() = default;
    explicit MatterTlvReader(std::span<const std::uint8_t> data) { init(data); }
    void init(std::span<const std::uint8_t> data);

    // The profile that implicit-profile tags belong to (reported in MatterTlvTag::profile).
    void set_implicit_profile(std::uint32_t profile) { m_implicit_profile = profile; }

    MatterError next();
    // next(), then checks the element's type and tag.
    MatterError next(MatterTlvType type, MatterTlvTag tag);

    MatterTlvType type() const { return m_type; }
    MatterTlvTag tag() const { return m_tag; }
    // Bytes of a string's value; 0 for other types.
    std::size_t string_length() const;

    // Value getters: a type mismatch is MatterErrorWrongTlvType; an integer outside the
    // target's range is MatterErrorInvalidIntegerValue.
    MatterError get(bool& value) const;
    MatterError get(std::int8_t& value) const;
    MatterError get(std::int16_t& value) const;
    MatterError get(std::int32_t& value) const;
    MatterError get(std::int64_t& value) const;
    MatterError get(std::uint8_t& value) const;
    MatterError get(std::uint16_t& value) const;
    MatterError get(std::uint32_t& value) const;
    MatterError get(std::uint64_t& value) const;
    MatterError get(float& value) const;   // a float element only
    MatterError get(double& value) const;  // a float or double element
    // Views into the reader's data, valid as long as the data is.
    MatterError get(std::string_view& value) const;
    MatterError get(std::span<const std::uint8_t>& value) const;
    bool is_null() const { return m_type == MatterTlvTypeNull; }

    MatterError enter_container();
    MatterError exit_container();
    std::size_t depth() const { return m_depth; }
    // The type of the container being read (MatterTlvTypeNone at the top level).
    MatterTlvType container_type() const;

    // The whole encoding of the current element (control byte through the end of its
    // value, or through its end-of-container marker), for copying or hashing.
    MatterError element_bytes(std::span<const std::uint8_t>& bytes) const;

    // Bytes consumed so far (through the current element's head or value).
    std::size_t position() const { return m_position; }
    MatterError error() const { return m_error; }

   private:
    struct Element {
        MatterTlvType type;
        MatterTlvTag tag;
        std::uint8_t raw_type;
        std::size_t start;      // control byte
        std::size_t value;      // first byte after the head (and the length field)
        std::size_t value_end;  // first byte after the value (for a container: after its head)
    };

    MatterError decode_head(std::size_t at, Element& element) const;
    // Skips a container whose head ends at `at`; on success `at` is past its end marker.
    MatterError skip_container_body(std::size_t& at, std::size_t depth) const;
    MatterError get_signed(std::int64_t& value) const;
    MatterError get_unsigned(std::uint64_t& value) const;
    MatterError fail(MatterError error);

    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;  // where the next element of the current container starts
    std::size_t m_depth = 0;
    MatterTlvType m_containers[kMatterTlvMaxDepth] = {};
    std::uint32_t m_implicit_profile = 0;
    bool m_container_ended = false;  // the current container's end marker has been seen
    MatterTlvType m_type = MatterTlvTypeNone;
    MatterTlvTag m_tag;
    std::uint8_t m_raw_type = 0;
    std::size_t m_start = 0;
    std::size_t m_value = 0;
    std::size_t m_value_end = 0;
    MatterError m_error = MatterErrorOk;
};
