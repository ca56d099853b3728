// `zoz-host lights`: the status LED's commands as the chip's StatusLights channel takes them, one 6-byte
// frame each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zoz::host {

constexpr std::uint8_t kHostLightsChannelId = 3;

struct HostLightsOptions {
    std::string preset;
    std::string color = "white";
    std::string brightness;  // preset: optional, sent first; brightness: required
    CLI::App* preset_command = nullptr;
    CLI::App* brightness_command = nullptr;
};

// Adds "preset NAME|N [COLOR] [--brightness PERCENT]" and "brightness PERCENT" under `lights`.
void host_lights_add_commands(CLI::App& lights, HostLightsOptions& options);

// A colour as red, green, blue, alpha: a name (red, orange, ...), #RRGGBB or RRGGBB, or R,G,B[,A] with each
// component 0-255 (alpha 255 when absent). Throws std::invalid_argument with a message for the user.
std::array<std::uint8_t, 4> host_lights_parse_color(const std::string& text);

// Throw std::invalid_argument with a message for the user.
// Presets: off, static, fade, rainbow, blink or 0-4.
std::vector<std::uint8_t> host_lights_preset_frame(const std::string& preset, const std::string& color);
std::vector<std::uint8_t> host_lights_brightness_frame(const std::string& percent);

// What the chosen sub-command sends, in order, and the line that confirms it once sent.
struct HostLightsCommand {
    std::vector<std::vector<std::uint8_t>> frames;
    std::string confirmation;
};
HostLightsCommand host_lights_command(const HostLightsOptions& options);

}  // namespace zoz::host
