/*
 * Tests a Matter TLV writer and reader by round trip and by rejection. A table of single-element
 * cases drives the first test: each case's write function fills a MatterTlvWriter, the output must
 * match the case's bytes exactly, and a MatterTlvReader over those same bytes must yield the
 * element, its full span and then a clean end. Later tests cover wider length fields, entering and
 * skipping nested containers, typed getters, writer refusals whose first error sticks, the nesting
 * bound, re-tagging an encoded element, and malformed input read both by a full walk and by a
 * top-level skim.
 */
#include "matter/matter_tlv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One element: how it is written, and the bytes the encoding prescribes for it.
struct EncodingCase {
    // Passed to SCOPED_TRACE, so a failing assertion names the case it came from.
    const char* name;
    // Captureless lambdas convert to this pointer. They discard each call's result because the
    // loop's finalize reports the first failure of any earlier write.
    void (*write)(MatterTlvWriter&);
    // Serves twice: as the exact output the writer must produce, and as the input the reader
    // parses.
    Bytes encoding;
    // Runs only after reader.next has placed the reader on the element.
    void (*check)(const MatterTlvReader&);
};

template <typename T>
T value_of(const MatterTlvReader& reader) {
    // Value-initialised, so a get that fails returns zero while the EXPECT records the failure.
    T value{};
    EXPECT_EQ(reader.get(value), MatterErrorOk);
    return value;
}

