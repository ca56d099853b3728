#include "zoz_host_lights.h"

#include <CLI/CLI.hpp>
#include <stdexcept>

namespace zoz::host {
namespace {

enum HostLightsCommandId : std::uint8_t {
    kHostLightsRunPreset = 0,
    kHostLightsSetBrightness = 1,
};

constexpr const char* kHostLightsPresetNames[] = {"off", "static", "fade", "rainbow", "blink"};
constexpr unsigned kHostLightsPresetCount = 5;
constexpr unsigned kHostLightsBrightnessMax = 100;

// A whole number within 0-max, nothing else.
unsigned parse_bounded(const std::string& text, unsigned max, const std::string& what) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(what + " must be a number from 0 to " + std::to_string(max) + ", not \"" +
                                    text + "\"");
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > max)
        throw std::invalid_argument(what + " must be a number from 0 to " + std::to_string(max) + ", not " +
                                    text);
    return value;
}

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

std::vector<std::uint8_t> host_lights_preset_frame(const std::string& preset, const std::string& color) {
    const std::uint8_t number = parse_preset(preset);
    std::vector<unsigned> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = color.find(',', at);
        parts.push_back(parse_bounded(color.substr(at, comma - at), 255, "each colour component"));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4)
        throw std::invalid_argument("the colour is R,G,B or R,G,B,A, not \"" + color + "\"");
    const auto byte = [](unsigned v) { return static_cast<std::uint8_t>(v); };
    // The chip's colour is blue, green, red, alpha in that order.
    return {kHostLightsRunPreset, number,         byte(parts[2]),
            byte(parts[1]),       byte(parts[0]), parts.size() == 4 ? byte(parts[3]) : std::uint8_t{255}};
}

std::vector<std::uint8_t> host_lights_brightness_frame(const std::string& percent) {
    std::string digits = percent;
    if (!digits.empty() && digits.back() == '%') digits.pop_back();
    return {kHostLightsSetBrightness,
            static_cast<std::uint8_t>(parse_bounded(digits, kHostLightsBrightnessMax, "the brightness")),
            0,
            0,
            0,
            0};
}

void host_lights_add_commands(CLI::App& lights, HostLightsOptions& options) {
    lights.require_subcommand(1);
    options.preset_command = lights.add_subcommand("preset", "Run a preset animation in a colour");
    options.preset_command->add_option("PRESET", options.preset, "off, static, fade, rainbow, blink or 0-4")
        ->required();
    options.preset_command
        ->add_option("COLOR", options.color, "R,G,B or R,G,B,A, each 0-255 (the chip ignores alpha)")
        ->capture_default_str();
    options.brightness_command = lights.add_subcommand("brightness", "Set the brightness of every preset");
    options.brightness_command->add_option("PERCENT", options.brightness, "0-100")->required();
}

std::vector<std::uint8_t> host_lights_frame(const HostLightsOptions& options) {
    if (options.brightness_command && *options.brightness_command)
        return host_lights_brightness_frame(options.brightness);
    return host_lights_preset_frame(options.preset, options.color);
}

}  // namespace zoz::host
