// The station's radio behaviour against the world's access points. All state changes
// happen on the simulated CPU: SDK calls in firmware threads, world changes and timed
// steps in host context; events leave through the driver's event thread.
#include "nwp_wifi.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "kernel/kernel.h"
#include "nwp/nwp_wifi_world.h"
#include "nwp_air_internal.h"
#include "nwp_driver.h"

namespace {

// Chosen: a channel's dwell time during a scan.
constexpr SimTime kNwpScanDwellPerChannel = sim_ms(100);
// Chosen: finding, authenticating with and associating to an access point, with the
// 4-way handshake.
constexpr SimTime kNwpJoinTime = sim_ms(1500);
// A beacon every 100 time units of 1024 us.
constexpr SimTime kNwpBeaconInterval = sim_us(102400);
// The same interval in the 1024 us units that scan results carry: 100 × 1024 us = 102.4 ms,
// matching kNwpBeaconInterval.
constexpr std::uint16_t kNwpBeaconIntervalTu = 100;
// The store keeps this many networks until flushed.
constexpr std::size_t kNwpStoredResultsMax = 28;
// Chosen: rejoin settings until the application sets its own.
constexpr sl_wifi_advanced_client_configuration_t kNwpDefaultAdvanced{5, 4, 40, 0};

// Module-state codes (upper nibble) and disassociation reasons.
constexpr std::uint8_t kNwpStateRejoinScan = 0x30;  // chosen: a rejoin attempt begins
// 0x80 is reported after every successful join or rejoin, and 0x90 with one of the reasons below
// when the station drops or when a rejoin series first fails.
constexpr std::uint8_t kNwpStateAssociated = 0x80;
constexpr std::uint8_t kNwpStateDisassociated = 0x90;
// Reason given when the loss timer runs out, that is, when the access point went unheard for
// beacon_missed_count beacons.
constexpr std::uint8_t kNwpReasonBeaconLoss = 1;
constexpr std::uint8_t kNwpReasonAuthenticationFailed = 2;  // chosen of 2 and 8: a failed handshake
// Reason given for a rejoin attempt that finds no heard access point under the SSID.
constexpr std::uint8_t kNwpReasonApNotFound = 3;
constexpr std::uint8_t kNwpReasonUserRequest = 6;
constexpr std::uint8_t kNwpReasonDeauthenticated = 16;  // chosen for the AP sending the station away

// Idle means no association and nothing pending. Joining means a firmware thread is blocked in
// nwp_wifi_join. Associated means linked to bssid. Rejoining means lost, with a rejoin attempt
// scheduled.
enum class NwpStation : std::uint8_t { Idle, Joining, Associated, Rejoining };

// The model's only state, held in g_wifi. The world side writes the access points and the injected
// failures. The SDK calls and the timed steps write the association, the timers and the scan
// store.
struct NwpWifi {
    // World
    std::vector<NwpAccessPoint> access_points;
    // world_mac is used when the boot configuration names no MAC. Each of the two failures answers
    // the next scan or interface-info request once and is then cleared.
    std::optional<NwpMacAddress> world_mac;
    std::optional<std::uint32_t> scan_failure;
    std::optional<std::uint32_t> interface_info_failure;

