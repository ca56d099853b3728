/*
 * Gives the bench console its commands for the board's physical controls, each checking its
 * arguments and returning either a line saying what happened or a usage or error line. Buttons and
 * slide-switch positions are rows in two tables; a name from the console is matched against them
 * and turned into the board pad to drive. Each pad is active low: pressing drives it low,
 * releasing leaves it open for the pull-up, and contact bounce is added on each change. The
 * encoder is one SocQeiEncoder on the board's two encoder pads, built on first use and kept for
 * every later turn.
 */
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
#include "soc/soc_qei_encoder.h"

namespace {

// A console name matches `label` in any case, or `alias` exactly after the input is lowercased, so
// aliases must be lowercase.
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
// move_switch keeps exactly one of these positions low at a time.
constexpr BoardControl kSwitchPositions[] = {
    {"Zorv", "zorv", "gpio_sw_zorv"},
    {"Status", "status", "gpio_sw_status"},
    {"Off", "off", "gpio_sw_off"},
    {"Apps", "apps", "gpio_sw_apps"},
    {"Settings", "settings", "gpio_sw_settings"},
};

// The name has to be in the board's pin table; the lookup's result is dereferenced as it is.
const BoardPin& pad_of_name(const char* name) {
    return *board_pin_find(name);
}

const BoardPin& pad_of(const BoardControl& control) {
    return pad_of_name(control.pad);
}
// Contacts bounce a little on every press and release.
constexpr unsigned kBoardBounces = 4;
// Four bounces, 800 us apart, on every press or release.
constexpr SimTime kBoardBounceGap = sim_us(800);
// The encoder's contacts bounce too, for a few microseconds per edge; the decoder's
// filter is meant to take that out.
constexpr unsigned kBoardEncoderBounces = 3;
constexpr std::uint32_t kBoardEncoderBounceGapUs = 10;
// Default time per detent and the ceilings for the two optional turn arguments; the turn command's
// help text quotes the two defaults, 20 ms and 10 us.
constexpr std::uint32_t kBoardDetentMs = 20;
constexpr std::uint32_t kBoardDetentMsMax = 10000;
constexpr std::uint32_t kBoardEncoderBounceGapUsMax = 100000;

std::string lower(std::string text) {
    // Each char goes through unsigned char before std::tolower, which is undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Returns the first row whose label or alias matches, or nullptr; for example "START/PAUSE"
// matches a label and "start" matches an alias, and both give the same button.
template <std::size_t N>
const BoardControl* find_control(const BoardControl (&table)[N], const std::string& name) {
    const std::string wanted = lower(name);
    for (const BoardControl& control : table)
        if (wanted == lower(control.label) || wanted == control.alias) return &control;
    return nullptr;
}

// Joins the labels with ", ", for example "Ok, Back, Start/Pause", for use in error lines.
template <std::size_t N>
std::string labels(const BoardControl (&table)[N]) {
    std::string out;
    for (const BoardControl& control : table) out += std::string(out.empty() ? "" : ", ") + control.label;
    return out;
}

// Exactly one argument; an unknown name returns an error line listing the buttons, and nothing is
// driven.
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
    // Every other position is let go at once, before the new one is driven, so two positions are
    // never low together.
    for (const BoardControl& other : kSwitchPositions)
        if (&other != position)
            soc_gpio_world_drive(pad_of(other).domain, pad_of(other).pin, SocGpioDriveOpen);
    soc_gpio_world_drive_bouncing(pad_of(*position).domain, pad_of(*position).pin, SocGpioDriveLow,
                                  kBoardBounces, kBoardBounceGap);
    return std::string("switch at ") + position->label;
}

// The board's encoder, on the pads the board wires it to.
SocQeiEncoder& board_encoder() {
    static SocQeiEncoder encoder({pad_of_name("gpio_encoder_a").domain, pad_of_name("gpio_encoder_a").pin},
                                 {pad_of_name("gpio_encoder_b").domain, pad_of_name("gpio_encoder_b").pin});
    return encoder;
}

std::string turn_encoder(const std::vector<std::string>& args) {
    const char* usage = "usage: turn DETENTS [MS_PER_DETENT [BOUNCE_US]] (negative DETENTS: backwards)";
    if (args.empty() || args.size() > 3) return usage;
    char* end = nullptr;
    // strtol with an end check rejects empty text and trailing characters: "3x" and "" fail, "-3"
    // means three detents backwards.
    const long detents = std::strtol(args[0].c_str(), &end, 10);
    if (end == args[0].c_str() || *end != '\0' || detents == 0 || detents < -1000 || detents > 1000)
        return "DETENTS must be a non-zero whole number from -1000 to 1000, not \"" + args[0] + "\"";
    std::uint32_t detent_ms = kBoardDetentMs;
    // MS_PER_DETENT from 1 to 10000; zero is refused.
    if (args.size() > 1 &&
        (!bench_console_parse_count(args[1], &detent_ms) || detent_ms == 0 || detent_ms > kBoardDetentMsMax))
        return "MS_PER_DETENT must be a whole number from 1 to " + std::to_string(kBoardDetentMsMax) +
               ", not \"" + args[1] + "\"";
    std::uint32_t bounce_us = kBoardEncoderBounceGapUs;
    // BOUNCE_US may be 0, which the reply calls clean edges.
    if (args.size() > 2 &&
        (!bench_console_parse_count(args[2], &bounce_us) || bounce_us > kBoardEncoderBounceGapUsMax))
        return "BOUNCE_US (the longest gap between contact bounces, 0 for clean edges) must be a "
               "whole number from 0 to " +
               std::to_string(kBoardEncoderBounceGapUsMax) + ", not \"" + args[2] + "\"";
    // For example "turn -3 50" turns three detents backwards, 50 ms each, each edge bouncing three
    // times up to 10 us apart.
    board_encoder().turn(
        {static_cast<int>(detents), sim_ms(detent_ms), kBoardEncoderBounces, sim_us(bounce_us)});
    return "turning " + std::to_string(std::labs(detents)) +
           (detents < 0 ? " detents backwards" : " detents") + ", " + std::to_string(detent_ms) + " ms each" +
           (bounce_us == 0 ? ", clean edges"
                           : ", contacts bouncing up to " + std::to_string(bounce_us) + " us");
}

}  // namespace

