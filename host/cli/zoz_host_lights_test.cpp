// The lights commands' frames and their refusals.
#include "zoz_host_lights.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zoz::host {
namespace {

using Frame = std::vector<std::uint8_t>;

// Frames hold blue, green, red, then alpha. A numeric preset "2" works like a name, and a given
// alpha passes through unchanged.
TEST(HostLights, PresetFramesCarryTheColourBlueFirst) {
    EXPECT_EQ(host_lights_preset_frame("blink", "255,165,0"), (Frame{0, 4, 0, 165, 255, 255}));
    EXPECT_EQ(host_lights_preset_frame("2", "1,2,3,4"), (Frame{0, 2, 3, 2, 1, 4}));
    EXPECT_EQ(host_lights_preset_frame("off", "0,0,0"), (Frame{0, 0, 0, 0, 0, 255}));
    EXPECT_EQ(host_lights_preset_frame("rainbow", "0,0,0")[1], 3);
    EXPECT_EQ(host_lights_preset_frame("static", "9,8,7")[1], 1);
}

// Names match in any case, and hex works with or without '#' in either case. Five or eight hex
// digits, non-hex letters, empty text and two components are refused.
TEST(HostLights, ColoursComeByNameHexOrComponents) {
    using Rgba = std::array<std::uint8_t, 4>;
    const struct {
        const char* text;
        Rgba rgba;
    } cases[] = {
        {"red", {255, 0, 0, 255}},
        {"Orange", {255, 165, 0, 255}},
        {"#00ff00", {0, 255, 0, 255}},
        {"0000FF", {0, 0, 255, 255}},
        {"#a1B2c3", {0xa1, 0xb2, 0xc3, 255}},
        {"1,2,3", {1, 2, 3, 255}},
        {"1,2,3,4", {1, 2, 3, 4}},
        {"off", {0, 0, 0, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(host_lights_parse_color(c.text), c.rgba) << c.text;
    for (const char* bad : {"mauve", "#00ff0", "#00ff00ff", "#gg0000", "", "1,2"})
        EXPECT_THROW(host_lights_parse_color(bad), std::invalid_argument) << bad;
}

// Brightness comes first. #ff8000 reaches the frame as blue 00, green 80, red ff.
TEST(HostLights, PresetWithBrightnessSendsTheBrightnessFirstAndConfirmsBoth) {
    HostLightsOptions options;
    options.preset = "blink";
    options.color = "#ff8000";
    options.brightness = "50";
    const HostLightsCommand command = host_lights_command(options);
    ASSERT_EQ(command.frames.size(), 2u);
    EXPECT_EQ(command.frames[0], (Frame{1, 50, 0, 0, 0, 0}));
    EXPECT_EQ(command.frames[1], (Frame{0, 4, 0x00, 0x80, 0xff, 255}));
    EXPECT_EQ(command.confirmation, "status LED set to blink in #ff8000 (255,128,0) at 50 % brightness");

    // Without brightness there is one frame, and "off" leaves the colour out of the confirmation.
    options.brightness.clear();
    options.preset = "off";
    EXPECT_EQ(host_lights_command(options).frames.size(), 1u);
    EXPECT_EQ(host_lights_command(options).confirmation, "status LED set to off");
}

TEST(HostLights, BrightnessFramesTakePercent) {
    EXPECT_EQ(host_lights_brightness_frame("0"), (Frame{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host_lights_brightness_frame("100%"), (Frame{1, 100, 0, 0, 0, 0}));
}

// The cases cover preset 5, unknown names, a component of 256, wrong component counts, an empty or
// negative component and an empty preset. For brightness they cover over 100, negative, empty,
// decimal, letters and four digits.
TEST(HostLights, RefusesWhatTheChipWouldDrop) {
    const struct {
        const char* preset;
        const char* color;
    } presets[] = {{"5", "0,0,0"},     {"sparkle", "0,0,0"}, {"1", "256,0,0"}, {"1", "1,2"},
                   {"1", "1,2,3,4,5"}, {"1", "1,,3"},        {"1", "-1,0,0"},  {"", "0,0,0"}};
    for (const auto& row : presets)
        EXPECT_THROW(host_lights_preset_frame(row.preset, row.color), std::invalid_argument)
            << row.preset << " " << row.color;
    for (const char* percent : {"101", "-1", "", "50.5", "abc", "1000"})
        EXPECT_THROW(host_lights_brightness_frame(percent), std::invalid_argument) << percent;
}

}  // namespace
}  // namespace zoz::host