    // Station
    bool booted = false;
    // Set only while the last boot's configuration carried a MAC address; it wins over world_mac
    // and over the seed.
    std::optional<NwpMacAddress> boot_mac;  // from the device configuration
    SimTime boot_time = 0;
    sl_wifi_advanced_client_configuration_t advanced = kNwpDefaultAdvanced;
    NwpStation station = NwpStation::Idle;
    std::string ssid;  // of the association (or the one being rejoined)
    // bssid and channel keep what the last association left, so disassociation reports still carry
    // them.
    NwpMacAddress bssid{};
    std::uint8_t channel = 0;
    std::uint16_t security = 0;
    std::string passphrase;
    std::string ap_passphrase;  // as the access point had it when the station joined
    // join_waiter points to the NwpCommand on the joining thread's stack. It is cleared whenever
    // that join ends, so no completion reaches a finished frame.
    EngineEventId join_event;
    NwpCommand* join_waiter = nullptr;
    // An empty id ({}) means nothing is pending, which is why each timed callback clears its own
    // id first. loss_event runs only while an associated station hears nothing.
    EngineEventId loss_event;
    EngineEventId rejoin_event;
    // rejoin_attempts counts the attempts since the last loss and is checked against
    // max_retry_attempts. rejoin_failure_reported limits each series to one failure report.
    std::uint32_t rejoin_attempts = 0;
    bool rejoin_failure_reported = false;

