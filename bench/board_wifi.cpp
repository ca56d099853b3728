/*
 * Gives the bench console an "ap" command over the simulated Wi-Fi world's access points. run
 * picks a sub-command by its first word and its argument count. add builds an NwpAccessPoint from
 * KEY=VALUE settings and hands it to nwp_wifi_world_add. The other sub-commands call the world's
 * setters by SSID. Every failure comes back as the command's answer text, so a bad line never
 * stops the console.
 */
#include "board_wifi.h"

#include <cstdio>
#include <stdexcept>

#include "scenario.h"

namespace {

constexpr const char* kUsage =
    "ap list | ap add SSID [security=wpa2] [passphrase=P] [channel=6] [rssi=-50] [bssid=02:..] [join=accept] "
    "| "
    "ap del SSID | ap rssi SSID DBM | ap passphrase SSID NEW | ap down SSID | ap up SSID";

std::string list() {
    const auto& aps = nwp_wifi_world_access_points();
    if (aps.empty()) return "no access points";
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "%-32s  %-17s  %2s  %-15s  %5s  %-4s  %s\n", "SSID", "BSSID", "CH",
                  "SECURITY", "RSSI", "UP", "JOIN");
    out += line;
    for (const auto& ap : aps) {
        // The passphrase itself is never printed; the last column only says whether one is set.
        std::snprintf(line, sizeof line, "%-32s  %-17s  %2u  %-15s  %5d  %-4s  %s%s\n", ap.ssid.c_str(),
                      scenario_format_mac(ap.bssid).c_str(), ap.channel,
                      scenario_security_name(ap.security).c_str(), ap.rssi_dbm, ap.up ? "up" : "down",
                      scenario_join_name(ap.join).c_str(), ap.passphrase.empty() ? "" : ", passphrase set");
        out += line;
    }
    return out;
}

// std::stoi skips leading whitespace and stops at the first non-digit, so the used count must
// cover the whole text. For "12abc", used is 2, not 5, and the call throws. Text with no number,
// or one out of int range, makes stoi throw; used is then reset to 0, so it is rejected the same
// way.
int parse_int(const std::string& text, const char* what) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty())
        throw std::invalid_argument(std::string(what) + " must be a number, not \"" + text + "\"");
    return value;
}

std::string add(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return "usage: ap add SSID [security=wpa2] [passphrase=P] [channel=6] [rssi=-50] [bssid=..] "
               "[join=accept]";
    NwpAccessPoint ap;
    ap.ssid = args[1];
    // The BSSID starts out derived from the SSID; a bssid= setting replaces it.
    ap.bssid = scenario_default_bssid(ap.ssid);
    try {
        // Settings start at args[2] because args[0] is "add" and args[1] is the SSID. A key given
        // twice keeps its last value.
        for (std::size_t i = 2; i < args.size(); i++) {
            const auto equals = args[i].find('=');
            if (equals == std::string::npos)
                throw std::invalid_argument("expected KEY=VALUE, not \"" + args[i] + "\"");
            const std::string key = args[i].substr(0, equals);
            const std::string value = args[i].substr(equals + 1);
            if (key == "security") {
                ap.security = scenario_parse_security(value);
            } else if (key == "passphrase") {
                ap.passphrase = value;
            } else if (key == "channel") {
                ap.channel = static_cast<std::uint8_t>(parse_int(value, "the channel"));
            } else if (key == "rssi") {
                ap.rssi_dbm = parse_int(value, "the RSSI");
            } else if (key == "bssid") {
                ap.bssid = scenario_parse_mac(value);
            } else if (key == "join") {
                ap.join = scenario_parse_join(value);
            } else {
                throw std::invalid_argument("unknown setting \"" + key +
                                            "\" (security, passphrase, channel, rssi, bssid, join)");
            }
        }
    } catch (const std::invalid_argument& e) {
        // Any std::invalid_argument raised while parsing, parse_int's included, becomes this
        // answer, and nothing is added.
        return std::string("ap add: ") + e.what();
    }
    // Checked only after all settings are read, so a passphrase= given after security= still
    // counts. A security value of 0 is the only one that needs no passphrase.
    if (ap.security != 0 && ap.passphrase.empty())
        return "ap add: a secured access point needs passphrase=...";
    if (const std::string problem = nwp_wifi_world_add(ap); !problem.empty()) return "ap add: " + problem;
    return "added " + ap.ssid + " (" + scenario_format_mac(ap.bssid) + ", channel " +
           std::to_string(ap.channel) + ", " + scenario_security_name(ap.security) + ")";
}

std::string unknown_ssid(const std::string& ssid) {
    return "no access point \"" + ssid + "\"; ap list shows them";
}

std::string run(const std::vector<std::string>& args) {
    if (args.empty()) return std::string("usage: ") + kUsage;
    const std::string& verb = args[0];
    if (verb == "list" && args.size() == 1) return list();
    if (verb == "add") return add(args);
    // del, down and up take only the SSID and share one lookup; a false result means no access
    // point has that SSID.
    if ((verb == "del" || verb == "down" || verb == "up") && args.size() == 2) {
        const bool found =
            verb == "del" ? nwp_wifi_world_remove(args[1]) : nwp_wifi_world_set_up(args[1], verb == "up");
        if (!found) return unknown_ssid(args[1]);
        return args[1] + (verb == "del" ? " removed" : verb == "up" ? " is up" : " is down (no beacons)");
    }
    if (verb == "rssi" && args.size() == 3) {
        int dbm = 0;
        try {
            dbm = parse_int(args[2], "the RSSI");
        } catch (const std::invalid_argument& e) {
            return std::string("ap rssi: ") + e.what();
        }
        // The range is checked here, before the world sees it: "ap rssi home 5" is refused even if
        // "home" exists.
        if (dbm > 0 || dbm < -127) return "ap rssi: the RSSI must be -127 to 0 dBm";
        if (!nwp_wifi_world_set_rssi(args[1], dbm)) return unknown_ssid(args[1]);
        return args[1] + " now at " + std::to_string(dbm) + " dBm";
    }
    if (verb == "passphrase" && args.size() == 3) {
        // The length is counted in bytes against kNwpPassphraseMax before the SSID is looked up.
        if (args[2].size() > kNwpPassphraseMax) return "ap passphrase: at most 64 bytes";
        if (!nwp_wifi_world_set_passphrase(args[1], args[2])) return unknown_ssid(args[1]);
        return args[1] + " has a new passphrase";
    }
    // Any unmatched verb or argument count, such as "list extra" or "rssi home", ends here.
    return std::string("usage: ") + kUsage;
}

}  // namespace

void board_wifi_add_commands(BenchConsole& console) {
    // run is the handler itself, so every "ap" line goes straight to its dispatch.
    console.add(
        {"ap", "list|add|del|rssi|passphrase|down|up ...", "the access points around the board", run});
}
