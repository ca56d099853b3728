#include "board_controls.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "board_led.h"
#include "board_pins.h"
#include "engine/engine.h"
#include "soc/soc_gpio.h"
#include "soc/soc_qei.h"

namespace {

struct BoardControl {
    const char* label;
    const char* alias;
    const char* pad;  // the board pad it drives (active low)
};

constexpr BoardControl kButtons[] = {
    {"Ok", "ok", "gpio_sw_ok"},
    {"Back", "back", "gpio_sw_back"},
    {"Start/Pause", "start", "gpio_sw_start_pause"},
};
constexpr BoardControl kSwitchPositions[] = {
    {"Zorv", "zorv", "gpio_sw_zorv"},
    {"Status", "status", "gpio_sw_status"},
    {"Off", "off", "gpio_sw_off"},
    {"Apps", "apps", "gpio_sw_apps"},
    {"Settings", "settings", "gpio_sw_settings"},
};

const BoardPin& pad_of(const BoardControl& control) {
    return *board_pin_find(control.pad);
}
// Contacts bounce a little on every press and release.
constexpr unsigned kBoardBounces = 4;
constexpr SimTime kBoardBounceGap = sim_us(800);
constexpr SimTime kBoardDetentInterval = sim_ms(20);

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

template <std::size_t N>
const BoardControl* find_control(const BoardControl (&table)[N], const std::string& name) {
    const std::string wanted = lower(name);
    for (const BoardControl& control : table)
        if (wanted == lower(control.label) || wanted == control.alias) return &control;
    return nullptr;
}

template <std::size_t N>
std::string labels(const BoardControl (&table)[N]) {
    std::string out;
    for (const BoardControl& control : table) out += std::string(out.empty() ? "" : ", ") + control.label;
    return out;
}

std::string press_or_release(const std::vector<std::string>& args, bool press) {
    if (args.size() != 1) return std::string("usage: ") + (press ? "press" : "release") + " BUTTON";
    const BoardControl* button = find_control(kButtons, args[0]);
    if (!button) return "no button \"" + args[0] + "\"; buttons: " + labels(kButtons);
    // Released, nothing drives the line and the pull-up holds it high.
    soc_gpio_world_drive_bouncing(pad_of(*button).domain, pad_of(*button).pin,
                                  press ? SocGpioDriveLow : SocGpioDriveOpen, kBoardBounces, kBoardBounceGap);
    return std::string(button->label) + (press ? " pressed" : " released");
}

std::string move_switch(const std::vector<std::string>& args) {
    if (args.size() != 1) return "usage: switch POSITION";
    const BoardControl* position = find_control(kSwitchPositions, args[0]);
    if (!position) return "no switch position \"" + args[0] + "\"; positions: " + labels(kSwitchPositions);
    for (const BoardControl& other : kSwitchPositions)
        if (&other != position)
            soc_gpio_world_drive(pad_of(other).domain, pad_of(other).pin, SocGpioDriveOpen);
    soc_gpio_world_drive_bouncing(pad_of(*position).domain, pad_of(*position).pin, SocGpioDriveLow,
                                  kBoardBounces, kBoardBounceGap);
    return std::string("switch at ") + position->label;
}

std::string turn_encoder(const std::vector<std::string>& args) {
    if (args.size() != 1) return "usage: turn DETENTS (negative: backwards)";
    char* end = nullptr;
    const long detents = std::strtol(args[0].c_str(), &end, 10);
    if (end == args[0].c_str() || *end != '\0' || detents == 0 || detents < -1000 || detents > 1000)
        return "DETENTS must be a non-zero whole number from -1000 to 1000, not \"" + args[0] + "\"";
    soc_qei_world_turn(static_cast<int>(detents), kBoardDetentInterval);
    return "turning " + std::to_string(std::labs(detents)) +
           (detents < 0 ? " detents backwards" : " detents");
}

}  // namespace

void board_controls_add_commands(BenchConsole& console) {
    console.add({"press", "BUTTON", "press Ok, Back or Start/Pause (and keep it pressed)",
                 [](const std::vector<std::string>& args) { return press_or_release(args, true); }});
    console.add({"release", "BUTTON", "let go of a button",
                 [](const std::vector<std::string>& args) { return press_or_release(args, false); }});
    console.add({"switch", "POSITION", "slide switch to Zorv, Status, Off, Apps or Settings",
                 [](const std::vector<std::string>& args) { return move_switch(args); }});
    console.add({"turn", "DETENTS", "turn the encoder (negative: backwards), a detent every 20 ms",
                 [](const std::vector<std::string>& args) { return turn_encoder(args); }});
    console.add(
        {"led", "", "the status LED's colour now and how the PWM drives it",
         [](const std::vector<std::string>&) { return board_led_show(::isatty(STDOUT_FILENO) != 0); }});
}

std::string board_controls_check_button(const std::string& label) {
    return find_control(kButtons, label) ? std::string()
                                         : "no button \"" + label + "\"; buttons: " + labels(kButtons);
}

std::string board_controls_hold(const std::string& label) {
    const BoardControl* button = find_control(kButtons, label);
    if (!button) return board_controls_check_button(label);
    soc_gpio_world_drive(pad_of(*button).domain, pad_of(*button).pin, SocGpioDriveLow);
    return {};
}