    // Scanning
    bool scanning = false;
    // The pending scan completion; while it is pending, scanning refuses a second scan.
    EngineEventId scan_event;
    // The extended-scan store: at most kNwpStoredResultsMax entries with unique BSSIDs, kept until
    // a flush or a boot.
    std::vector<sl_wifi_extended_scan_result_t> stored;
};

NwpWifi g_wifi;

// An access point counts as heard when it is up and at or above the sensitivity; every scan, join
// and link check goes through this test.
bool nwp_hears(const NwpAccessPoint& ap) {
    return ap.up && ap.rssi_dbm >= kNwpSensitivityDbm;
}

// Looks up by SSID only. nwp_wifi_world_add refuses a duplicate SSID, so the first match is the
// only one.
NwpAccessPoint* nwp_find(const std::string& ssid) {
    for (auto& ap : g_wifi.access_points)
        if (ap.ssid == ssid) return &ap;
    return nullptr;
}

// The SDK's RSSI byte is the dBm value negated and clamped to 0..255. For example, -55 dBm gives
// 55, and a positive value gives 0.
std::uint8_t nwp_rssi_byte(int dbm) {
    return static_cast<std::uint8_t>(std::clamp(-dbm, 0, 255));
}

// Milliseconds since the last boot, truncated; these are the reports' timestamps.
std::uint32_t nwp_ms_since_boot() {
    return static_cast<std::uint32_t>((engine_now() - g_wifi.boot_time) / sim_ms(1));
}

// The RSSI is looked up by SSID and stays 0 when no access point has that name, as after a
// removal.
void nwp_report_state(std::uint8_t state, std::uint8_t reason) {
    sl_wifi_module_state_stats_response_t report{};
    report.timestamp = nwp_ms_since_boot();
    report.state_code = state;
    report.reason_code = reason;
    report.channel = g_wifi.channel;
    std::memcpy(report.bssid, g_wifi.bssid.data(), sizeof report.bssid);
    if (const NwpAccessPoint* ap = nwp_find(g_wifi.ssid)) report.rssi_val = nwp_rssi_byte(ap->rssi_dbm);
    nwp_driver_post_event(SL_WIFI_STATS_MODULE_STATE_EVENT, report);
}

// Station and access point speak a common security scheme.
bool nwp_security_compatible(std::uint16_t station, std::uint16_t ap) {
    const auto wpa2_family = [](std::uint16_t s) {
        return s == SL_WIFI_WPA || s == SL_WIFI_WPA2 || s == SL_WIFI_WPA_WPA2_MIXED;
    };
    const auto wpa3_family = [](std::uint16_t s) {
        return s == SL_WIFI_WPA3 || s == SL_WIFI_WPA3_TRANSITION;
    };
    // Open and WEP need an exact match. A WPA, WPA2 or mixed station joins any of those or a WPA3
    // transition access point. A WPA3 station joins only WPA3 or transition. For example, WPA2 on
    // WPA3_TRANSITION passes, while WPA3 on WPA2 fails.
    if (station == SL_WIFI_OPEN || station == SL_WIFI_WEP) return station == ap;
    if (wpa2_family(station)) return wpa2_family(ap) || ap == SL_WIFI_WPA3_TRANSITION;
    if (wpa3_family(station)) return wpa3_family(ap);
    return false;  // enterprise: the station only holds a passphrase
}

// What a join attempt with the station's settings gets from `ap` now.
sl_status_t nwp_join_answer(NwpAccessPoint* ap, std::uint16_t security, const std::string& passphrase) {
    // The checks run in a fixed order and the first failure decides: absent or unheard, then a
    // scripted failure, then the join outcome, then security, then passphrase. So a station with
    // wrong security and a wrong passphrase gets AUTHENTICATION_REJECTED, not INVALID_PSK.
    if (!ap || !nwp_hears(*ap)) return SL_STATUS_SI91X_NO_AP_FOUND;
    // Each attempt that reaches a heard access point uses up one scripted failure. With
    // failing_joins = 2, the first two joins or rejoins answer NO_AP_FOUND and the third goes on.
    if (ap->failing_joins > 0) {
        ap->failing_joins--;
        return SL_STATUS_SI91X_NO_AP_FOUND;
    }
    switch (ap->join) {
        case NwpJoinOutcome::Ignore:
            return SL_STATUS_SI91X_NO_AP_FOUND;
        case NwpJoinOutcome::Reject:
            return SL_STATUS_SI91X_AUTHENTICATION_REJECTED;
        case NwpJoinOutcome::Accept:
            break;
    }
    if (!nwp_security_compatible(security, ap->security)) return SL_STATUS_SI91X_AUTHENTICATION_REJECTED;
    // Passphrases are compared only when the station's security is not open.
    if (security != SL_WIFI_OPEN && passphrase != ap->passphrase) return SL_STATUS_SI91X_INVALID_PSK;
    return SL_STATUS_OK;
}

// Keeps the access point's current passphrase as the baseline that nwp_watch_link compares
// against, and restarts the rejoin bookkeeping before reporting 0x80.
void nwp_associate(const NwpAccessPoint& ap) {
    g_wifi.station = NwpStation::Associated;
    g_wifi.bssid = ap.bssid;
    g_wifi.channel = ap.channel;
    g_wifi.ap_passphrase = ap.passphrase;
    g_wifi.rejoin_attempts = 0;
    g_wifi.rejoin_failure_reported = false;
    nwp_report_state(kNwpStateAssociated, 0);
}

// Stops every station timer except the scan; used before a new join, on leave and at shutdown.
void nwp_cancel_all() {
    nwp_driver_cancel(g_wifi.loss_event);
    nwp_driver_cancel(g_wifi.rejoin_event);
    nwp_driver_cancel(g_wifi.join_event);
}

void nwp_rejoin_attempt();

void nwp_schedule_rejoin() {
    // Once the retry limit is reached, the station gives up silently as Idle; 0xFFFFFFFF means no
    // limit. With the default of 5, after the fifth failed attempt 5 >= 5 holds and no sixth
    // attempt is scheduled.
    if (g_wifi.advanced.max_retry_attempts != 0xFFFFFFFFu &&
        g_wifi.rejoin_attempts >= g_wifi.advanced.max_retry_attempts) {
        g_wifi.station = NwpStation::Idle;
        return;
    }
    // Attempts come scan_interval seconds apart. With 5, a loss at 7096 ms is retried at 12096 ms.
    g_wifi.rejoin_event = nwp_driver_schedule_after(sim_s(g_wifi.advanced.scan_interval), [] {
        g_wifi.rejoin_event = {};
        nwp_rejoin_attempt();
    });
}

// The station lost its access point: tell the application, then try again every scan
// interval.
void nwp_lose(std::uint8_t reason) {
    // Drops a pending beacon-loss timer so that a deauthentication is not followed by a second
    // loss report.
    nwp_driver_cancel(g_wifi.loss_event);
    g_wifi.station = NwpStation::Rejoining;
    g_wifi.rejoin_attempts = 0;
    g_wifi.rejoin_failure_reported = false;
    nwp_report_state(kNwpStateDisassociated, reason);
    nwp_schedule_rejoin();
}

// Chosen: only the first failure of a series of rejoin attempts is reported, so a long
// outage does not flood the application.
void nwp_rejoin_attempt() {
    // The attempt is counted and announced (0x30) before the try, so the retry limit includes this
    // attempt.
    g_wifi.rejoin_attempts++;
    nwp_report_state(kNwpStateRejoinScan, 0);
    NwpAccessPoint* ap = nwp_find(g_wifi.ssid);
    const sl_status_t answer = nwp_join_answer(ap, g_wifi.security, g_wifi.passphrase);
    if (answer == SL_STATUS_OK) {
        nwp_associate(*ap);
        return;
    }
    // Only NO_AP_FOUND maps to reason 3; a rejection, a bad PSK or incompatible security all
    // become reason 2.
    if (!g_wifi.rejoin_failure_reported) {
        g_wifi.rejoin_failure_reported = true;
        nwp_report_state(kNwpStateDisassociated, answer == SL_STATUS_SI91X_NO_AP_FOUND
                                                     ? kNwpReasonApNotFound
                                                     : kNwpReasonAuthenticationFailed);
    }
    nwp_schedule_rejoin();
}

// After any change of the world: an associated station notices a silent access point
// after the configured number of missed beacons, and is sent away when the access
// point's passphrase changed.
void nwp_watch_link() {
    // A rejoining station waits for its next attempt, and an idle one ignores the world.
    if (g_wifi.station != NwpStation::Associated) return;
    const NwpAccessPoint* ap = nwp_find(g_wifi.ssid);
    // Deauthentication requires the same BSSID, a heard access point, a passphrase unlike the one
    // joined with, and a secured station; open stations ignore passphrase changes.
    if (ap && ap->bssid == g_wifi.bssid && nwp_hears(*ap) && ap->passphrase != g_wifi.ap_passphrase &&
        g_wifi.security != SL_WIFI_OPEN) {
        nwp_lose(kNwpReasonDeauthenticated);
        return;
    }
    // An access point under the SSID with a different BSSID counts as silence.
    const bool heard = ap && ap->bssid == g_wifi.bssid && nwp_hears(*ap);
    if (heard) {
        nwp_driver_cancel(g_wifi.loss_event);
    } else if (!g_wifi.loss_event.valid()) {
        const SimTime silence = kNwpBeaconInterval * g_wifi.advanced.beacon_missed_count;
        g_wifi.loss_event = nwp_driver_schedule_after(silence, [] {
            g_wifi.loss_event = {};
            nwp_lose(kNwpReasonBeaconLoss);
        });
    }
}

// Keeps heard access points filtered by the channel bitmap (bit n-1 for channel n; zero keeps all)
// and by exact SSID when one is given, strongest first. stable_sort keeps equal RSSIs in world
// order. For example, bitmap 0x421 keeps channels 1, 6 and 11.
std::vector<NwpAccessPoint> nwp_scan_hits(std::uint16_t channels, const std::optional<std::string>& ssid) {
    std::vector<NwpAccessPoint> hits;
    for (const auto& ap : g_wifi.access_points) {
        if (!nwp_hears(ap)) continue;
        if (channels && !(channels & (1u << (ap.channel - 1)))) continue;
        if (ssid && *ssid != ap.ssid) continue;
        hits.push_back(ap);
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.rssi_dbm > b.rssi_dbm; });
    return hits;
}