// Multi-byte values are little-endian, as the signed 4 case shows: 0x12345678 becomes 78 56 34 12.
// The signed cases show the low bits of the first byte choosing the width: 0x00 to 0x03 for 1, 2,
// 4 and 8 bytes.
const EncodingCase kEncodingCases[] = {
    {"signed 1",
     [](MatterTlvWriter& w) { (void)w.put_signed(matter_tlv_anonymous(), -2); },
     {0x00, 0xFE},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::int8_t>(r), -2); }},
    {"signed 2",
     [](MatterTlvWriter& w) { (void)w.put_signed(matter_tlv_anonymous(), -300); },
     {0x01, 0xD4, 0xFE},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::int16_t>(r), -300); }},
    {"signed 4",
     [](MatterTlvWriter& w) { (void)w.put_signed(matter_tlv_anonymous(), 0x12345678); },
     {0x02, 0x78, 0x56, 0x34, 0x12},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::int32_t>(r), 0x12345678); }},
    {"signed 8",
     [](MatterTlvWriter& w) { (void)w.put_signed(matter_tlv_anonymous(), INT64_MIN); },
     {0x03, 0, 0, 0, 0, 0, 0, 0, 0x80},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::int64_t>(r), INT64_MIN); }},
    {"signed fixed 8 holding 1",
     [](MatterTlvWriter& w) { (void)w.put_signed_fixed(matter_tlv_anonymous(), 1, 8); },
     {0x03, 1, 0, 0, 0, 0, 0, 0, 0},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::int8_t>(r), 1); }},
    {"unsigned 1",
     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_anonymous(), 42); },
     {0x04, 42},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::uint8_t>(r), 42); }},
    {"unsigned 2",
     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_anonymous(), 0xBEEF); },
     {0x05, 0xEF, 0xBE},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::uint16_t>(r), 0xBEEF); }},
    {"unsigned 4",
     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_anonymous(), 0xDEADBEEF); },
     {0x06, 0xEF, 0xBE, 0xAD, 0xDE},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::uint32_t>(r), 0xDEADBEEF); }},
    {"unsigned 8",
     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_anonymous(), 0x2906C908D115D362); },
     {0x07, 0x62, 0xD3, 0x15, 0xD1, 0x08, 0xC9, 0x06, 0x29},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::uint64_t>(r), 0x2906C908D115D362u); }},
    {"unsigned fixed 2 holding 5",
     [](MatterTlvWriter& w) { (void)w.put_unsigned_fixed(matter_tlv_anonymous(), 5, 2); },
     {0x05, 5, 0},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::uint8_t>(r), 5); }},
    {"false",
     [](MatterTlvWriter& w) { (void)w.put_boolean(matter_tlv_anonymous(), false); },
     {0x08},
     [](const MatterTlvReader& r) { EXPECT_FALSE(value_of<bool>(r)); }},
    {"true",
     [](MatterTlvWriter& w) { (void)w.put_boolean(matter_tlv_anonymous(), true); },
     {0x09},
     [](const MatterTlvReader& r) { EXPECT_TRUE(value_of<bool>(r)); }},
    {"float",
     [](MatterTlvWriter& w) { (void)w.put_float(matter_tlv_anonymous(), 1.5f); },
     {0x0A, 0, 0, 0xC0, 0x3F},
     [](const MatterTlvReader& r) {
         // Exact equality is sound here because 1.5 is exactly representable in both float and
         // double.
         EXPECT_EQ(value_of<float>(r), 1.5f);
         EXPECT_EQ(value_of<double>(r), 1.5);  // a float widens to double
     }},
    {"double",
     [](MatterTlvWriter& w) { (void)w.put_double(matter_tlv_anonymous(), -0.25); },
     {0x0B, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<double>(r), -0.25); }},
    {"utf-8 string",
     [](MatterTlvWriter& w) { (void)w.put_string(matter_tlv_anonymous(), "Hello!"); },
     {0x0C, 6, 'H', 'e', 'l', 'l', 'o', '!'},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::string_view>(r), "Hello!"); }},
    {"empty string",
     [](MatterTlvWriter& w) { (void)w.put_string(matter_tlv_anonymous(), ""); },
     {0x0C, 0},
     [](const MatterTlvReader& r) { EXPECT_EQ(value_of<std::string_view>(r), ""); }},
    {"byte string",
     [](MatterTlvWriter& w) {
         // The array is local to the lambda, so the comparison relies on put_bytes having copied
         // it into the writer's buffer.
         const std::uint8_t bytes[] = {0, 1, 2, 3, 4};
         (void)w.put_bytes(matter_tlv_anonymous(), bytes);
     },
     {0x10, 5, 0, 1, 2, 3, 4},
     [](const MatterTlvReader& r) {
         // The span points into c.encoding, which outlives this check.
         const auto bytes = value_of<std::span<const std::uint8_t>>(r);
         // Copied into a vector so the comparison prints readable values on failure.
         EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0, 1, 2, 3, 4}));
     }},
    {"null",
     [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_anonymous()); },
     {0x14},
     [](const MatterTlvReader& r) { EXPECT_TRUE(r.is_null()); }},
    {"context tag",
     [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0xFE), 1); },
     {0x24, 0xFE, 1},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.tag(), matter_tlv_context(0xFE)); }},
    {"common profile 2-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_boolean(matter_tlv_common(0x1234), true); },
     {0x49, 0x34, 0x12},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.tag(), matter_tlv_common(0x1234)); }},
    {"common profile 4-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_boolean(matter_tlv_common(0x12345678), true); },
     {0x69, 0x78, 0x56, 0x34, 0x12},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.tag(), matter_tlv_common(0x12345678)); }},
    {"implicit profile 2-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_implicit(0xABCD)); },
     {0x94, 0xCD, 0xAB},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.tag(), matter_tlv_implicit(0xABCD)); }},
    {"implicit profile 4-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_implicit(0x10000)); },
     {0xB4, 0, 0, 1, 0},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.tag(), matter_tlv_implicit(0x10000)); }},
    {"fully qualified 6-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_fully_qualified(0xFFF1, 0xDEED, 0xAA55)); },
     {0xD4, 0xF1, 0xFF, 0xED, 0xDE, 0x55, 0xAA},
     [](const MatterTlvReader& r) {
         // The 6-byte form (first byte 0xD4) is used because the tag number 0xAA55 fits in 16
         // bits.
         EXPECT_EQ(r.tag(), matter_tlv_fully_qualified(0xFFF1, 0xDEED, 0xAA55));
     }},
    {"fully qualified 8-byte tag",
     [](MatterTlvWriter& w) { (void)w.put_null(matter_tlv_fully_qualified(0xFFF1, 0xDEED, 0x55AA55AA)); },
     {0xF4, 0xF1, 0xFF, 0xED, 0xDE, 0xAA, 0x55, 0xAA, 0x55},
     [](const MatterTlvReader& r) {
         // The tag number 0x55AA55AA does not fit in 16 bits, so the 8-byte form (first byte 0xF4)
         // is chosen.
         EXPECT_EQ(r.tag(), matter_tlv_fully_qualified(0xFFF1, 0xDEED, 0x55AA55AA));
     }},
    {"empty structure",
     [](MatterTlvWriter& w) {
         (void)w.start_structure(matter_tlv_anonymous());
         (void)w.end_container();
     },
     {0x15, 0x18},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.type(), MatterTlvTypeStructure); }},
    {"array",
     [](MatterTlvWriter& w) {
         (void)w.start_array(matter_tlv_context(1));
         (void)w.put_unsigned(matter_tlv_anonymous(), 7);
         (void)w.end_container();
     },
     {0x36, 1, 0x04, 7, 0x18},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.type(), MatterTlvTypeArray); }},
    {"list",
     [](MatterTlvWriter& w) {
         (void)w.start_list(matter_tlv_anonymous());
         (void)w.put_unsigned(matter_tlv_context(2), 7);
         (void)w.put_unsigned(matter_tlv_anonymous(), 8);
         (void)w.end_container();
     },
     {0x17, 0x24, 2, 7, 0x04, 8, 0x18},
     [](const MatterTlvReader& r) { EXPECT_EQ(r.type(), MatterTlvTypeList); }},
};

