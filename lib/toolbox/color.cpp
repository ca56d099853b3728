/*
 * Converts an 8-bit HSV colour to RGB in integer arithmetic: it picks one of six hue regions and
 * builds the three channels from v and the derived values p, q and t.
 */
#include "toolbox/color.h"

namespace {

// Six regions of 43 hue steps each cover 0-255; 255 falls in the sixth.
constexpr unsigned kColorHueRegionSize = 43;

// Takes r, g, b in that order and stores them in the struct's blue-first field order.
Color color_make(unsigned r, unsigned g, unsigned b, std::uint8_t a) {
    return Color{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), a};
}

}  // namespace

Color color_hsv_to_rgb(ColorHsv hsv) {
    const unsigned h = hsv.h;
    const unsigned s = hsv.s;
    const unsigned v = hsv.v;
    if (s == 0) return color_make(v, v, v, hsv.a);

    const unsigned region = h / kColorHueRegionSize;
    // Scales the position inside a region to roughly 0-255 (at most 42 × 6 = 252). For example, h
    // = 50 is region 1 with remainder (50 - 43) × 6 = 42.
    const unsigned remainder = (h - region * kColorHueRegionSize) * 6;
    const unsigned p = (v * (255 - s)) >> 8;
    const unsigned q = (v * (255 - ((s * remainder) >> 8))) >> 8;
    const unsigned t = (v * (255 - ((s * (255 - remainder)) >> 8))) >> 8;
    switch (region) {
        case 0:
            // Hue 0 with s and v at 255 gives p = 0 and t = (255 × (255 - 254)) >> 8 = 0, which is
            // pure red.
            return color_make(v, t, p, hsv.a);
        case 1:
            return color_make(q, v, p, hsv.a);
        case 2:
            return color_make(p, v, t, hsv.a);
        case 3:
            return color_make(p, q, v, hsv.a);
        case 4:
            return color_make(t, p, v, hsv.a);
        default:
            return color_make(v, p, q, hsv.a);
    }
}