// Zero-pads the 34-byte field and copies at most kNwpSsidMax bytes, so the SSID always ends in a
// NUL.
void nwp_copy_ssid(std::uint8_t (&out)[34], const std::string& ssid) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, ssid.data(), std::min(ssid.size(), kNwpSsidMax));
}

// An entry with the same BSSID is updated in place and keeps its slot. Once 28 are stored, a new
// network is dropped rather than displacing one. Since hits arrive strongest first, a first scan
// stores the 28 strongest.
void nwp_store(const NwpAccessPoint& ap) {
    sl_wifi_extended_scan_result_t entry{};
    entry.rf_channel = ap.channel;
    entry.security_mode = static_cast<std::uint8_t>(ap.security);
    entry.rssi = nwp_rssi_byte(ap.rssi_dbm);
    entry.network_type = 1;
    nwp_copy_ssid(entry.ssid, ap.ssid);
    std::memcpy(entry.bssid, ap.bssid.data(), sizeof entry.bssid);
    entry.beacon_interval = kNwpBeaconIntervalTu;
    auto& stored = g_wifi.stored;
    for (auto& old : stored) {
        if (std::memcmp(old.bssid, entry.bssid, sizeof entry.bssid) == 0) {
            old = entry;
            return;
        }
    }
    if (stored.size() < kNwpStoredResultsMax) stored.push_back(entry);
}