// Every row of kEncodingCases is written, compared byte for byte, then parsed back from the
// expected bytes.
TEST(MatterTlv, EveryElementTypeAndTagFormEncodesAsPrescribedAndReadsBack) {
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.name);
        // 32 bytes is more than the longest case needs, which is 9 bytes for the fully qualified
        // 8-byte tag.
        std::uint8_t buffer[32];
        MatterTlvWriter writer(buffer);
        c.write(writer);
        // Catches any failure the case's write function discarded, because finalize returns the
        // first one.
        ASSERT_EQ(writer.finalize(), MatterErrorOk);
        EXPECT_EQ(Bytes(writer.written().begin(), writer.written().end()), c.encoding);

        // The reader parses the prescribed bytes rather than the writer's output, so a writer
        // fault cannot hide a reader fault.
        MatterTlvReader reader(c.encoding);
        ASSERT_EQ(reader.next(), MatterErrorOk);
        c.check(reader);
        std::span<const std::uint8_t> whole;
        // The span covers the control byte, tag, value and, for containers, everything through the
        // end marker: 2 bytes for the empty structure and 5 for the array case.
        ASSERT_EQ(reader.element_bytes(whole), MatterErrorOk);
        EXPECT_EQ(whole.size(), c.encoding.size());
        // Each case holds exactly one top-level element, so the next call must report the end.
        EXPECT_EQ(reader.next(), MatterErrorEndOfTlv);
        // Reaching the end is not stored as a failure.
        EXPECT_EQ(reader.error(), MatterErrorOk);
    }
}

