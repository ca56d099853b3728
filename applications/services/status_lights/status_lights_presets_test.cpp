// The presets' colours tick by tick, the HSV conversion and the brightness curve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolbox/color.h"
#include "status_lights_brightness.h"
#include "status_lights_presets.h"

namespace {

// Plain ints, so gtest prints the channels as numbers rather than as characters.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Color's fields are in the order b, g, r, a, so the arguments are placed in reverse.
    return Color{b, g, r, 255};
}

// Runs `ticks` ticks of a fresh instance and returns each tick's colour.
std::vector<Rgb> run_preset(const StatusLightsPresetBase& preset, Color color, int ticks) {
    // Each call uses a fresh instance, so tick, hue and blink state start exactly as alloc leaves
    // them.
    StatusLightsGenericPreset* instance = preset.alloc(&color);
    std::vector<Rgb> out;
    for (int i = 0; i < ticks; i++) {
        Color c{};
        preset.run(instance, &c);
        out.push_back({c.r, c.g, c.b});
    }
    preset.free(instance);
    return out;
}

TEST(StatusLightsPresets, ListIsIndexedByPresetWithOffEmpty) {
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor], &status_lights_preset_static_color);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade], &status_lights_preset_fade);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient],
              &status_lights_preset_rainbow_gradient);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetBlink], &status_lights_preset_blink);
    // The periods are pinned too, since the service uses them directly as its timer intervals.
    EXPECT_EQ(status_lights_preset_static_color.period_ms, 1000);
    EXPECT_EQ(status_lights_preset_fade.period_ms, 10);
    EXPECT_EQ(status_lights_preset_rainbow_gradient.period_ms, 16);
    EXPECT_EQ(status_lights_preset_blink.period_ms, 500);
}

TEST(StatusLightsPresets, StaticColorRepeatsItsColour) {
    const auto ticks = run_preset(status_lights_preset_static_color, rgb(1, 2, 3), 3);
    EXPECT_EQ(ticks, (std::vector<Rgb>(3, Rgb{1, 2, 3})));
}

TEST(StatusLightsPresets, BlinkStartsOnThenAlternatesWithBlack) {
    // The first tick shows the colour because is_on starts false; the following ticks alternate
    // with black.
    const auto ticks = run_preset(status_lights_preset_blink, rgb(255, 165, 0), 4);
    EXPECT_EQ(ticks, (std::vector<Rgb>{{255, 165, 0}, {0, 0, 0}, {255, 165, 0}, {0, 0, 0}}));
}

TEST(StatusLightsPresets, FadeRisesToLevel128ThenFallsToZeroOnlyOnBrightComponents) {
    // Green 100 is below 128, so it stays dark; red follows the level; the cycle is 256 ticks.
    const auto ticks = run_preset(status_lights_preset_fade, rgb(200, 100, 128), 258);
    // From rgb(200, 100, 128): red is 200 >> 7 = 1 and blue is 128 >> 7 = 1, so both equal the
    // level, while green 100 >> 7 = 0 stays dark.
    const struct {
        int tick;
        int level;
    } rows[] = {{0, 1},     {1, 2},   {126, 127}, {127, 128}, {128, 127},
                {129, 126}, {254, 1}, {255, 0},   {256, 1},   {257, 2}};
    for (const auto& row : rows)
        EXPECT_EQ(ticks[row.tick], (Rgb{row.level, 0, row.level})) << "tick " << row.tick;
}

TEST(StatusLightsPresets, RainbowIgnoresTheColourAndStepsTheHueFromOne) {
    // A white input proves the colour argument is ignored.
    const auto ticks = run_preset(status_lights_preset_rainbow_gradient, rgb(255, 255, 255), 256);
    for (int i = 0; i < 256; i++) {
        const Color expected = color_hsv_to_rgb({static_cast<std::uint8_t>(i + 1), 255, 16, 0});
        EXPECT_EQ(ticks[i], (Rgb{expected.r, expected.g, expected.b})) << "tick " << i;
    }
    // At value 16: hue 1 is still plain red, hue 43 is yellow, hue 0 (the 256th tick) red again.
    EXPECT_EQ(ticks[0], (Rgb{16, 0, 0}));
    // Index 42 is the 43rd tick, that is hue 43.
    EXPECT_EQ(ticks[42], (Rgb{15, 16, 0}));
    EXPECT_EQ(ticks[255], (Rgb{16, 0, 0}));
}

TEST(ColorHsv, ConvertsEachRegionAndGrey) {
    const struct {
        ColorHsv hsv;
        Rgb rgb;
    } rows[] = {
        {{0, 0, 77, 9}, {77, 77, 77}},       // no saturation: grey
        {{0, 255, 255, 0}, {255, 0, 0}},     // region 0
        {{43, 255, 255, 0}, {254, 255, 0}},  // region 1 starts short of full red
        {{64, 255, 255, 0}, {129, 255, 0}},   {{86, 255, 255, 0}, {0, 255, 0}},  // region 2
        {{129, 255, 255, 0}, {0, 254, 255}},                                     // region 3
        {{172, 255, 255, 0}, {0, 0, 255}},                                       // region 4
        {{215, 255, 255, 0}, {255, 0, 254}},                                     // region 5
        {{255, 255, 255, 0}, {255, 0, 15}},                                      // region 5, the last hue
        {{100, 128, 200, 0}, {99, 200, 132}},
    };
    for (const auto& row : rows) {
        const Color c = color_hsv_to_rgb(row.hsv);
        EXPECT_EQ((Rgb{c.r, c.g, c.b}), row.rgb) << "h " << int(row.hsv.h) << " s " << int(row.hsv.s);
        EXPECT_EQ(c.a, row.hsv.a);
    }
}

TEST(StatusLightsBrightness, CurveMatchesTheDocumentedDuties) {
    const struct {
        std::uint8_t component;
        float brightness;
        std::uint16_t duty;
    } rows[] = {
        {255, 1.0f, 65535}, {1, 1.0f, 261},     {255, 0.5f, 18183}, {128, 0.5f, 9129},
        {16, 1.0f, 4116},   {255, 0.0f, 4},     {1, 0.0f, 4},       {0, 1.0f, 0},
        {0, 0.0f, 0},       {255, 2.0f, 65535}, {200, -1.0f, 4},
    };
    for (const auto& row : rows)
        EXPECT_EQ(status_lights_scale_component(row.component, row.brightness), row.duty)
            << int(row.component) << " at " << row.brightness;
}

TEST(StatusLightsBrightness, PercentIsTheNearestFloatTimesOneHundredth) {
    // Exact float equality holds because the same product is computed on both sides.
    EXPECT_EQ(status_lights_normalize_brightness(100), 100 * 0.01f);
    EXPECT_EQ(status_lights_normalize_brightness(50), 50 * 0.01f);
    EXPECT_EQ(status_lights_normalize_brightness(0), 0.0f);
    // Percent 100, taken through normalize, still reaches the top duty.
    EXPECT_EQ(status_lights_scale_component(255, status_lights_normalize_brightness(100)), 65535);
}

}  // namespace