// Scan state is cleared before anything else, so a failed scan also frees the way for the next
// one.
void nwp_finish_scan(std::uint16_t channels, std::optional<std::string> ssid, bool extended) {
    g_wifi.scan_event = {};
    g_wifi.scanning = false;
    // An injected failure is used once. The event carries the FAIL bit with the status as its
    // 4-byte payload, and the store is not touched.
    if (g_wifi.scan_failure) {
        const std::uint32_t status = *g_wifi.scan_failure;
        g_wifi.scan_failure.reset();
        nwp_driver_post_event(SL_WIFI_SCAN_RESULT_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION, status);
        return;
    }
    const std::vector<NwpAccessPoint> hits = nwp_scan_hits(channels, ssid);
    if (extended)
        for (const auto& ap : hits) nwp_store(ap);
    // The payload is the result header followed directly by one scan_info per hit; the post hands
    // a copy to the event thread.
    std::vector<std::uint8_t> data(sizeof(sl_wifi_scan_result_t) + hits.size() * sizeof(sl_wifi_scan_info_t));
    auto* result = reinterpret_cast<sl_wifi_scan_result_t*>(data.data());
    result->scan_count = static_cast<std::uint32_t>(hits.size());
    for (std::size_t i = 0; i < hits.size(); i++) {
        sl_wifi_scan_info_t info{};
        info.rf_channel = hits[i].channel;
        info.security_mode = static_cast<std::uint8_t>(hits[i].security);
        info.rssi_val = nwp_rssi_byte(hits[i].rssi_dbm);
        info.network_type = 1;
        nwp_copy_ssid(info.ssid, hits[i].ssid);
        std::memcpy(info.bssid, hits[i].bssid.data(), sizeof info.bssid);
        std::memcpy(data.data() + sizeof(sl_wifi_scan_result_t) + i * sizeof info, &info, sizeof info);
    }
    nwp_driver_post_event(SL_WIFI_SCAN_RESULT_EVENTS, data.data(), data.size());
}

NwpMacAddress nwp_seed_mac() {
    // Chosen: a locally administered address whose other bytes come from the seed, so
    // every seed is another chip and the same seed the same chip.
    EngineRandom random(engine_config().seed ^ 0x5769466957694669ull);
    NwpMacAddress mac{};
    random.fill(mac.data(), mac.size());
    // Clears the multicast bit and sets the locally administered bit of the first byte; for
    // example, 0xA7 becomes 0xA6.
    mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFC) | 0x02);
    return mac;
}

}  // namespace

// ---------------------------------------------------------------------------------
// World side

