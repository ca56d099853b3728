// `zoz-host lights`: the status LED's commands as the chip's StatusLights channel takes
// them, one 6-byte frame each.
#pragma once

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
    std::string color = "0,0,0";
    std::string brightness;
    CLI::App* preset_command = nullptr;
    CLI::App* brightness_command = nullptr;
};

// Adds "preset NAME|N [R,G,B[,A]]" and "brightness PERCENT" under `lights`.
void host_lights_add_commands(CLI::App& lights, HostLightsOptions& options);

// Throw std::invalid_argument with a message for the user.
// Presets: off, static, fade, rainbow, blink or 0-4; each component 0-255, alpha 255 when absent.
std::vector<std::uint8_t> host_lights_preset_frame(const std::string& preset, const std::string& color);
std::vector<std::uint8_t> host_lights_brightness_frame(const std::string& percent);
// The frame the chosen sub-command stands for.
std::vector<std::uint8_t> host_lights_frame(const HostLightsOptions& options);

}  // namespace zoz::host
