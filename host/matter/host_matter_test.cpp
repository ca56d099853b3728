// The Matter channel's frames against layouts written out byte by byte.
#include "host_matter.h"

#include <gtest/gtest.h>

namespace {

using namespace zoz::host;

// With the type in byte 0 and a value in byte 2, this is also the exact frame the host builders
// must produce, so tests compare whole frames with it.
std::vector<std::uint8_t> chip_frame(std::uint8_t type, std::uint8_t first = 0) {
    std::vector<std::uint8_t> frame(538, 0);
    frame[0] = type;
    frame[2] = first;
    return frame;
}

// A PairingCodes frame that succeeded, with both codes in their fields.
std::vector<std::uint8_t> codes_frame() {
    // Type 6 with a value of 1 makes a successful PairingCodes frame. The zeros after each copied
    // code serve as their terminators.
    auto codes = chip_frame(6, 1);
    const std::string qr = "MT:Y.K90AFN00KA0648G00", manual = "3497-011-2332";
    std::copy(qr.begin(), qr.end(), codes.begin() + 3);
    std::copy(manual.begin(), manual.end(), codes.begin() + 259);
    return codes;
}

// A chip frame and what it reads as.
struct ChipFrameCase {
    std::vector<std::uint8_t> frame;
    std::string expected;
};

TEST(HostMatterFrames, InitializationCarriesVersionAndDeclarationAtTheirOffsets) {
    // A 5-byte declaration, so the length bytes should read 5 and 0.
    const std::vector<std::uint8_t> cd{0x30, 0x03, 0x02, 0x01, 0x07};
    const auto frame = host_matter_initialization(cd, 7, "rev B");
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 538u);
    EXPECT_EQ((*frame)[0], 0);
    EXPECT_EQ((*frame)[2], 7);
    // Reading the field as a C string works only because byte 8, just after "rev B", is still
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->data() + 3)), "rev B");
    EXPECT_TRUE(std::equal(cd.begin(), cd.end(), frame->begin() + 24));
    EXPECT_EQ((*frame)[536], 5);
    EXPECT_EQ((*frame)[537], 0);

    const std::vector<std::uint8_t> full(512, 0xAB);
    const auto largest = host_matter_initialization(full, 1, std::string(19, 'x'));
    ASSERT_TRUE(largest);
    // The last declaration byte lands at 24 + 511 = 535, directly before the length.
    EXPECT_EQ((*largest)[535], 0xAB);
    // 512 is 0x0200 in little-endian order, so byte 536 is 0x00 and byte 537 is 0x02.
    EXPECT_EQ((*largest)[536], 0x00);
    EXPECT_EQ((*largest)[537], 0x02);
    // Nineteen characters fill bytes 3..21, leaving byte 22 at zero.
    EXPECT_EQ((*largest)[22], 0) << "the text keeps its terminator";
    // These are the first sizes past each limit: 513 bytes of declaration and 20 characters of
    // text.
    EXPECT_FALSE(host_matter_initialization(std::vector<std::uint8_t>(513), 1, "x"));
    EXPECT_FALSE(host_matter_initialization(cd, 1, std::string(20, 'x')));
}

TEST(HostMatterFrames, HostRequestsAreTypeAndOneByte) {
    struct Case {
        HostMatterFrame frame;
        std::uint8_t type, value;
    };
    const Case cases[] = {
        {host_matter_commission(), 5, 0},
        {host_matter_reset(), 4, 0},
        {host_matter_switch(HostMatterSwitch::On), 2, 2},
        {host_matter_switch(HostMatterSwitch::Off), 2, 1},
        {host_matter_startup_mode(HostMatterStartupMode::Toggle), 3, 2},
        {host_matter_startup_mode(HostMatterStartupMode::Restore), 3, 3},
    };
    for (const Case& c : cases) {
        // Comparing whole frames also checks that every byte other than the type and the value is
        // zero.
        EXPECT_EQ(c.frame, chip_frame(c.type, c.value)) << int(c.type) << " " << int(c.value);
    }
}

TEST(HostMatterFrames, ChipFramesDecodeToReadableLines) {
    const ChipFrameCase cases[] = {
        {chip_frame(1), "backend ready"},
        {chip_frame(2, 2), "switch on"},
        {chip_frame(2, 1), "switch off"},
        {codes_frame(), "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332"},
        {chip_frame(6, 0), "pairing codes failed qr - manual -"},
        {chip_frame(7, 1), "commissioning started"},
        {chip_frame(7, 2), "commissioning complete"},
        {chip_frame(7, 3), "commissioning failed"},
        {chip_frame(8, 2), "fabrics 2"},
    };
    for (const ChipFrameCase& c : cases) {
        const auto event = host_matter_decode(c.frame);
        ASSERT_TRUE(event) << c.expected;
        EXPECT_EQ(host_matter_describe(*event), c.expected);
    }
    // A manual code field filled to its last byte is read within the field.
    auto unterminated = chip_frame(6, 1);
    // This fills bytes 259..537 with '7', so nothing ends the manual code inside its 27-byte
    // field. The decoder must cut it at 27 and not run on to the frame's end.
    std::fill(unterminated.begin() + 259, unterminated.end(), '7');
    EXPECT_EQ(host_matter_decode(unterminated)->manual_code, std::string(27, '7'));
}

TEST(HostMatterFrames, ChipFramesBecomeOneJsonObjectEach) {
    const ChipFrameCase cases[] = {
        {chip_frame(1), R"({"event":"backend_ready"})"},
        {chip_frame(2, 1), R"({"event":"switch","state":"off"})"},
        {chip_frame(8, 0), R"({"event":"fabrics","count":0})"},
        {chip_frame(7, 0), R"({"event":"commissioning","status":"never_started"})"},
        {chip_frame(7, 3), R"({"event":"commissioning","status":"failed"})"},
        {codes_frame(),
         R"({"event":"pairing_codes","success":true,"qr_code":"MT:Y.K90AFN00KA0648G00","manual_code":"3497-011-2332"})"},
    };
    for (const ChipFrameCase& c : cases)
        EXPECT_EQ(host_matter_json(*host_matter_decode(c.frame)).dump(), c.expected);
}

TEST(HostMatterFrames, WrongSizesAndHostOnlyTypesAreRefused) {
    EXPECT_FALSE(host_matter_decode(std::vector<std::uint8_t>(537, 1)));
    EXPECT_FALSE(host_matter_decode(std::vector<std::uint8_t>(539, 1)));
    // Types 0, 3, 4 and 5 are ones only the host sends, while 9 and 0xFF are not types at all.
    for (std::uint8_t type : {0, 3, 4, 5, 9, 0xFF})
        EXPECT_FALSE(host_matter_decode(chip_frame(type))) << int(type);
    // These values sit one past each range: 3 for a switch state and 4 for a commissioning status.
    EXPECT_FALSE(host_matter_decode(chip_frame(2, 3)));
    EXPECT_FALSE(host_matter_decode(chip_frame(7, 4)));
}

}  // namespace