std::string nwp_wifi_world_check(const NwpAccessPoint& ap) {
    // Returns an empty string when the access point is acceptable; otherwise returns the first
    // problem, checking SSID, channel, security, passphrase and RSSI in that order.
    if (ap.ssid.empty() || ap.ssid.size() > kNwpSsidMax)
        return "the SSID must be 1-32 bytes, not " + std::to_string(ap.ssid.size());
    if (ap.channel < 1 || ap.channel > kNwpChannelMax)
        return "the channel must be 1-14, not " + std::to_string(ap.channel);
    if (ap.security > kNwpSecurityMax)
        return "the security code must be 0-10, not " + std::to_string(ap.security);
    if (ap.passphrase.size() > kNwpPassphraseMax)
        return "the passphrase must be at most 64 bytes, not " + std::to_string(ap.passphrase.size());
    if (ap.rssi_dbm > 0 || ap.rssi_dbm < -127)
        return "the RSSI must be -127 to 0 dBm, not " + std::to_string(ap.rssi_dbm);
    return {};
}

std::string nwp_wifi_world_add(const NwpAccessPoint& ap) {
    std::string problem = nwp_wifi_world_check(ap);
    if (!problem.empty()) return problem;
    if (nwp_find(ap.ssid)) return "an access point with this SSID exists already";
    g_wifi.access_points.push_back(ap);
    // Each world change ends in nwp_watch_link, so an associated station reacts at the moment of
    // the change.
    nwp_watch_link();
    return {};
}

const NwpAccessPoint* nwp_wifi_world_find(const std::string& ssid) {
    return nwp_find(ssid);
}

const std::vector<NwpAccessPoint>& nwp_wifi_world_access_points() {
    return g_wifi.access_points;
}

bool nwp_wifi_world_remove(const std::string& ssid) {
    auto& aps = g_wifi.access_points;
    const auto it = std::find_if(aps.begin(), aps.end(), [&](const auto& ap) { return ap.ssid == ssid; });
    if (it == aps.end()) return false;
    aps.erase(it);
    nwp_watch_link();
    return true;
}

bool nwp_wifi_world_set_rssi(const std::string& ssid, int rssi_dbm) {
    NwpAccessPoint* ap = nwp_find(ssid);
    if (!ap) return false;
    ap->rssi_dbm = rssi_dbm;
    nwp_watch_link();
    return true;
}

bool nwp_wifi_world_set_passphrase(const std::string& ssid, const std::string& passphrase) {
    NwpAccessPoint* ap = nwp_find(ssid);
    if (!ap) return false;
    ap->passphrase = passphrase;
    nwp_watch_link();
    return true;
}

bool nwp_wifi_world_set_up(const std::string& ssid, bool up) {
    NwpAccessPoint* ap = nwp_find(ssid);
    if (!ap) return false;
    ap->up = up;
    nwp_watch_link();
    return true;
}

// For an associated station, clearing the world starts the beacon-loss timer.
void nwp_wifi_world_clear() {
    g_wifi.access_points.clear();
    nwp_watch_link();
}

void nwp_wifi_world_set_mac(const NwpMacAddress& mac) {
    g_wifi.world_mac = mac;
}

// A boot configuration's MAC wins, then a world-set MAC, and otherwise one derived from the seed
// each time it is asked.
NwpMacAddress nwp_wifi_world_mac() {
    if (g_wifi.boot_mac) return *g_wifi.boot_mac;
    if (g_wifi.world_mac) return *g_wifi.world_mac;
    return nwp_seed_mac();
}

void nwp_wifi_world_fail_next_scan(std::uint32_t status) {
    g_wifi.scan_failure = status;
}

void nwp_wifi_world_fail_next_interface_info(std::uint32_t status) {
    g_wifi.interface_info_failure = status;
}

// ---------------------------------------------------------------------------------
// Station side