// Readers must accept any length-field width even though the writer always picks the narrowest.
TEST(MatterTlv, StringsWithWiderLengthFieldsRead) {
    // Writers choose the smallest length field; other encoders may not.
    const Bytes cases[] = {
        {0x0D, 2, 0, 'h', 'i'},
        {0x0E, 2, 0, 0, 0, 'h', 'i'},
        {0x0F, 2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'},
    };
    // First bytes 0x0D, 0x0E and 0x0F give UTF-8 strings with 2-, 4- and 8-byte lengths. Each
    // length is 2, zero-padded to its width.
    for (const Bytes& encoding : cases) {
        MatterTlvReader reader(encoding);
        ASSERT_EQ(reader.next(), MatterErrorOk);
        EXPECT_EQ(value_of<std::string_view>(reader), "hi");
    }
    // The byte-string counterpart with an 8-byte length field holding 1.
    const Bytes bytes8 = {0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0xAB};
    MatterTlvReader reader(bytes8);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    EXPECT_EQ(value_of<std::span<const std::uint8_t>>(reader).size(), 1u);

    // A string longer than 255 bytes gets a 2-byte length field.
    const std::string long_text(300, 'x');
    // 300 text bytes plus one control byte, one tag byte and a 2-byte length make 304, which fits
    // in 320.
    std::uint8_t buffer[320];
    MatterTlvWriter writer(buffer);
    ASSERT_EQ(writer.put_string(matter_tlv_context(1), long_text), MatterErrorOk);
    // 0x2D combines the context-tag form (0x20, as in the 0x24 case) with the UTF-8 2-byte-length
    // type (0x0D).
    EXPECT_EQ(buffer[0], 0x2D);
    // written() is the filled prefix of buffer, so this reader sees only the 304 encoded bytes.
    MatterTlvReader long_reader(writer.written());
    ASSERT_EQ(long_reader.next(), MatterErrorOk);
    EXPECT_EQ(value_of<std::string_view>(long_reader), long_text);
}

// The writer builds one nested document. One reader then skips the inner containers unopened, and
// another descends into them and leaves partway through.
TEST(MatterTlv, NestedContainersAreWalkedEnteredAndSkipped) {
    // {1: [ {2: "a"}, {2: "b"} ], 3: list{4: null}, 5: 9}
    std::uint8_t buffer[64];
    MatterTlvWriter writer(buffer);
    ASSERT_EQ(writer.start_structure(matter_tlv_anonymous()), MatterErrorOk);
    ASSERT_EQ(writer.start_array(matter_tlv_context(1)), MatterErrorOk);
    for (const char* text : {"a", "b"}) {
        ASSERT_EQ(writer.start_structure(matter_tlv_anonymous()), MatterErrorOk);
        ASSERT_EQ(writer.put_string(matter_tlv_context(2), text), MatterErrorOk);
        ASSERT_EQ(writer.end_container(), MatterErrorOk);
    }
    ASSERT_EQ(writer.end_container(), MatterErrorOk);
    ASSERT_EQ(writer.start_list(matter_tlv_context(3)), MatterErrorOk);
    ASSERT_EQ(writer.put_null(matter_tlv_context(4)), MatterErrorOk);
    ASSERT_EQ(writer.end_container(), MatterErrorOk);
    ASSERT_EQ(writer.put_unsigned(matter_tlv_context(5), 9), MatterErrorOk);
    ASSERT_EQ(writer.end_container(), MatterErrorOk);
    ASSERT_EQ(writer.finalize(), MatterErrorOk);

    // Skipping: the array and the list are passed over unread.
    MatterTlvReader skip(writer.written());
    // This form of next succeeds only when the next element has both the given type and the given
    // tag.
    ASSERT_EQ(skip.next(MatterTlvTypeStructure, matter_tlv_anonymous()), MatterErrorOk);
    ASSERT_EQ(skip.enter_container(), MatterErrorOk);
    // The array is not entered, so the following next passes over all of its contents.
    ASSERT_EQ(skip.next(MatterTlvTypeArray, matter_tlv_context(1)), MatterErrorOk);
    ASSERT_EQ(skip.next(MatterTlvTypeList, matter_tlv_context(3)), MatterErrorOk);
    ASSERT_EQ(skip.next(MatterTlvTypeUnsignedInteger, matter_tlv_context(5)), MatterErrorOk);
    EXPECT_EQ(value_of<std::uint8_t>(skip), 9);
    // At the end of a container, the end is reported again on every call rather than consumed.
    EXPECT_EQ(skip.next(), MatterErrorEndOfTlv);
    EXPECT_EQ(skip.next(), MatterErrorEndOfTlv);
    // Returns to the top level, where the single outer structure was the only element.
    ASSERT_EQ(skip.exit_container(), MatterErrorOk);
    EXPECT_EQ(skip.next(), MatterErrorEndOfTlv);

    // Entering: the second structure's string, then leaving the array half read.
    MatterTlvReader deep(writer.written());
    ASSERT_EQ(deep.next(), MatterErrorOk);
    ASSERT_EQ(deep.enter_container(), MatterErrorOk);
    // Inside the outer structure, the first member is the array tagged 1.
    ASSERT_EQ(deep.next(), MatterErrorOk);
    ASSERT_EQ(deep.enter_container(), MatterErrorOk);
    EXPECT_EQ(deep.container_type(), MatterTlvTypeArray);
    ASSERT_EQ(deep.next(), MatterErrorOk);
    // The second next moves past the first structure without entering it, landing on the structure
    // holding "b".
    ASSERT_EQ(deep.next(), MatterErrorOk);
    ASSERT_EQ(deep.enter_container(), MatterErrorOk);
    ASSERT_EQ(deep.next(MatterTlvTypeUtf8String, matter_tlv_context(2)), MatterErrorOk);
    EXPECT_EQ(value_of<std::string_view>(deep), "b");
    // Leaving still consumes that structure's unread end marker, so the array resumes correctly.
    ASSERT_EQ(deep.exit_container(), MatterErrorOk);  // the structure, its end not yet seen
    ASSERT_EQ(deep.exit_container(), MatterErrorOk);  // the array
    // depth counts containers still entered. After two exits, only the outer structure remains.
    EXPECT_EQ(deep.depth(), 1u);
    ASSERT_EQ(deep.next(MatterTlvTypeList, matter_tlv_context(3)), MatterErrorOk);
    // Passes over member 5 and the outer end marker without reading them.
    ASSERT_EQ(deep.exit_container(), MatterErrorOk);  // the outer structure, from its middle
    EXPECT_EQ(deep.next(), MatterErrorEndOfTlv);
    EXPECT_EQ(deep.error(), MatterErrorOk);
}

TEST(MatterTlv, GettersRefuseTheWrongTypeAndOutOfRangeValues) {
    const Bytes encoding = {0x05, 0x00, 0x01, 0x01, 0x80, 0xFF, 0x0C, 0x00};  // u16 256, i16 -128, ""
    MatterTlvReader reader(encoding);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    std::uint8_t u8 = 0;
    std::int64_t i64 = 0;
    std::uint16_t u16 = 0;
    bool flag = false;
    // 256 does not fit in uint8_t, so the getter reports a range error rather than a type error.
    EXPECT_EQ(reader.get(u8), MatterErrorInvalidIntegerValue);
    // Signedness is part of the type: an unsigned element refuses a signed target even though 256
    // fits in int64_t.
    EXPECT_EQ(reader.get(i64), MatterErrorWrongTlvType);
    EXPECT_EQ(reader.get(flag), MatterErrorWrongTlvType);
    EXPECT_EQ(reader.get(u16), MatterErrorOk);
    EXPECT_EQ(u16, 256);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    std::int8_t i8 = 0;
    // -128 was encoded in two bytes but still fits int8_t, so the getter checks the value, not the
    // encoded width.
    EXPECT_EQ(reader.get(i8), MatterErrorOk);
    EXPECT_EQ(i8, -128);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    std::span<const std::uint8_t> bytes;
    // UTF-8 strings and byte strings are distinct types, so even an empty string is not readable
    // as bytes.
    EXPECT_EQ(reader.get(bytes), MatterErrorWrongTlvType);
    // With no element left, the end is reported ahead of any type or tag mismatch.
    EXPECT_EQ(reader.next(MatterTlvTypeNull, matter_tlv_anonymous()), MatterErrorEndOfTlv);
}

TEST(MatterTlv, WriterRefusesWhatTheEncodingForbidsAndKeepsTheFirstFailure) {
    // Each block below builds a fresh writer over this 8-byte buffer, so no error or state carries
    // between blocks.
    std::uint8_t buffer[8];
    {
        MatterTlvWriter writer(buffer);
        ASSERT_EQ(writer.start_structure(matter_tlv_anonymous()), MatterErrorOk);
        EXPECT_EQ(writer.put_null(matter_tlv_anonymous()), MatterErrorInvalidTlvTag);  // members need tags
        // The tag here is valid, yet the stored error from the previous call is returned again.
        EXPECT_EQ(writer.put_null(matter_tlv_context(1)), MatterErrorInvalidTlvTag);   // sticks
        EXPECT_EQ(writer.finalize(), MatterErrorInvalidTlvTag);
    }
    {
        MatterTlvWriter writer(buffer);
        ASSERT_EQ(writer.start_array(matter_tlv_anonymous()), MatterErrorOk);
        EXPECT_EQ(writer.put_null(matter_tlv_context(1)),
                  MatterErrorInvalidTlvTag);  // elements are anonymous
    }
    {
        MatterTlvWriter writer(buffer);
        EXPECT_EQ(writer.put_null(matter_tlv_context(1)), MatterErrorOk);
        // Context tag numbers must fit in one byte (the 0x24 case writes 0xFE as a single byte).
        // The preceding success shows the refusal comes from the tag, not from writer state.
        EXPECT_EQ(writer.put_null(MatterTlvTag{MatterTlvTagFormContext, 0, 256}), MatterErrorInvalidTlvTag);
    }
    {
        MatterTlvWriter writer(buffer);
        // A fixed width of 1 byte cannot hold 256, so the width request itself is refused.
        EXPECT_EQ(writer.put_unsigned_fixed(matter_tlv_anonymous(), 256, 1), MatterErrorInvalidArgument);
    }
    {
        MatterTlvWriter writer(buffer);
        // No container is open, so there is nothing to close.
        EXPECT_EQ(writer.end_container(), MatterErrorIncorrectState);
    }
    {
        MatterTlvWriter writer(buffer);
        ASSERT_EQ(writer.start_list(matter_tlv_anonymous()), MatterErrorOk);
        // finalize refuses output that still has a container open.
        EXPECT_EQ(writer.finalize(), MatterErrorTlvContainerOpen);
    }
    {
        // The end-of-container byte stays reserved: a full container still closes.
        MatterTlvWriter writer(buffer);
        ASSERT_EQ(writer.start_structure(matter_tlv_anonymous()), MatterErrorOk);
        // The 8th byte is held back for the structure's end marker.
        ASSERT_EQ(writer.put_unsigned(matter_tlv_context(1), 0x01020304), MatterErrorOk);  // 6 bytes: 7 used
        // A boolean with a context tag needs 2 bytes. Only the reserved byte is left.
        EXPECT_EQ(writer.put_boolean(matter_tlv_context(2), true), MatterErrorBufferTooSmall);
        EXPECT_EQ(writer.end_container(), MatterErrorBufferTooSmall);  // the failure sticks
        // The failed put left no partial bytes behind.
        EXPECT_EQ(writer.length(), 7u);
    }
    {
        MatterTlvWriter writer(buffer);
        // Holds back 6 of the 8 bytes, leaving 2 usable.
        ASSERT_EQ(writer.reserve(6), MatterErrorOk);
        // 0x10000 needs a 4-byte value, as in the 0x06 case, so the element takes 5 bytes.
        EXPECT_EQ(writer.put_unsigned(matter_tlv_anonymous(), 0x10000), MatterErrorBufferTooSmall);
    }
    {
        MatterTlvWriter writer(buffer);
        // Four starts plus four end markers fill the 8 bytes exactly. Each reserved end byte is
        // counted only once, when it is actually written.
        for (std::size_t i = 0; i < 4; i++)
            ASSERT_EQ(writer.start_list(matter_tlv_anonymous()), MatterErrorOk);
        for (std::size_t i = 0; i < 4; i++) ASSERT_EQ(writer.end_container(), MatterErrorOk);
        EXPECT_EQ(writer.finalize(), MatterErrorOk);
    }
}

TEST(MatterTlv, WriterBoundsNesting) {
    std::uint8_t buffer[64];
    MatterTlvWriter writer(buffer);
    // Each nested array is anonymous, which array elements require.
    for (std::size_t i = 0; i < kMatterTlvMaxDepth; i++)
        ASSERT_EQ(writer.start_array(matter_tlv_anonymous()), MatterErrorOk);
    // One level beyond kMatterTlvMaxDepth is refused as a nesting error.
    EXPECT_EQ(writer.start_array(matter_tlv_anonymous()), MatterErrorInvalidTlvNesting);
}

TEST(MatterTlv, PutEncodedCopiesAnElementUnderANewTag) {
    const Bytes source = {0x15, 0x24, 1, 5, 0x35, 2, 0x28, 3, 0x18, 0x18};  // {1: 5, 2: {3: false}}
    MatterTlvReader reader(source);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    std::span<const std::uint8_t> element;
    // The span covers all 10 source bytes, through the final end marker.
    ASSERT_EQ(reader.element_bytes(element), MatterErrorOk);
    std::uint8_t buffer[16];
    MatterTlvWriter writer(buffer);
    // Writes the same element under context tag 9 in place of its anonymous tag.
    ASSERT_EQ(writer.put_encoded(matter_tlv_context(9), element), MatterErrorOk);
    // Only the first byte's tag form changes (0x15 to 0x35) and the tag byte 9 is inserted. The
    // contents are copied unchanged.
    const Bytes expected = {0x35, 9, 0x24, 1, 5, 0x35, 2, 0x28, 3, 0x18, 0x18};
    EXPECT_EQ(Bytes(writer.written().begin(), writer.written().end()), expected);
}

// Walks everything, entering every container, until the end or a failure; returns the failure.
MatterError walk(const Bytes& encoding) {
    MatterTlvReader reader(encoding);
    for (;;) {
        const MatterError error = reader.next();
        if (error == MatterErrorEndOfTlv) {
            // At the top level, a clean end must be told apart from an end reached after a stored
            // failure.
            if (reader.depth() == 0)
                return reader.error() == MatterErrorOk ? MatterErrorEndOfTlv : reader.error();
            // At the end of an inner container, walking continues in its parent.
            const MatterError exit_error = reader.exit_container();
            if (exit_error != MatterErrorOk) return exit_error;
            continue;
        }
        if (error != MatterErrorOk) return error;
        if (matter_tlv_type_is_container(reader.type())) {
            const MatterError enter_error = reader.enter_container();
            if (enter_error != MatterErrorOk) return enter_error;
        }
    }
}

// Skips everything at the top level (the reader's own skip path).
MatterError skim(const Bytes& encoding) {
    MatterTlvReader reader(encoding);
    MatterError error;
    while ((error = reader.next()) == MatterErrorOk) {
    }
    return error;
}

TEST(MatterTlv, MalformedInputIsRejectedWhetherWalkedOrSkipped) {
    Bytes too_deep;
    // kMatterTlvMaxDepth + 1 nested arrays, opened here and closed by the next line.
    for (std::size_t i = 0; i <= kMatterTlvMaxDepth; i++) too_deep.push_back(0x16);
    for (std::size_t i = 0; i <= kMatterTlvMaxDepth; i++) too_deep.push_back(0x18);
    // Dropping the first opener and the last closer leaves exactly kMatterTlvMaxDepth levels.
    Bytes deepest_allowed(too_deep.begin() + 1, too_deep.end() - 1);

    struct {
        const char* name;
        Bytes encoding;
        MatterError expected;
    } const cases[] = {
        {"truncated integer", {0x06, 1, 2, 3}, MatterErrorTlvUnderrun},
        {"truncated tag", {0xF4, 0xF1, 0xFF}, MatterErrorTlvUnderrun},
        {"truncated length", {0x0D, 5}, MatterErrorTlvUnderrun},
        {"length past the end", {0x0C, 5, 'a'}, MatterErrorTlvUnderrun},
        {"8-byte length past the end", {0x13, 0, 0, 0, 0, 0, 0, 0, 0x80, 1}, MatterErrorTlvUnderrun},
        {"huge 8-byte length",
         {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1},
         MatterErrorTlvUnderrun},
        {"reserved type", {0x19}, MatterErrorInvalidTlvElement},
        {"reserved type in a container", {0x17, 0x1F, 0x18}, MatterErrorInvalidTlvElement},
        {"unclosed container", {0x15, 0x24, 1, 1}, MatterErrorTlvUnderrun},
        {"end marker at top level", {0x18}, MatterErrorInvalidTlvElement},
        {"tagged end marker", {0x17, 0x38, 1}, MatterErrorInvalidTlvElement},
        {"anonymous structure member", {0x15, 0x04, 1, 0x18}, MatterErrorInvalidTlvTag},
        {"tagged array element", {0x16, 0x24, 1, 1, 0x18}, MatterErrorInvalidTlvTag},
        {"nesting too deep", too_deep, MatterErrorInvalidTlvNesting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk must return the expected failure for every case.
        EXPECT_EQ(walk(c.encoding), c.expected);
        // Skipping does not look inside tags of elements it passes over, but never reads out of
        // bounds and never accepts what the walk refused for its framing.
        const MatterError skimmed = skim(c.encoding);
        // A tag that breaks a member rule inside a container the skim never enters goes unnoticed,
        // so the skim accepts those inputs.
        if (c.expected == MatterErrorInvalidTlvTag) {
            EXPECT_EQ(skimmed, MatterErrorEndOfTlv);
        } else {
            EXPECT_EQ(skimmed, c.expected);
        }
    }
    // The depth limit is inclusive: exactly kMatterTlvMaxDepth levels are accepted by both walking
    // and skimming.
    EXPECT_EQ(walk(deepest_allowed), MatterErrorEndOfTlv);
    EXPECT_EQ(skim(deepest_allowed), MatterErrorEndOfTlv);
}

TEST(MatterTlv, FailureSticksForEveryLaterCall) {
    // A structure whose only member has the reserved type 0x19.
    const Bytes encoding = {0x15, 0x19, 0x18};
    MatterTlvReader reader(encoding);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    ASSERT_EQ(reader.enter_container(), MatterErrorOk);
    EXPECT_EQ(reader.next(), MatterErrorInvalidTlvElement);
    // After a failure, the reader holds no current element.
    EXPECT_EQ(reader.type(), MatterTlvTypeNone);
    // exit_container returns the stored failure instead of leaving the structure.
    EXPECT_EQ(reader.exit_container(), MatterErrorInvalidTlvElement);
    EXPECT_EQ(reader.next(), MatterErrorInvalidTlvElement);
}

TEST(MatterTlv, ImplicitProfileTagsCarryTheReadersProfile) {
    const Bytes encoding = {0x84, 0x01, 0x00, 7};
    MatterTlvReader reader(encoding);
    // Must be set before next, since that is when the tag is read and given its profile.
    reader.set_implicit_profile(0xFFF10001);
    ASSERT_EQ(reader.next(), MatterErrorOk);
    // The tag number 1 comes from the little-endian bytes 01 00. The profile comes from the
    // reader, not from the encoding.
    EXPECT_EQ(reader.tag(), matter_tlv_implicit(1, 0xFFF10001));
}

}  // namespace
