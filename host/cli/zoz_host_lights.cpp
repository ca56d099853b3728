/*
 * Builds the 6-byte StatusLights frames: byte 0 is the command, byte 1 its argument and, for a
 * preset, bytes 2-5 the colour. Presets, colours and percentages are parsed strictly, and any bad
 * input throws std::invalid_argument with a message meant for the user. host_lights_add_commands
 * binds the CLI11 sub-commands into HostLightsOptions. After parsing, host_lights_command reads
 * those options back and returns the frames in sending order with a confirmation line.
 */
#include "zoz_host_lights.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace zoz::host {
namespace {

// Values of a frame's byte 0.
enum HostLightsCommandId : std::uint8_t {
    kHostLightsRunPreset = 0,
    kHostLightsSetBrightness = 1,
};

constexpr const char* kHostLightsPresetNames[] = {"off", "static", "fade", "rainbow", "blink"};
// Must equal the length of kHostLightsPresetNames, since parse_preset indexes that array up to
// this count.
constexpr unsigned kHostLightsPresetCount = 5;
constexpr unsigned kHostLightsBrightnessMax = 100;

struct NamedColor {
    const char* name;
    std::uint8_t r, g, b;
};
// Everyday names; fade shows only components of 128 and more, which these keep.
constexpr NamedColor kHostLightsColors[] = {
    {"off", 0, 0, 0},         {"black", 0, 0, 0},      {"white", 255, 255, 255}, {"red", 255, 0, 0},
    {"green", 0, 255, 0},     {"blue", 0, 0, 255},     {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},
    {"magenta", 255, 0, 255}, {"orange", 255, 165, 0}, {"purple", 128, 0, 128},  {"pink", 255, 192, 203},
};

// Joins the table's names with ", ", for the error and help texts.
std::string color_names() {
    std::string names;
    for (const auto& c : kHostLightsColors) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

// Returns -1 for anything that is not a hex digit, so callers test for >= 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A whole number within 0-max, nothing else.
unsigned parse_bounded(const std::string& text, unsigned max, const std::string& what) {
    // The three-digit limit is checked before stoul, so "1000" is refused and stoul is only ever
    // called on short input. Signs, spaces and decimals are refused as non-digits. "007" passes as
    // 7, while "256" fails the range test for a component.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(what + " must be a number from 0 to " + std::to_string(max) + ", not \"" +
                                    text + "\"");
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > max)
        throw std::invalid_argument(what + " must be a number from 0 to " + std::to_string(max) + ", not " +
                                    text);
    return value;
}

// Names match exactly, in lowercase only. All-digit text goes through parse_bounded with a maximum
// of 4, so "5" is refused there. Empty text and other names reach the final throw.
std::uint8_t parse_preset(const std::string& text) {
    for (unsigned i = 0; i < kHostLightsPresetCount; i++)
        if (text == kHostLightsPresetNames[i]) return static_cast<std::uint8_t>(i);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<std::uint8_t>(
            parse_bounded(text, kHostLightsPresetCount - 1, "the preset number"));
    throw std::invalid_argument("unknown preset \"" + text +
                                "\": use off, static, fade, rainbow, blink or 0-4");
}

}  // namespace

