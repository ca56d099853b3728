// Colours, as the status LED uses them: 8-bit RGB with a carried-along alpha, and HSV for animations.
#pragma once

#include <cstdint>

// Memory order blue, green, red, alpha: as one little-endian word it reads 0xAARRGGBB.
struct Color {
    std::uint8_t b;
    std::uint8_t g;
    std::uint8_t r;
    std::uint8_t a;
};
static_assert(sizeof(Color) == 4);

// Hue 0-255 covers the whole circle.
struct ColorHsv {
    std::uint8_t h;
    std::uint8_t s;
    std::uint8_t v;
    std::uint8_t a;
};
static_assert(sizeof(ColorHsv) == 4);

// Integer conversion on 0-255 values; alpha is copied through.
Color color_hsv_to_rgb(ColorHsv hsv);