void board_controls_add_commands(BenchConsole& console) {
    console.add({"press", "BUTTON", "press Ok, Back or Start/Pause (and keep it pressed)",
                 [](const std::vector<std::string>& args) { return press_or_release(args, true); }});
    console.add({"release", "BUTTON", "let go of a button",
                 [](const std::vector<std::string>& args) { return press_or_release(args, false); }});
    console.add({"switch", "POSITION", "slide switch to Zorv, Status, Off, Apps or Settings",
                 [](const std::vector<std::string>& args) { return move_switch(args); }});
    console.add(
        {"turn", "DETENTS [MS_PER_DETENT [BOUNCE_US]]",
         "turn the encoder (negative: backwards), a detent every 20 ms, contacts bouncing up to 10 us",
         [](const std::vector<std::string>& args) { return turn_encoder(args); }});
    // The LED display is told whether standard output is a terminal.
    console.add(
        {"led", "", "the status LED's colour now and how the PWM drives it",
         [](const std::vector<std::string>&) { return board_led_show(::isatty(STDOUT_FILENO) != 0); }});
}

// An empty string means the button exists; otherwise the same error line as the press command.
std::string board_controls_check_button(const std::string& label) {
    return find_control(kButtons, label) ? std::string()
                                         : "no button \"" + label + "\"; buttons: " + labels(kButtons);
}

// Drives the button low at once without bounce and leaves it held; returns empty on success, or
// the error line for an unknown name.
std::string board_controls_hold(const std::string& label) {
    const BoardControl* button = find_control(kButtons, label);
    if (!button) return board_controls_check_button(label);
    soc_gpio_world_drive(pad_of(*button).domain, pad_of(*button).pin, SocGpioDriveLow);
    return {};
}
