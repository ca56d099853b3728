// The radio world the NWP's station sees: access points that appear, vanish, change
// their passphrase or signal, and the station's own MAC address. The bench fills it from
// a scenario file and its console; tests drive it directly. Every call runs in host
// context on the simulated CPU (an engine event, the bench's inbox, or a test inside
// EngineHostScope); changes take effect on the station at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using NwpMacAddress = std::array<std::uint8_t, 6>;

// How an access point answers a join that reaches it.
enum class NwpJoinOutcome : std::uint8_t {
    Accept,  // the passphrase decides
    Reject,  // every join is refused (authentication rejected)
    Ignore,  // it never answers (the station reports it not found)
};

struct NwpAccessPoint {
    std::string ssid;  // 1-32 bytes, any bytes
    NwpMacAddress bssid{};
    std::uint8_t channel = 1;    // 1-14; chosen default
    std::uint16_t security = 0;  // sl_wifi_security_t code, 0-10
    std::string passphrase;
    int rssi_dbm = -50;  // chosen default
    NwpJoinOutcome join = NwpJoinOutcome::Accept;
    // This many joins fail as if ignored before the access point answers again.
    unsigned failing_joins = 0;
    bool up = true;  // beaconing
};

constexpr std::size_t kNwpSsidMax = 32;
constexpr std::uint8_t kNwpChannelMax = 14;
constexpr std::uint16_t kNwpSecurityMax = 10;
constexpr std::size_t kNwpPassphraseMax = 64;
// Chosen: below this the station hears nothing of an access point.
constexpr int kNwpSensitivityDbm = -95;

// Checks an access point; returns what is wrong with it, empty when it is fine.
std::string nwp_wifi_world_check(const NwpAccessPoint& access_point);
// Adds an access point; refused (with the reason) when invalid or its SSID exists.
std::string nwp_wifi_world_add(const NwpAccessPoint& access_point);
// The access point named `ssid`, or null. Valid until the next change of the world.
const NwpAccessPoint* nwp_wifi_world_find(const std::string& ssid);
const std::vector<NwpAccessPoint>& nwp_wifi_world_access_points();
// Each returns false when no access point has that SSID.
bool nwp_wifi_world_remove(const std::string& ssid);
bool nwp_wifi_world_set_rssi(const std::string& ssid, int rssi_dbm);
bool nwp_wifi_world_set_passphrase(const std::string& ssid, const std::string& passphrase);
bool nwp_wifi_world_set_up(const std::string& ssid, bool up);
void nwp_wifi_world_clear();

// The station's MAC address; by default derived from the engine's seed.
void nwp_wifi_world_set_mac(const NwpMacAddress& mac);
NwpMacAddress nwp_wifi_world_mac();

// The next scan ends with a failure event carrying `status` instead of results.
void nwp_wifi_world_fail_next_scan(std::uint32_t status);
// The next interface-information query answers `status` (a radio busy with something else).
void nwp_wifi_world_fail_next_interface_info(std::uint32_t status);