void nwp_wifi_boot(const sl_wifi_device_configuration_t& configuration) {
    // Leaves the world's access points as they are, but resets the advanced settings, station
    // state, store and boot MAC.
    EngineHostScope host;
    g_wifi.booted = true;
    g_wifi.boot_time = engine_now();
    g_wifi.advanced = kNwpDefaultAdvanced;
    g_wifi.station = NwpStation::Idle;
    g_wifi.stored.clear();
    g_wifi.boot_mac.reset();
    if (configuration.mac_address) {
        NwpMacAddress mac{};
        std::memcpy(mac.data(), configuration.mac_address->octet, mac.size());
        g_wifi.boot_mac = mac;
    }
}

// Timers go first so that no scheduled step runs on a stopped station. A blocked joiner is woken
// with NOT_INITIALIZED instead of staying blocked.
void nwp_wifi_shutdown() {
    nwp_cancel_all();
    nwp_driver_cancel(g_wifi.scan_event);
    if (g_wifi.join_waiter) g_wifi.join_waiter->complete(SL_STATUS_NOT_INITIALIZED);
    g_wifi.join_waiter = nullptr;
    g_wifi.scanning = false;
    g_wifi.station = NwpStation::Idle;
    g_wifi.booted = false;
}

void nwp_wifi_set_advanced(const sl_wifi_advanced_client_configuration_t& configuration) {
    g_wifi.advanced = configuration;
}

sl_status_t nwp_wifi_start_scan(const sl_wifi_ssid_t* ssid,
                                const sl_wifi_scan_configuration_t& configuration) {
    // A scan is refused while another is running or a join is pending; an associated or rejoining
    // station may scan.
    if (g_wifi.scanning || g_wifi.station == NwpStation::Joining) return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
    EngineHostScope host;
    std::optional<std::string> filter;
    if (ssid)
        filter.emplace(reinterpret_cast<const char*>(ssid->value),
                       std::min<std::size_t>(ssid->length, kNwpSsidMax));
    // Only the bits for channels 1..kNwpChannelMax count. A scan takes 100 ms per set channel, or
    // covers all channels when none is set: zero gives 14 × 100 = 1400 ms, and 0x421 gives 300 ms.
    const std::uint16_t channels = configuration.channel_bitmap_2g4 & ((1u << kNwpChannelMax) - 1);
    const int scanned = channels ? std::popcount(channels) : kNwpChannelMax;
    const bool extended = configuration.type == SL_WIFI_SCAN_TYPE_EXTENDED;
    g_wifi.scanning = true;
    // The filter, bitmap and type are captured by value, so the completion does not depend on the
    // caller's arguments.
    g_wifi.scan_event =
        engine_schedule_after(kNwpScanDwellPerChannel * scanned,
                              [channels, filter, extended] { nwp_finish_scan(channels, filter, extended); });
    // The result arrives later as an event.
    return SL_STATUS_IN_PROGRESS;
}

std::uint16_t nwp_wifi_stored_results(sl_wifi_extended_scan_result_t* results, std::uint16_t capacity) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(capacity, g_wifi.stored.size()));
    std::copy_n(g_wifi.stored.begin(), count, results);
    return count;
}

void nwp_wifi_flush_stored_results() {
    EngineHostScope host;
    g_wifi.stored.clear();
}

