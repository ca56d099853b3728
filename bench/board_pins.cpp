/*
 * Keeps the board's table of named pads, each with its GPIO domain, pin number and use, and gives
 * the bench console two commands over it. "pins" lists every pad with its current level and
 * whether the chip drives it as an output. "pin" drives a pad from outside as high, low or open.
 * Both commands reach the pads through the soc_gpio_world functions, keyed by domain and pin, and
 * board_pin_find resolves a pad's name with or without its leading "gpio_".
 */
#include "board_pins.h"

#include <cstdio>

#include "soc/soc_gpio.h"

namespace {

// The board's wiring (the firmware's pin table names the same pads).
constexpr BoardPin kPins[] = {
    {"gpio_sw_off", SocGpioDomainUulp, 0, "switch position Off"},
    {"gpio_sw_ok", SocGpioDomainUulp, 1, "button Ok"},
    {"gpio_sw_start_pause", SocGpioDomainUulp, 2, "button Start/Pause"},
    {"gpio_sw_back", SocGpioDomainUulp, 3, "button Back"},
    {"gpio_sw_apps", SocGpioDomainUlp, 6, "switch position Apps"},
    {"gpio_sw_status", SocGpioDomainUlp, 7, "switch position Status"},
    {"gpio_sw_zorv", SocGpioDomainHp, 50, "switch position Zorv"},
    {"gpio_sw_settings", SocGpioDomainHp, 51, "switch position Settings"},
    {"gpio_encoder_a", SocGpioDomainUlp, 9, "encoder phase A"},
    {"gpio_encoder_b", SocGpioDomainUlp, 10, "encoder phase B"},
    {"gpio_pwm_red", SocGpioDomainHp, 7, "LED red"},
    {"gpio_pwm_green", SocGpioDomainHp, 11, "LED green"},
    {"gpio_pwm_blue", SocGpioDomainHp, 15, "LED blue"},
    {"gpio_usart0_rts", SocGpioDomainHp, 53, "host link RTS"},
    {"gpio_usart0_cts", SocGpioDomainHp, 56, "host link CTS"},
};

// Turns a domain into the short name shown in the list's domain column.
const char* domain_name(SocGpioDomain domain) {
    switch (domain) {
        case SocGpioDomainHp:
            return "HP";
        case SocGpioDomainUlp:
            return "ULP";
        case SocGpioDomainUulp:
            return "UULP";
    }
    // Reached only if the domain holds a value other than the three named cases.
    return "?";
}

std::string list_pins() {
    // The header's columns line up with the per-pad format below: a 20-wide name, a 4-wide domain,
    // the pin number and a 5-wide level.
    std::string out = "pad                  domain  level  use\n";
    for (const BoardPin& p : kPins) {
        char line[128];
        // Both the level and the output flag are read live on each call, so the list shows the
        // pads as they are at that moment.
        std::snprintf(line, sizeof line, "%-20s %-4s %2u  %-5s  %s%s\n", p.name, domain_name(p.domain), p.pin,
                      soc_gpio_world_level(p.domain, p.pin) ? "high" : "low", p.use,
                      soc_gpio_world_is_output(p.domain, p.pin) ? " (output)" : "");
        out += line;
    }
    return out;
}

std::string drive_pin(const std::vector<std::string>& args) {
    // Takes exactly two words, the pad and the level; "pin sw_ok" alone gets the usage line.
    if (args.size() != 2) return "usage: pin NAME high|low|open";
    const BoardPin* found = board_pin_find(args[0]);
    if (!found) return "no pad named \"" + args[0] + "\"; type pins for the list";
    SocGpioDrive drive;
    if (args[1] == "high")
        drive = SocGpioDriveHigh;
    else if (args[1] == "low")
        drive = SocGpioDriveLow;
    else if (args[1] == "open")
        drive = SocGpioDriveOpen;
    else
        return "level must be high, low or open, not \"" + args[1] + "\"";
    soc_gpio_world_drive(found->domain, found->pin, drive);
    // Answers with the table's full name, so "pin sw_ok low" is answered "gpio_sw_ok low".
    return std::string(found->name) + " " + args[1];
}

}  // namespace

const BoardPin* board_pin_find(const std::string& name) {
    for (const BoardPin& p : kPins)
        if (name == p.name || name == std::string(p.name).substr(5)) return &p;
    return nullptr;
}

void board_pins_add_commands(BenchConsole& console) {
    console.add({"pins", "", "the board's pads and their levels",
                 [](const std::vector<std::string>&) { return list_pins(); }});
    console.add({"pin", "NAME high|low|open", "drive a pad from outside (buttons are active low)",
                 [](const std::vector<std::string>& args) { return drive_pin(args); }});
}
