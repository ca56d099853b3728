/*
 * Implements the TLV writer and reader. Each writer put goes through put_head. put_head returns
 * any stored error, checks the tag against the enclosing container and checks room for the whole
 * element against the buffer minus reserved bytes. It then writes the control byte and tag, and
 * the caller appends the length and value. Opening a container reserves one byte for its end
 * marker, so end_container cannot run out of room. The reader decodes one element head at a time
 * with decode_head, which bounds-checks tag, length and value against the data. next() and
 * exit_container() step over unentered containers with skip_container_body. Reader state is
 * m_position, the container stack, m_container_ended and the current element's offsets.
 */
#include "matter/matter_tlv.h"

#include <cstring>
#include <limits>

namespace {

// Element types of the control byte's low 5 bits.
constexpr std::uint8_t kTlvSigned1 = 0x00;
// The low two bits of integer and string codes select the width 1, 2, 4 or 8. Signed integers take
// 0x00 to 0x03, unsigned 0x04 to 0x07, UTF-8 strings 0x0C to 0x0F and byte strings 0x10 to 0x13.
constexpr std::uint8_t kTlvUnsigned1 = 0x04;
constexpr std::uint8_t kTlvFalse = 0x08;
constexpr std::uint8_t kTlvTrue = 0x09;
constexpr std::uint8_t kTlvFloat = 0x0A;
constexpr std::uint8_t kTlvDouble = 0x0B;
constexpr std::uint8_t kTlvUtf8Length1 = 0x0C;
constexpr std::uint8_t kTlvBytesLength1 = 0x10;
constexpr std::uint8_t kTlvNull = 0x14;
constexpr std::uint8_t kTlvStructure = 0x15;
constexpr std::uint8_t kTlvArray = 0x16;
constexpr std::uint8_t kTlvList = 0x17;
// type_of does not map this code. next() and skip_container_body recognise it before decoding, and
// they accept it only with an anonymous tag, that is, as exactly this byte.
constexpr std::uint8_t kTlvEndOfContainer = 0x18;
constexpr std::uint8_t kTlvTypeMask = 0x1F;

// Tag controls of the control byte's top 3 bits.
constexpr std::uint8_t kTagAnonymous = 0;
constexpr std::uint8_t kTagContext = 1;
constexpr std::uint8_t kTagCommon2 = 2;
constexpr std::uint8_t kTagCommon4 = 3;
constexpr std::uint8_t kTagImplicit2 = 4;
constexpr std::uint8_t kTagImplicit4 = 5;
// Fully qualified tags take 6 or 8 bytes: a 2-byte vendor id, a 2-byte profile number, then a 2-
// or 4-byte tag number.
constexpr std::uint8_t kTagFullyQualified6 = 6;
constexpr std::uint8_t kTagFullyQualified8 = 7;

// Bytes of the value (integers, floats) or of the length field (strings) for a type code.
std::size_t width_of(std::uint8_t raw_type) {
    // For example, 0x05 (a 2-byte unsigned) gives 1 << 1 = 2, and 0x0E gives a 4-byte length
    // field. Booleans, null and containers give 0, so their value ends right after the head.
    if (raw_type <= 0x07) return std::size_t{1} << (raw_type & 0x03);
    if (raw_type == kTlvFloat) return 4;
    if (raw_type == kTlvDouble) return 8;
    if (raw_type >= kTlvUtf8Length1 && raw_type <= 0x13) return std::size_t{1} << (raw_type & 0x03);
    return 0;
}

std::size_t tag_size(std::uint8_t control) {
    // This is indexed by the tag control in the top 3 bits. Control byte 0x35, for example, has
    // tag control 1, a 1-byte context tag.
    static constexpr std::size_t kSizes[8] = {0, 1, 2, 4, 2, 4, 6, 8};
    return kSizes[control >> 5];
}

// Bytes are folded from the last to the first, so data[0] ends up least significant. width is at
// most 8.
std::uint64_t read_le(const std::uint8_t* data, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | data[i];
    return value;
}

// Codes 0x18 to 0x1F give MatterTlvTypeNone. decode_head treats that as an invalid element.
MatterTlvType type_of(std::uint8_t raw_type) {
    if (raw_type <= 0x03) return MatterTlvTypeSignedInteger;
    if (raw_type <= 0x07) return MatterTlvTypeUnsignedInteger;
    if (raw_type == kTlvFalse || raw_type == kTlvTrue) return MatterTlvTypeBoolean;
    if (raw_type == kTlvFloat) return MatterTlvTypeFloat;
    if (raw_type == kTlvDouble) return MatterTlvTypeDouble;
    if (raw_type >= kTlvUtf8Length1 && raw_type <= 0x0F) return MatterTlvTypeUtf8String;
    if (raw_type >= kTlvBytesLength1 && raw_type <= 0x13) return MatterTlvTypeByteString;
    if (raw_type == kTlvNull) return MatterTlvTypeNull;
    if (raw_type == kTlvStructure) return MatterTlvTypeStructure;
    if (raw_type == kTlvArray) return MatterTlvTypeArray;
    if (raw_type == kTlvList) return MatterTlvTypeList;
    return MatterTlvTypeNone;
}

// 0 means the type is not a container. start_container refuses it.
std::uint8_t container_code(MatterTlvType type) {
    switch (type) {
        case MatterTlvTypeStructure:
            return kTlvStructure;
        case MatterTlvTypeArray:
            return kTlvArray;
        case MatterTlvTypeList:
            return kTlvList;
        default:
            return 0;
    }
}

// Structure members carry tags; array members carry none; lists and the top level take both.
bool tag_allowed_in(MatterTlvType container, const MatterTlvTag& tag) {
    if (container == MatterTlvTypeStructure) return tag.form != MatterTlvTagFormAnonymous;
    if (container == MatterTlvTypeArray) return tag.form == MatterTlvTagFormAnonymous;
    return true;
}

// This is the smallest TLV integer width holding the value. For example, 255 takes 1 byte and 300
// takes 2.
std::size_t unsigned_width(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

// For example, -128 takes 1 byte and -129 takes 2.
std::size_t signed_width(std::int64_t value) {
    if (value >= INT8_MIN && value <= INT8_MAX) return 1;
    if (value >= INT16_MIN && value <= INT16_MAX) return 2;
    if (value >= INT32_MIN && value <= INT32_MAX) return 4;
    return 8;
}

// Maps widths 1, 2, 4 and 8 to the codes 0 to 3 that are added to a base type. Any other width
// maps to 3, which is why the fixed-width puts check valid_width first.
std::uint8_t width_code(std::size_t width) {
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

bool valid_width(std::size_t width) {
    return width == 1 || width == 2 || width == 4 || width == 8;
}

}  // namespace

// ---- writer ---------------------------------------------------------------------------

void MatterTlvWriter::init(std::span<std::uint8_t> buffer) {
    *this = MatterTlvWriter{};
    // Assigning a fresh writer clears the stored error, depth and reservations before the new
    // buffer is taken.
    m_buffer = buffer;
}

MatterError MatterTlvWriter::fail(MatterError error) {
    // Only the first error is stored. Later calls return that first error, not their own.
    if (m_error == MatterErrorOk) m_error = error;
    return m_error;
}

void MatterTlvWriter::append(const void* data, std::size_t size) {
    // memcpy is skipped for size 0 because an empty span or view may carry a null pointer. Room
    // was already checked by put_head.
    if (size != 0) std::memcpy(m_buffer.data() + m_length, data, size);
    m_length += size;
}

// There is no bounds check here. put_head has already counted these bytes in the element's total.
void MatterTlvWriter::append_le(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; i++)
        m_buffer[m_length++] = static_cast<std::uint8_t>(value >> (8 * i));
}

// payload_size counts the bytes the caller will append after the tag. That lets the room check
// cover the whole element at once, so a failure never leaves half an element written.
MatterError MatterTlvWriter::put_head(MatterTlvTag tag, std::uint8_t element_type, std::size_t payload_size) {
    if (m_error != MatterErrorOk) return m_error;
    // At the top level, any tag form is accepted.
    if (m_depth > 0 && !tag_allowed_in(m_containers[m_depth - 1], tag)) return fail(MatterErrorInvalidTlvTag);

    std::uint8_t control;
    std::size_t number_width = 0;
    switch (tag.form) {
        case MatterTlvTagFormAnonymous:
            control = kTagAnonymous;
            break;
        case MatterTlvTagFormContext:
            // A context tag has a 1-byte number, so a larger number fails and the failure is
            // stored.
            if (tag.number > 0xFF) return fail(MatterErrorInvalidTlvTag);
            control = kTagContext;
            number_width = 1;
            break;
        case MatterTlvTagFormCommonProfile:
            control = tag.number <= 0xFFFF ? kTagCommon2 : kTagCommon4;
            number_width = tag.number <= 0xFFFF ? 2 : 4;
            break;
        case MatterTlvTagFormImplicitProfile:
            control = tag.number <= 0xFFFF ? kTagImplicit2 : kTagImplicit4;
            number_width = tag.number <= 0xFFFF ? 2 : 4;
            break;
        case MatterTlvTagFormFullyQualified:
            control = tag.number <= 0xFFFF ? kTagFullyQualified6 : kTagFullyQualified8;
            number_width = tag.number <= 0xFFFF ? 2 : 4;
            break;
        default:
            return fail(MatterErrorInvalidTlvTag);
    }
    const std::size_t profile_width = tag.form == MatterTlvTagFormFullyQualified ? 4 : 0;
    const std::size_t total = 1 + profile_width + number_width + payload_size;
    // m_length + m_reserved never exceeds the buffer size, so the subtraction cannot wrap. For
    // example, with a 10-byte buffer, 6 bytes written and one container open (1 reserved), 3 bytes
    // remain. A context-tagged uint8 needs 1+1+1 = 3 and fits.
    if (total > m_buffer.size() - m_reserved - m_length) return fail(MatterErrorBufferTooSmall);

    m_buffer[m_length++] = static_cast<std::uint8_t>(control << 5 | element_type);
    if (profile_width != 0) {
        // MatterTlvTag::profile holds vendor << 16 | profile number. It is written as vendor id
        // then profile number, the order decode_head reads them back.
        append_le(tag.profile >> 16, 2);  // vendor id, then profile number
        append_le(tag.profile & 0xFFFF, 2);
    }
    append_le(tag.number, number_width);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_unsigned_fixed(MatterTlvTag tag, std::uint64_t value, std::size_t width) {
    // The value and width are checked before anything is written. For example, 300 with width 1
    // fails with MatterErrorInvalidArgument, and that error is stored.
    if (!valid_width(width) || unsigned_width(value) > width) return fail(MatterErrorInvalidArgument);
    const MatterError error = put_head(tag, kTlvUnsigned1 | width_code(width), width);
    if (error != MatterErrorOk) return error;
    append_le(value, width);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_signed_fixed(MatterTlvTag tag, std::int64_t value, std::size_t width) {
    if (!valid_width(width) || signed_width(value) > width) return fail(MatterErrorInvalidArgument);
    const MatterError error = put_head(tag, kTlvSigned1 | width_code(width), width);
    if (error != MatterErrorOk) return error;
    // The two's-complement bits are truncated to `width` bytes. get_signed sign-extends them back.
    append_le(static_cast<std::uint64_t>(value), width);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_unsigned(MatterTlvTag tag, std::uint64_t value) {
    return put_unsigned_fixed(tag, value, unsigned_width(value));
}

MatterError MatterTlvWriter::put_signed(MatterTlvTag tag, std::int64_t value) {
    return put_signed_fixed(tag, value, signed_width(value));
}

MatterError MatterTlvWriter::put_boolean(MatterTlvTag tag, bool value) {
    // A boolean's value lives in its type code, so there is no payload.
    return put_head(tag, value ? kTlvTrue : kTlvFalse, 0);
}

MatterError MatterTlvWriter::put_float(MatterTlvTag tag, float value) {
    const MatterError error = put_head(tag, kTlvFloat, 4);
    if (error != MatterErrorOk) return error;
    std::uint32_t bits;
    // The IEEE bit pattern is copied out and written little-endian, like an integer.
    std::memcpy(&bits, &value, sizeof bits);
    append_le(bits, 4);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_double(MatterTlvTag tag, double value) {
    const MatterError error = put_head(tag, kTlvDouble, 8);
    if (error != MatterErrorOk) return error;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    append_le(bits, 8);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_string_element(MatterTlvTag tag, std::uint8_t base_type,
                                                const std::uint8_t* data, std::size_t size) {
    // The length field takes the smallest width for the size. For example, a 300-byte string gets
    // a 2-byte length and type code base | 1.
    const std::size_t width = unsigned_width(size);
    if (size > m_buffer.size()) return fail(MatterErrorBufferTooSmall);  // keeps the sum below from wrapping
    const MatterError error = put_head(tag, base_type | width_code(width), width + size);
    if (error != MatterErrorOk) return error;
    append_le(size, width);
    append(data, size);
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_string(MatterTlvTag tag, std::string_view value) {
    return put_string_element(tag, kTlvUtf8Length1, reinterpret_cast<const std::uint8_t*>(value.data()),
                              value.size());
}

MatterError MatterTlvWriter::put_bytes(MatterTlvTag tag, std::span<const std::uint8_t> value) {
    return put_string_element(tag, kTlvBytesLength1, value.data(), value.size());
}

MatterError MatterTlvWriter::put_null(MatterTlvTag tag) {
    return put_head(tag, kTlvNull, 0);
}

MatterError MatterTlvWriter::start_container(MatterTlvTag tag, MatterTlvType type) {
    if (m_error != MatterErrorOk) return m_error;
    const std::uint8_t code = container_code(type);
    // Only structure, array and list can be opened. Anything else fails with
    // MatterErrorWrongTlvType, and the error is stored.
    if (code == 0) return fail(MatterErrorWrongTlvType);
    // The same cap the reader applies. The writer's container stack has exactly kMatterTlvMaxDepth
    // slots.
    if (m_depth == kMatterTlvMaxDepth) return fail(MatterErrorInvalidTlvNesting);
    // Room for the end-of-container byte is kept from here on, so closing never fails.
    const MatterError error = put_head(tag, code, 1);
    if (error != MatterErrorOk) return error;
    // The container's type is recorded so that put_head can check the tags of its members.
    m_containers[m_depth++] = type;
    m_reserved++;
    return MatterErrorOk;
}

MatterError MatterTlvWriter::end_container() {
    if (m_error != MatterErrorOk) return m_error;
    // Closing with nothing open is stored as MatterErrorIncorrectState.
    if (m_depth == 0) return fail(MatterErrorIncorrectState);
    m_depth--;
    m_reserved--;
    // This write cannot overrun, because the byte was reserved when the container was opened.
    m_buffer[m_length++] = kTlvEndOfContainer;
    return MatterErrorOk;
}

MatterError MatterTlvWriter::put_encoded(MatterTlvTag tag, std::span<const std::uint8_t> element) {
    if (m_error != MatterErrorOk) return m_error;
    if (element.empty()) return fail(MatterErrorInvalidArgument);
    // The element's old tag is dropped by reading its size from the original control byte.
    // Everything after it is copied verbatim: the length field, the value, or a container's body
    // with its end marker. Depth is therefore unchanged.
    const std::size_t old_tag = tag_size(element[0]);
    // An element too short to hold even its own tag is refused.
    if (element.size() < 1 + old_tag) return fail(MatterErrorInvalidArgument);
    const std::span<const std::uint8_t> rest = element.subspan(1 + old_tag);
    const MatterError error = put_head(tag, element[0] & kTlvTypeMask, rest.size());
    if (error != MatterErrorOk) return error;
    append(rest.data(), rest.size());
    return MatterErrorOk;
}

MatterError MatterTlvWriter::reserve(std::size_t size) {
    if (m_error != MatterErrorOk) return m_error;
    // The same room check as put_head, against the bytes not yet written or reserved.
    if (size > m_buffer.size() - m_reserved - m_length) return fail(MatterErrorBufferTooSmall);
    m_reserved += size;
    return MatterErrorOk;
}

MatterError MatterTlvWriter::unreserve(std::size_t size) {
    if (m_error != MatterErrorOk) return m_error;
    // The end-of-container bytes of open containers stay reserved.
    if (size > m_reserved - m_depth) return fail(MatterErrorInvalidArgument);
    // After this succeeds, at least one byte per open container is still reserved.
    m_reserved -= size;
    return MatterErrorOk;
}

MatterError MatterTlvWriter::finalize() const {
    if (m_error != MatterErrorOk) return m_error;
    // The method is const, so an open container is reported without being stored as the writer's
    // error.
    return m_depth == 0 ? MatterErrorOk : MatterErrorTlvContainerOpen;
}

// ---- reader ---------------------------------------------------------------------------

void MatterTlvReader::init(std::span<const std::uint8_t> data) {
    *this = MatterTlvReader{};
    // Assigning a fresh reader clears the stored error, depth, implicit profile and current
    // element.
    m_data = data;
}

MatterError MatterTlvReader::fail(MatterError error) {
    if (m_error == MatterErrorOk) m_error = error;
    // The current element is also cleared, so value getters answer MatterErrorWrongTlvType after a
    // failure.
    m_type = MatterTlvTypeNone;
    return m_error;
}

MatterTlvType MatterTlvReader::container_type() const {
    return m_depth == 0 ? MatterTlvTypeNone : m_containers[m_depth - 1];
}

// This only decodes, without changing the reader, and returns its error without storing it. next()
// and the other callers store it through fail(). Each bound is tested as `need > size - p` with p
// at most size, so a huge encoded length cannot wrap the sum.
MatterError MatterTlvReader::decode_head(std::size_t at, Element& element) const {
    const std::size_t size = m_data.size();
    if (at >= size) return MatterErrorTlvUnderrun;
    const std::uint8_t control = m_data[at];
    const std::uint8_t raw_type = control & kTlvTypeMask;
    element.raw_type = raw_type;
    element.start = at;
    element.type = type_of(raw_type);
    // Reserved codes and the end marker land here as invalid elements.
    if (element.type == MatterTlvTypeNone) return MatterErrorInvalidTlvElement;

    const std::uint8_t tag_control = control >> 5;
    const std::size_t tag_bytes = tag_size(control);
    std::size_t p = at + 1;
    if (tag_bytes > size - p) return MatterErrorTlvUnderrun;
    const std::uint8_t* t = m_data.data() + p;
    switch (tag_control) {
        case kTagAnonymous:
            element.tag = matter_tlv_anonymous();
            break;
        case kTagContext:
            element.tag = matter_tlv_context(t[0]);
            break;
        case kTagCommon2:
        case kTagCommon4:
            element.tag = matter_tlv_common(static_cast<std::uint32_t>(read_le(t, tag_bytes)));
            break;
        case kTagImplicit2:
        case kTagImplicit4:
            element.tag =
                matter_tlv_implicit(static_cast<std::uint32_t>(read_le(t, tag_bytes)), m_implicit_profile);
            break;
        // Tag controls 6 and 7 are fully qualified: vendor id and profile number, then 2 or 4
        // bytes of tag number (tag_bytes - 4).
        default:
            element.tag = matter_tlv_fully_qualified(
                static_cast<std::uint16_t>(read_le(t, 2)), static_cast<std::uint16_t>(read_le(t + 2, 2)),
                static_cast<std::uint32_t>(read_le(t + 4, tag_bytes - 4)));
            break;
    }
    p += tag_bytes;

    const std::size_t width = width_of(raw_type);
    if (element.type == MatterTlvTypeUtf8String || element.type == MatterTlvTypeByteString) {
        if (width > size - p) return MatterErrorTlvUnderrun;
        const std::uint64_t length = read_le(m_data.data() + p, width);
        p += width;
        // The length can be up to 64 bits and is compared with what is left. For example, a 0xFFFF
        // length with 10 bytes remaining fails with MatterErrorTlvUnderrun.
        if (length > size - p) return MatterErrorTlvUnderrun;
        element.value = p;
        element.value_end = p + static_cast<std::size_t>(length);
    } else {
        if (width > size - p) return MatterErrorTlvUnderrun;
        // A container has width 0, so value_end sits just after its head, where its first member
        // starts.
        element.value = p;
        element.value_end = p + width;
    }
    return MatterErrorOk;
}

// `nesting` counts the containers open within this scan. depth + nesting is compared with the cap
// before each increment, so nesting stays bounded like an entered container would. Scanning stops
// just past the end marker that closes the starting container.
MatterError MatterTlvReader::skip_container_body(std::size_t& at, std::size_t depth) const {
    // Iterative, with a counter instead of a stack: only the nesting bound needs the depth.
    std::size_t nesting = 1;
    while (nesting > 0) {
        if (at >= m_data.size()) return MatterErrorTlvUnderrun;
        if ((m_data[at] & kTlvTypeMask) == kTlvEndOfContainer) {
            // An end marker carrying tag bits is malformed.
            if (m_data[at] != kTlvEndOfContainer) return MatterErrorInvalidTlvElement;
            at++;
            nesting--;
            continue;
        }
        Element element;
        const MatterError error = decode_head(at, element);
        if (error != MatterErrorOk) return error;
        // This jumps past a string's bytes or a scalar's value. For a container, it lands on its
        // first member, and the loop continues inside it.
        at = element.value_end;
        if (matter_tlv_type_is_container(element.type)) {
            if (depth + nesting >= kMatterTlvMaxDepth) return MatterErrorInvalidTlvNesting;
            nesting++;
        }
    }
    return MatterErrorOk;
}

MatterError MatterTlvReader::next() {
    if (m_error != MatterErrorOk) return m_error;
    // Once the current container's end marker has been seen, next() keeps answering
    // MatterErrorEndOfTlv without moving until exit_container() is called.
    if (m_container_ended) return MatterErrorEndOfTlv;

    std::size_t at = m_position;
    // An element is current, so the scan starts past it, including its whole body if it is a
    // container that was not entered.
    if (m_type != MatterTlvTypeNone) {
        at = m_value_end;
        if (matter_tlv_type_is_container(m_type)) {
            const MatterError error = skip_container_body(at, m_depth);
            if (error != MatterErrorOk) return fail(error);
        }
    }
    m_type = MatterTlvTypeNone;
    m_position = at;

    // Data ending at the top level is a normal end and is not stored. Data ending inside a
    // container means its end marker is missing, which is stored as an underrun.
    if (at == m_data.size()) {
        if (m_depth == 0) return MatterErrorEndOfTlv;
        return fail(MatterErrorTlvUnderrun);
    }
    if ((m_data[at] & kTlvTypeMask) == kTlvEndOfContainer) {
        // The marker carries no tag; one outside any container is malformed.
        if (m_data[at] != kTlvEndOfContainer || m_depth == 0) return fail(MatterErrorInvalidTlvElement);
        // m_position stays on the marker. exit_container() steps past it.
        m_container_ended = true;
        return MatterErrorEndOfTlv;
    }

    Element element;
    const MatterError error = decode_head(at, element);
    if (error != MatterErrorOk) return fail(error);
    // The element's tag must be allowed by the container being read, for example no anonymous
    // member in a structure.
    if (!tag_allowed_in(container_type(), element.tag)) return fail(MatterErrorInvalidTlvTag);
    m_type = element.type;
    m_tag = element.tag;
    m_raw_type = element.raw_type;
    m_start = element.start;
    m_value = element.value;
    m_value_end = element.value_end;
    return MatterErrorOk;
}

MatterError MatterTlvReader::next(MatterTlvType type, MatterTlvTag tag) {
    const MatterError error = next();
    if (error != MatterErrorOk) return error;
    // The tag is checked before the type, so an element wrong in both ways reports
    // MatterErrorUnexpectedTlvElement. Neither mismatch is stored.
    if (m_tag != tag) return MatterErrorUnexpectedTlvElement;
    if (m_type != type) return MatterErrorWrongTlvType;
    return MatterErrorOk;
}

std::size_t MatterTlvReader::string_length() const {
    if (m_type != MatterTlvTypeUtf8String && m_type != MatterTlvTypeByteString) return 0;
    return m_value_end - m_value;
}

MatterError MatterTlvReader::get_signed(std::int64_t& value) const {
    if (m_type != MatterTlvTypeSignedInteger) return MatterErrorWrongTlvType;
    const std::size_t width = m_value_end - m_value;
    const std::uint64_t raw = read_le(m_data.data() + m_value, width);
    // Sign extension works by shifting left and then arithmetic right. For width 1 and raw 0xFF,
    // shift is 56, and 0xFF << 56 >> 56 gives -1. Width 8 gives a shift of 0.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    // Sign-extend from the element's width.
    value = static_cast<std::int64_t>(raw << shift) >> shift;
    return MatterErrorOk;
}

MatterError MatterTlvReader::get_unsigned(std::uint64_t& value) const {
    if (m_type != MatterTlvTypeUnsignedInteger) return MatterErrorWrongTlvType;
    value = read_le(m_data.data() + m_value, m_value_end - m_value);
    return MatterErrorOk;
}

namespace {

template <typename T>
MatterError narrow_signed(std::int64_t wide, T& value) {
    // For example, a signed element holding 200 read into int8_t gives
    // MatterErrorInvalidIntegerValue. value is left untouched.
    if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max())
        return MatterErrorInvalidIntegerValue;
    value = static_cast<T>(wide);
    return MatterErrorOk;
}

template <typename T>
MatterError narrow_unsigned(std::uint64_t wide, T& value) {
    // For example, an unsigned 300 read into uint8_t fails and value is left untouched.
    if (wide > std::numeric_limits<T>::max()) return MatterErrorInvalidIntegerValue;
    value = static_cast<T>(wide);
    return MatterErrorOk;
}

}  // namespace

MatterError MatterTlvReader::get(bool& value) const {
    if (m_type != MatterTlvTypeBoolean) return MatterErrorWrongTlvType;
    // The value comes from the type code, since a boolean has no payload.
    value = m_raw_type == kTlvTrue;
    return MatterErrorOk;
}

MatterError MatterTlvReader::get(std::int8_t& value) const {
    std::int64_t wide = 0;
    const MatterError error = get_signed(wide);
    return error != MatterErrorOk ? error : narrow_signed(wide, value);
}
MatterError MatterTlvReader::get(std::int16_t& value) const {
    std::int64_t wide = 0;
    const MatterError error = get_signed(wide);
    return error != MatterErrorOk ? error : narrow_signed(wide, value);
}
MatterError MatterTlvReader::get(std::int32_t& value) const {
    std::int64_t wide = 0;
    const MatterError error = get_signed(wide);
    return error != MatterErrorOk ? error : narrow_signed(wide, value);
}
MatterError MatterTlvReader::get(std::int64_t& value) const {
    return get_signed(value);
}
// Signed and unsigned are separate types. An unsigned target refuses a signed element with
// MatterErrorWrongTlvType, even for a non-negative value.
MatterError MatterTlvReader::get(std::uint8_t& value) const {
    std::uint64_t wide = 0;
    const MatterError error = get_unsigned(wide);
    return error != MatterErrorOk ? error : narrow_unsigned(wide, value);
}
MatterError MatterTlvReader::get(std::uint16_t& value) const {
    std::uint64_t wide = 0;
    const MatterError error = get_unsigned(wide);
    return error != MatterErrorOk ? error : narrow_unsigned(wide, value);
}
MatterError MatterTlvReader::get(std::uint32_t& value) const {
    std::uint64_t wide = 0;
    const MatterError error = get_unsigned(wide);
    return error != MatterErrorOk ? error : narrow_unsigned(wide, value);
}
MatterError MatterTlvReader::get(std::uint64_t& value) const {
    return get_unsigned(value);
}

MatterError MatterTlvReader::get(float& value) const {
    if (m_type != MatterTlvTypeFloat) return MatterErrorWrongTlvType;
    // decode_head gave a float element exactly 4 value bytes, so this read stays in bounds.
    const std::uint32_t bits = static_cast<std::uint32_t>(read_le(m_data.data() + m_value, 4));
    std::memcpy(&value, &bits, sizeof value);
    return MatterErrorOk;
}

MatterError MatterTlvReader::get(double& value) const {
    // A float converts to double exactly, so either width can be read as double.
    if (m_type == MatterTlvTypeFloat) {
        float narrow = 0;
        const MatterError error = get(narrow);
        value = narrow;
        return error;
    }
    if (m_type != MatterTlvTypeDouble) return MatterErrorWrongTlvType;
    const std::uint64_t bits = read_le(m_data.data() + m_value, 8);
    std::memcpy(&value, &bits, sizeof value);
    return MatterErrorOk;
}

MatterError MatterTlvReader::get(std::string_view& value) const {
    if (m_type != MatterTlvTypeUtf8String) return MatterErrorWrongTlvType;
    // This is a view into the reader's data. No bytes are copied and no NUL is added.
    value = {reinterpret_cast<const char*>(m_data.data() + m_value), m_value_end - m_value};
    return MatterErrorOk;
}

MatterError MatterTlvReader::get(std::span<const std::uint8_t>& value) const {
    if (m_type != MatterTlvTypeByteString) return MatterErrorWrongTlvType;
    value = m_data.subspan(m_value, m_value_end - m_value);
    return MatterErrorOk;
}

// The reader moves to just after the container's head, with no current element, so the following
// next() decodes the first member.
MatterError MatterTlvReader::enter_container() {
    if (m_error != MatterErrorOk) return m_error;
    // Calling this when no container is current is not stored as an error. Exceeding the depth cap
    // on the next line is stored.
    if (!matter_tlv_type_is_container(m_type)) return MatterErrorIncorrectState;
    if (m_depth == kMatterTlvMaxDepth) return fail(MatterErrorInvalidTlvNesting);
    m_containers[m_depth++] = m_type;
    m_position = m_value_end;
    m_type = MatterTlvTypeNone;
    m_container_ended = false;
    return MatterErrorOk;
}

// There are three cases. If the end marker was already reached, the reader steps past it.
// Otherwise any current element is skipped first, with its body if it is an unentered container,
// and then the rest of the body is scanned up to and past the end marker.
MatterError MatterTlvReader::exit_container() {
    if (m_error != MatterErrorOk) return m_error;
    if (m_depth == 0) return MatterErrorIncorrectState;
    std::size_t at = m_position;
    if (m_container_ended) {
        at++;  // past the end marker next() stopped on
    } else {
        if (m_type != MatterTlvTypeNone) {
            at = m_value_end;
            if (matter_tlv_type_is_container(m_type)) {
                const MatterError error = skip_container_body(at, m_depth);
                if (error != MatterErrorOk) return fail(error);
            }
        }
        // Starting from nesting 1 at depth m_depth - 1, the scan stops after the marker that
        // closes the container being exited.
        const MatterError error = skip_container_body(at, m_depth - 1);
        if (error != MatterErrorOk) return fail(error);
    }
    m_depth--;
    m_position = at;
    m_type = MatterTlvTypeNone;
    m_container_ended = false;
    return MatterErrorOk;
}

// For a container, the end is found by scanning its body through its end marker. The reader does
// not move, and a failure here is returned without being stored.
MatterError MatterTlvReader::element_bytes(std::span<const std::uint8_t>& bytes) const {
    if (m_error != MatterErrorOk) return m_error;
    if (m_type == MatterTlvTypeNone) return MatterErrorIncorrectState;
    std::size_t end = m_value_end;
    if (matter_tlv_type_is_container(m_type)) {
        const MatterError error = skip_container_body(end, m_depth);
        if (error != MatterErrorOk) return error;
    }
    // The span runs from the control byte, so it includes the original tag, as
    // MatterTlvWriter::put_encoded expects.
    bytes = m_data.subspan(m_start, end - m_start);
    return MatterErrorOk;
}
