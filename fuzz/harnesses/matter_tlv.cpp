// The Matter TLV reader on any bytes: walking everything (entering every container, reading
// every value) never reads outside the input, and whatever walks cleanly re-encodes through
// the writer into an encoding that reads back as the same elements.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "matter/matter_tlv.h"

namespace {

// Walks that would record more than this many elements fail, so such inputs are only checked for
// bounds, not rewritten.
constexpr std::size_t kMaxElements = 4096;

// One record per element or container end, holding what the rewrite needs and what the two walks
// are compared on.
struct Element {
    MatterTlvType type;
    MatterTlvTag tag;
    std::size_t depth;
    std::uint64_t bits;                   // integer, boolean or float bits
    std::span<const std::uint8_t> bytes;  // string value
    bool is_end;                          // end of a container
};

// Walks `data`; fills `out` (up to kMaxElements) and returns whether the walk ended cleanly.
bool walk(std::span<const std::uint8_t> data, Element* out, std::size_t& count) {
    MatterTlvReader reader(data);
    count = 0;
    for (;;) {
        const MatterError error = reader.next();
        if (error == MatterErrorEndOfTlv) {
            // Reaching the end at depth 0 is clean only if the reader has recorded no error on the
            // way.
            if (reader.depth() == 0) return reader.error() == MatterErrorOk;
            if (reader.exit_container() != MatterErrorOk) return false;
            if (count == kMaxElements) return false;
            // An end marker carries the depth after leaving, which equals the depth recorded for
            // the container's own element.
            out[count++] = {MatterTlvTypeNone, {}, reader.depth(), 0, {}, true};
            continue;
        }
        if (error != MatterErrorOk) {
            if (reader.type() != MatterTlvTypeNone) std::abort();  // a failure leaves no current element
            return false;
        }
        if (count == kMaxElements) return false;
        Element element = {reader.type(), reader.tag(), reader.depth(), 0, {}, false};
        std::span<const std::uint8_t> whole;
        // Whenever the reader can give an element's whole encoding, it must lie inside the input.
        if (reader.element_bytes(whole) == MatterErrorOk &&
            (whole.data() < data.data() || whole.data() + whole.size() > data.data() + data.size()))
            std::abort();
        switch (reader.type()) {
            case MatterTlvTypeSignedInteger: {
                std::int64_t value = 0;
                // Once next() has typed an element, reading it as that type must succeed.
                if (reader.get(value) != MatterErrorOk) std::abort();
                element.bits = static_cast<std::uint64_t>(value);
                break;
            }
            case MatterTlvTypeUnsignedInteger:
                if (reader.get(element.bits) != MatterErrorOk) std::abort();
                break;
            case MatterTlvTypeBoolean: {
                bool value = false;
                if (reader.get(value) != MatterErrorOk) std::abort();
                element.bits = value;
                break;
            }
            case MatterTlvTypeFloat: {
                float value = 0;
                if (reader.get(value) != MatterErrorOk) std::abort();
                std::uint32_t bits;
                // Floats are kept as their 32-bit pattern so that NaNs compare equal across the
                // two walks.
                std::memcpy(&bits, &value, sizeof bits);
                element.bits = bits;
                break;
            }
            case MatterTlvTypeDouble: {
                double value = 0;
                if (reader.get(value) != MatterErrorOk) std::abort();
                // Doubles are copied bit for bit into bits for the same reason.
                std::memcpy(&element.bits, &value, sizeof value);
                break;
            }
            case MatterTlvTypeUtf8String: {
                std::string_view value;
                if (reader.get(value) != MatterErrorOk) std::abort();
                element.bytes = {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
                break;
            }
            case MatterTlvTypeByteString:
                if (reader.get(element.bytes) != MatterErrorOk) std::abort();
                break;
            default:
                break;
        }
        // Non-string elements leave bytes empty, so their string_length() must be zero.
        if (element.bytes.size() != reader.string_length()) std::abort();
        out[count++] = element;
        // Entering after recording gives the container's children a depth one greater.
        if (matter_tlv_type_is_container(reader.type()) && reader.enter_container() != MatterErrorOk)
            return false;
    }
}

// Replays the recorded elements in order, each end marker closing the innermost open container;
// only finalize's status is returned.
bool rewrite(const Element* elements, std::size_t count, MatterTlvWriter& writer) {
    for (std::size_t i = 0; i < count; i++) {
        const Element& e = elements[i];
        if (e.is_end) {
            (void)writer.end_container();
            continue;
        }
        switch (e.type) {
            case MatterTlvTypeSignedInteger:
                (void)writer.put_signed(e.tag, static_cast<std::int64_t>(e.bits));
                break;
            case MatterTlvTypeUnsignedInteger:
                (void)writer.put_unsigned(e.tag, e.bits);
                break;
            case MatterTlvTypeBoolean:
                (void)writer.put_boolean(e.tag, e.bits != 0);
                break;
            case MatterTlvTypeFloat: {
                float value;
                const std::uint32_t bits = static_cast<std::uint32_t>(e.bits);
                std::memcpy(&value, &bits, sizeof value);
                (void)writer.put_float(e.tag, value);
                break;
            }
            case MatterTlvTypeDouble: {
                double value;
                std::memcpy(&value, &e.bits, sizeof value);
                (void)writer.put_double(e.tag, value);
                break;
            }
            case MatterTlvTypeUtf8String:
                (void)writer.put_string(e.tag,
                                        {reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size()});
                break;
            case MatterTlvTypeByteString:
                (void)writer.put_bytes(e.tag, e.bytes);
                break;
            case MatterTlvTypeNull:
                (void)writer.put_null(e.tag);
                break;
            default:
                (void)writer.start_container(e.tag, e.type);
                break;
        }
    }
    return writer.finalize() == MatterErrorOk;
}

bool same(const Element& a, const Element& b) {
    // Tags are compared with their == operator; string bytes by content, since the two walks point
    // into different buffers.
    if (a.is_end != b.is_end || a.type != b.type || !(a.tag == b.tag) || a.depth != b.depth ||
        a.bits != b.bits)
        return false;
    return a.bytes.size() == b.bytes.size() &&
           (a.bytes.empty() || std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0);
}

// File-scope arrays keep the two element lists, 4096 entries each, and the writer's buffer off the
// stack.
Element first[kMaxElements];
Element second[kMaxElements];
std::uint8_t buffer[65536];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t count = 0;
    // Only inputs that walk cleanly are rewritten; the others have already been checked for
    // bounds.
    if (!walk({data, size}, first, count)) return 0;
    if (size > sizeof buffer) return 0;
    // Minimal widths: the rewrite is never longer than the input.
    MatterTlvWriter writer(std::span<std::uint8_t>(buffer, size));
    if (!rewrite(first, count, writer)) std::abort();
    std::size_t count2 = 0;
    // The rewrite must walk cleanly into the same number of elements, each equal in type, tag,
    // depth and value.
    if (!walk(writer.written(), second, count2) || count2 != count) std::abort();
    for (std::size_t i = 0; i < count; i++)
        if (!same(first[i], second[i])) std::abort();
    return 0;
}