sl_status_t nwp_wifi_join(const sl_wifi_client_configuration_t& configuration, const std::string& passphrase,
                          std::uint32_t timeout_ms) {
    // A second join while one is pending answers BUSY. Any other state, including Rejoining, is
    // taken over by the new join.
    if (g_wifi.station == NwpStation::Joining) return SL_STATUS_BUSY;
    // A station holding an association leaves it quietly for the new one.
    nwp_cancel_all();
    // join_waiter points to this stack object until the join event answers or the timeout below
    // takes the pointer back.
    NwpCommand join;
    {
        EngineHostScope host;
        g_wifi.station = NwpStation::Joining;
        g_wifi.ssid.assign(reinterpret_cast<const char*>(configuration.ssid.value),
                           std::min<std::size_t>(configuration.ssid.length, kNwpSsidMax));
        g_wifi.security = configuration.security;
        g_wifi.passphrase = passphrase;
        g_wifi.join_waiter = &join;
        // After the join time, the answer is decided against the world as it is then, not as it
        // was at the call. A failure returns to Idle without a report.
        g_wifi.join_event = engine_schedule_after(kNwpJoinTime, [] {
            g_wifi.join_event = {};
            NwpAccessPoint* ap = nwp_find(g_wifi.ssid);
            const sl_status_t answer = nwp_join_answer(ap, g_wifi.security, g_wifi.passphrase);
            if (answer == SL_STATUS_OK) {
                nwp_associate(*ap);
            } else {
                g_wifi.station = NwpStation::Idle;
            }
            g_wifi.join_waiter->complete(answer);
            g_wifi.join_waiter = nullptr;
        });
    }
    const sl_status_t status = join.wait(timeout_ms);
    // If the pointer still names this command, the join event has not run. Cancelling the event
    // and clearing the pointer before returning keeps it from completing a command that is gone.
    if (status == SL_STATUS_TIMEOUT && g_wifi.join_waiter == &join) {
        nwp_driver_cancel(g_wifi.join_event);
        g_wifi.join_waiter = nullptr;
        g_wifi.station = NwpStation::Idle;
    }
    return status;
}

void nwp_wifi_leave() {
    // Reason 6 is reported only when leaving an association; leaving from any other state is
    // silent but still stops the timers.
    const bool associated = g_wifi.station == NwpStation::Associated;
    nwp_cancel_all();
    g_wifi.station = NwpStation::Idle;
    if (associated) nwp_report_state(kNwpStateDisassociated, kNwpReasonUserRequest);
}

sl_status_t nwp_wifi_interface_info(sl_wifi_interface_info_t& info) {
    // An injected failure answers first, even for an associated station, and is used once.
    if (g_wifi.interface_info_failure) {
        const sl_status_t status = *g_wifi.interface_info_failure;
        g_wifi.interface_info_failure.reset();
        return status;
    }
    if (g_wifi.station != NwpStation::Associated) return SL_STATUS_SI91X_NOT_ASSOCIATED;
    info = {};
    std::memcpy(info.bssid, g_wifi.bssid.data(), sizeof info.bssid);
    info.channel = g_wifi.channel;
    std::memcpy(info.ssid.value, g_wifi.ssid.data(), g_wifi.ssid.size());
    info.ssid.length = static_cast<std::uint8_t>(g_wifi.ssid.size());
    info.security = static_cast<sl_wifi_security_t>(g_wifi.security);
    info.mac_address = nwp_wifi_mac();
    return SL_STATUS_OK;
}

sl_status_t nwp_wifi_signal_strength(std::int32_t& rssi) {
    if (g_wifi.station != NwpStation::Associated) return SL_STATUS_SI91X_NOT_ASSOCIATED;
    const NwpAccessPoint* ap = nwp_find(g_wifi.ssid);
    // Until the missed beacons add up, the last heard signal stands.
    rssi = ap ? ap->rssi_dbm : kNwpSensitivityDbm;
    return SL_STATUS_OK;
}

// Frames go out only while associated.
sl_status_t nwp_wifi_send_frame(const void* data, std::uint16_t length) {
    if (g_wifi.station != NwpStation::Associated) return SL_STATUS_SI91X_NOT_ASSOCIATED;
    return nwp_air_transmit(data, length);
}

bool nwp_wifi_associated() {
    return g_wifi.station == NwpStation::Associated;
}

// The MAC is read in a host scope, then copied into the SDK type.
sl_mac_address_t nwp_wifi_mac() {
    sl_mac_address_t mac{};
    NwpMacAddress bytes;
    {
        EngineHostScope host;
        bytes = nwp_wifi_world_mac();
    }
    std::memcpy(mac.octet, bytes.data(), sizeof mac.octet);
    return mac;
}
