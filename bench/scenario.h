// The world at power-on from a scenario file (JSON): access points, the chip's MAC address,
// the seed and the buttons held. Without a file the board gets the default world.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nwp/nwp_wifi_world.h"

// A phone near the board (see ble_phone.h for what each setting does).
struct ScenarioPhone {
    std::string name;
    std::optional<NwpMacAddress> address;  // its identity, written most significant byte first
    bool random_address = false;           // a static random identity instead of a public one
    bool privacy = false;
    bool bonding = true;
    bool data_length_extension = true;
    bool phy_2m = true;
    bool confirm_indications = true;
};

struct Scenario {
    std::optional<std::uint64_t> seed;
    std::optional<NwpMacAddress> mac;  // else derived from the seed
    std::vector<std::string> held_buttons;
    std::vector<NwpAccessPoint> access_points;
    std::vector<ScenarioPhone> phones;
    // The chip's boot record (security settings) by flash address; else the default.
    std::optional<std::map<std::uint32_t, std::uint8_t>> boot_record;
};

// "FILE:LINE: reason", for the user as it stands.
class ScenarioError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// Says what is wrong with a held button's name, empty when the board has that button.
using ScenarioButtonCheck = std::function<std::string(const std::string& label)>;

// `name` is what errors call the text (the file's path). Throws ScenarioError.
Scenario scenario_parse(const std::string& text, const std::string& name,
                        const ScenarioButtonCheck& check = {});
Scenario scenario_load(const std::string& path, const ScenarioButtonCheck& check = {});

// Two access points, one open and one WPA2, so a scan shows something.
Scenario scenario_default();

// Access point fields as the scenario file and the bench console write them.
// Each throws std::invalid_argument with a reason.
std::uint16_t scenario_parse_security(const std::string& text);
std::string scenario_security_name(std::uint16_t security);
NwpMacAddress scenario_parse_mac(const std::string& text);
std::string scenario_format_mac(const NwpMacAddress& mac);
NwpJoinOutcome scenario_parse_join(const std::string& text);
std::string scenario_join_name(NwpJoinOutcome join);
// The BSSID of an access point given none: stable for its SSID, locally administered.
NwpMacAddress scenario_default_bssid(const std::string& ssid);

// Before power-on (host context): puts the scenario's access points, MAC and boot record
// into the world.
void scenario_apply_world(const Scenario& scenario);