// Names are matched in any case first, then six hex digits with an optional '#', then
// comma-separated components. For example, "#a1B2c3" is lowered to "a1b2c3" and read pairwise as
// a1, b2, c3, with alpha 255.
std::array<std::uint8_t, 4> host_lights_parse_color(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& c : kHostLightsColors) {
        if (lower == c.name) return {c.r, c.g, c.b, 255};
    }
    const std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
    if (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](char c) { return hex_value(c) >= 0; })) {
        std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
        for (int i = 0; i < 3; i++) {
            rgba[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
        }
        return rgba;
    }
    // Without a comma, the text cannot be components either, so "mauve" and "#00ff0" end here.
    if (text.find(',') == std::string::npos) {
        throw std::invalid_argument("unknown colour \"" + text + "\": give a name (" + color_names() +
                                    "), #RRGGBB or R,G,B");
    }
    std::vector<unsigned> parts;
    std::size_t at = 0;
    // On the last piece, `comma` is npos, so substr takes the rest of the text. An empty piece, as
    // in "1,,3", fails parse_bounded.
    for (;;) {
        const std::size_t comma = text.find(',', at);
        parts.push_back(parse_bounded(text.substr(at, comma - at), 255, "each colour component"));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Each piece is range-checked before the count, so "1,2" and "1,2,3,4,5" fail only here.
    if (parts.size() != 3 && parts.size() != 4)
        throw std::invalid_argument("the colour is R,G,B or R,G,B,A, not \"" + text + "\"");
    const auto byte = [](unsigned v) { return static_cast<std::uint8_t>(v); };
    return {byte(parts[0]), byte(parts[1]), byte(parts[2]),
            parts.size() == 4 ? byte(parts[3]) : std::uint8_t{255}};
}

std::vector<std::uint8_t> host_lights_preset_frame(const std::string& preset, const std::string& color) {
    // The preset is parsed before the colour, so a bad preset is the error reported when both are
    // bad.
    const std::uint8_t number = parse_preset(preset);
    const auto rgba = host_lights_parse_color(color);
    // The chip's colour is blue, green, red, alpha in that order.
    return {kHostLightsRunPreset, number, rgba[2], rgba[1], rgba[0], rgba[3]};
}

std::vector<std::uint8_t> host_lights_brightness_frame(const std::string& percent) {
    std::string digits = percent;
    // One trailing '%' is stripped, so "100%" gives 100. Bytes 2-5 stay zero.
    if (!digits.empty() && digits.back() == '%') digits.pop_back();
    return {kHostLightsSetBrightness,
            static_cast<std::uint8_t>(parse_bounded(digits, kHostLightsBrightnessMax, "the brightness")),
            0,
            0,
            0,
            0};
}

void host_lights_add_commands(CLI::App& lights, HostLightsOptions& options) {
    // Exactly one of preset or brightness must be given. Both sub-commands write the same
    // `brightness` string, which host_lights_command relies on.
    lights.require_subcommand(1);
    options.preset_command = lights.add_subcommand("preset", "Run a preset animation in a colour");
    options.preset_command->add_option("PRESET", options.preset, "off, static, fade, rainbow, blink or 0-4")
        ->required();
    options.preset_command
        ->add_option(
            "COLOR", options.color,
            "a name (" + color_names() + "), #RRGGBB, or R,G,B[,A] each 0-255 (the chip ignores alpha)")
        ->capture_default_str();
    options.preset_command->add_option("--brightness", options.brightness,
                                       "also set the brightness, 0-100 %, before the preset starts");
    options.brightness_command = lights.add_subcommand("brightness", "Set the brightness of every preset");
    options.brightness_command->add_option("PERCENT", options.brightness, "0-100")->required();
}

// The brightness frame goes first, so a preset sent with --brightness starts at the new level. If
// the brightness sub-command was chosen, no preset frame is added.
HostLightsCommand host_lights_command(const HostLightsOptions& options) {
    HostLightsCommand command;
    std::string brightness_text;
    if (!options.brightness.empty()) {
        command.frames.push_back(host_lights_brightness_frame(options.brightness));
        // Uses the validated byte rather than the raw text, so "50%" is confirmed as "50 %".
        brightness_text = std::to_string(command.frames.back()[1]) + " %";
    }
    // A CLI::App converts to true once it has been parsed as the chosen sub-command.
    if (options.brightness_command && *options.brightness_command) {
        command.confirmation = "status LED brightness set to " + brightness_text;
        return command;
    }
    command.frames.push_back(host_lights_preset_frame(options.preset, options.color));
    const auto& frame = command.frames.back();
    // frame[1] has passed parse_preset, so it is within the name table.
    const std::string preset = kHostLightsPresetNames[frame[1]];
    char rgb[48];
    // Bytes 4, 3 and 2 are red, green and blue. The longest output, "#ffffff (255,255,255)", fits
    // the buffer.
    std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x (%u,%u,%u)", frame[4], frame[3], frame[2], frame[4],
                  frame[3], frame[2]);
    // Off and rainbow (preset 3) leave out the colour.
    if (frame[1] == 0) {
        command.confirmation = "status LED set to off";
    } else if (frame[1] == 3) {
        command.confirmation = "status LED set to rainbow";  // the rainbow makes its own colours
    } else {
        command.confirmation = "status LED set to " + preset + " in " + rgb;
    }
    if (!brightness_text.empty()) command.confirmation += " at " + brightness_text + " brightness";
    return command;
}

}  // namespace zoz::host
