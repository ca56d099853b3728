// The Wi-Fi service in the whole firmware, driven by the host library's Wi-Fi client over the
// link in virtual time, against access points of the NWP model's world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/pubsub.h"
#include "core/record.h"
#include "host_cli_session.h"
#include "host_wifi.h"
#include "nwp/nwp_boot.h"
#include "nwp/nwp_wifi_world.h"
#include "system_chip.h"

namespace {

using namespace zoz::host;

// Builds one access point of the NWP model's world. The id sets both the channel and the last
// BSSID byte, so a report shows which access point it names. For example, id 1 gives channel 2 and
// id 2 gives channel 3, which are the channels the connect cases expect; id 13 gives channel 14
// and id 14 wraps back to channel 1.
NwpAccessPoint access_point(std::string ssid, std::uint16_t security, std::string passphrase, int rssi,
                            std::uint8_t id) {
    NwpAccessPoint ap;
    ap.ssid = std::move(ssid);
    ap.security = security;
    ap.passphrase = std::move(passphrase);
    ap.rssi_dbm = rssi;
    ap.channel = static_cast<std::uint8_t>(1 + id % 14);
    ap.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, id};
    return ap;
}

// Security codes as the world model's access points hold them. Requests built by the host client
// use HostWifiSecurity instead.
constexpr std::uint16_t kOpen = 0;
constexpr std::uint16_t kWpa2 = 2;

// Stamps each event the client decoded with the virtual time it was polled, so tests can measure
// latencies from sent_at.
struct Timed {
    SimTime time;
    HostWifiEvent event;
};

// Fixture holding one simulated chip, the host's Wi-Fi client, and every event the client
// produced, in arrival order.
class WifiSystem : public ::testing::Test {
   protected:
    // Access points exist before power-on; the host opens the Wi-Fi channel and boots the chip.
    void start(std::function<void()> body = {}) {
        // Each payload from the chip goes to the client, and then every event the client can now
        // yield is drained at once. A frame carrying several events therefore stamps them all with
        // the same time.
        chip.host.open_channel(kHostWifiChannelId, [this](std::span<const std::uint8_t> payload) {
            client.feed(payload);
            while (auto event = client.poll_event()) events.push_back({engine_now(), std::move(*event)});
        });
        // The body is handed to boot; tests use it to run code on the simulated CPU, such as
        // subscribing to a record.
        chip.boot(std::move(body));
        run_until([&] { return chip.host.link().channel_open_on_chip(kHostWifiChannelId); });
        // Requests before the NWP is up would wait for it; the timings below start from a running NWP.
        run_until([&] { return nwp_boot_is_up() || chip.log_has("Failed to initialise Wifi"); });
    }

    // World changes are posted to the engine, so they happen at a definite virtual time, ordered
    // with the chip's own work.
    void world(const std::function<void()>& change) { engine_post(change); }

    // The message is built on the simulated CPU, where the client lives.
    void ask(std::function<std::vector<std::uint8_t>()> message) {
        // sent_at is taken inside the posted task, at the moment the message leaves. Latency
        // checks therefore measure from the send and not from when the test queued it.
        engine_post([this, message = std::move(message)] {
            sent_at = engine_now();
            chip.host.send(kHostWifiChannelId, message());
        });
    }

    // The predicate must hold within the limit, which is 30 s of virtual time by default.
    // Otherwise the halt message and the whole chip log are printed.
    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\nlog:\n"
            << chip.log();
    }
    // The run must last the full duration: halting or stopping early fails the check.
    void run_for(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }

    // Keeps only one alternative of the HostWifiEvent variant, with its time, in the order it
    // arrived.
    template <typename T>
    std::vector<std::pair<SimTime, T>> all() const {
        std::vector<std::pair<SimTime, T>> out;
        for (const auto& timed : events)
            if (const auto* event = std::get_if<T>(&timed.event)) out.emplace_back(timed.time, *event);
        return out;
    }
    std::vector<std::pair<SimTime, HostWifiAnswer>> answers() const { return all<HostWifiAnswer>(); }
    std::vector<std::pair<SimTime, HostWifiLinkReport>> reports() const { return all<HostWifiLinkReport>(); }

    // Asks and waits for the answer.
    HostWifiAnswer request(std::function<std::vector<std::uint8_t>()> message, SimTime limit = sim_s(30)) {
        // Counting the answers first lets a new answer be detected even when earlier ones exist.
        // On timeout the failure is recorded without fatality and a default answer is returned, so
        // the caller's checks fail instead of reading past the end. The last answer is returned,
        // which belongs to this request only if nothing else was answered meanwhile.
        const std::size_t before = answers().size();
        ask(std::move(message));
        const EngineRunResult result = chip.run_until([&] { return answers().size() > before; }, limit);
        EXPECT_EQ(result, EngineRunResult::PredicateHeld) << engine_halt_message() << chip.log();
        if (answers().size() <= before) return {};
        return answers().back().second;
    }
    HostWifiAnswer connect(std::string ssid, std::string passphrase, HostWifiSecurity security) {
        return request([=, this] { return client.request_connect(ssid, passphrase, security); });
    }
    // A line of the service's log: "[Wifi] " and the colour reset come before the text.
    bool wifi_log_has(const std::string& text) const { return chip.log_has("[Wifi] \x1b[0m" + text); }

    // Counts link reports in one raw state. The tests use 1 for connected, 2 for reconnecting and
    // 0 for disconnected, as the named states in their reports show.
    std::size_t reports_in(std::uint8_t state) const {
        const auto all_reports = reports();
        return static_cast<std::size_t>(std::count_if(
            all_reports.begin(), all_reports.end(), [&](const auto& r) { return r.second.state == state; }));
    }

    SystemChip chip;
    HostWifiClient client;
    std::vector<Timed> events;
    SimTime sent_at = 0;
};

// The MAC given to the world before power-on is the one the answer carries; the MAC request is
// answered with type Init, as the flood test counts.
TEST_F(WifiSystem, MacAnswerCarriesTheStationAddress) {
    nwp_wifi_world_set_mac({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    start();
    const HostWifiAnswer answer = request([this] { return client.request_mac(); });
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(host_wifi_format_mac(answer.mac), "02:11:22:33:44:55");
    EXPECT_TRUE(wifi_log_has("Init"));
}

// reported is the count the answer must hold once the 28-network cap applies.
struct ScanCase {
    const char* name;
    int access_points;
    std::size_t reported;
};

// Makes gtest print the case name instead of raw bytes in failure messages.
void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.name;
}

class WifiScanSystem : public WifiSystem, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(WifiScanSystem, AStartedScanIsAnsweredWhenItEndsWithAtMost28Networks) {
    for (int i = 0; i < GetParam().access_points; i++)
        nwp_wifi_world_add(access_point("net" + std::to_string(i), i % 2 ? kWpa2 : kOpen, "password", -30 - i,
                                        static_cast<std::uint8_t>(i)));
    start();
    const HostWifiAnswer answer = request([this] { return client.request_scan(); });
    EXPECT_EQ(answer.status, 0);
    ASSERT_EQ(answer.networks.size(), GetParam().reported);
    // The whole band takes 1.4 s; nothing is answered before.
    EXPECT_GE(answers().back().first - sent_at, sim_ms(1400));
    EXPECT_LT(answers().back().first - sent_at, sim_ms(1420));
    if (!answer.networks.empty()) {
        // Only checked when networks exist; the Three case guarantees that networks[1] is present.
        EXPECT_EQ(answer.networks[0].ssid, "net0");
        EXPECT_EQ(answer.networks[0].rssi_dbm, -30);
        EXPECT_EQ(host_wifi_security_name(answer.networks[1].security), "wpa2");
    }
    // The store was flushed: a second scan of the same world reports the same count, not more.
    EXPECT_EQ(request([this] { return client.request_scan(); }).networks.size(), GetParam().reported);
}

// The last argument turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Worlds, WifiScanSystem,
                         ::testing::Values(ScanCase{"Empty", 0, 0}, ScanCase{"Three", 3, 3},
                                           ScanCase{"Thirty", 30, 28}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second Scan arrives while the first is still running. It is refused at once, so its answer
// comes first, and the running scan then answers with the single network.
TEST_F(WifiSystem, AScanTheNwpCannotStartIsAnsweredAtOnce) {
    nwp_wifi_world_add(access_point("cafe", kOpen, "", -40, 1));
    start();
    ask([this] { return client.request_scan(); });
    ask([this] { return client.request_scan(); });
    run_until([&] { return answers().size() == 2; });
    EXPECT_EQ(host_wifi_status_name(answers()[0].second.status), "scan not possible");
    EXPECT_EQ(answers()[1].second.networks.size(), 1u);
    EXPECT_TRUE(wifi_log_has("Failed to initiate scan: 10002"));
}

// A scan that starts but then fails with 0x10002 is given the same status name as a scan that
// cannot start.
TEST_F(WifiSystem, AFailedScanIsAnsweredWithItsStatusAndNoNetworks) {
    nwp_wifi_world_add(access_point("cafe", kOpen, "", -40, 1));
    nwp_wifi_world_fail_next_scan(0x10002);
    start();
    const HostWifiAnswer answer = request([this] { return client.request_scan(); });
    EXPECT_EQ(host_wifi_status_name(answer.status), "scan not possible");
    EXPECT_TRUE(answer.networks.empty());
    EXPECT_TRUE(wifi_log_has("Scan finished with error: 0x10002"));
}

struct ConnectCase {
    const char* name;
    const char* ssid;
    const char* passphrase;
    HostWifiSecurity security;
    const char* status;
    // Text checked with wifi_log_has, after its prefix.
    const char* log;  // a line that must appear
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class WifiConnectSystem : public WifiSystem, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(WifiConnectSystem, ConnectOutcomes) {
    const ConnectCase& c = GetParam();
    // cafe is open, on channel 2, with a BSSID ending in 1; home is WPA2, on channel 3, with a
    // BSSID ending in 2.
    nwp_wifi_world_add(access_point("cafe", kOpen, "", -40, 1));
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    start();
    const HostWifiAnswer answer = connect(c.ssid, c.passphrase, c.security);
    EXPECT_EQ(host_wifi_status_name(answer.status), c.status);
    EXPECT_TRUE(wifi_log_has(c.log)) << c.log;
    // Waiting 100 ms lets a link report that follows the Connect answer arrive before the reports
    // are counted.
    run_for(sim_ms(100));
    const bool connected = std::string(c.status) == "ok";
    // Every association is followed by one link report at once.
    const auto all_reports = reports();
    ASSERT_EQ(all_reports.size(), connected ? 1u : 0u);
    if (connected) {
        const HostWifiLinkReport& report = all_reports[0].second;
        EXPECT_EQ(host_wifi_state_name(report.state), "connected");
        // The last BSSID byte is the id passed to access_point.
        EXPECT_EQ(report.bssid[5], c.ssid == std::string("cafe") ? 1 : 2);
        EXPECT_EQ(report.rssi_dbm, c.ssid == std::string("cafe") ? -40 : -55);
        EXPECT_EQ(report.channel, c.ssid == std::string("cafe") ? 2 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WifiConnectSystem,
    ::testing::Values(ConnectCase{"Open", "cafe", "", HostWifiSecurity::Open, "ok", "Connect"},
                      ConnectCase{"Wpa2", "home", "correct horse", HostWifiSecurity::Wpa2, "ok", "Connect"},
                      ConnectCase{"Wpa2WrongPassphrase", "home", "wrong horse", HostWifiSecurity::Wpa2,
                                  "authentication failed", "Failed to bring Wifi interface UP: 10008"},
                      ConnectCase{"UnknownSsid", "nowhere", "", HostWifiSecurity::Open,
                                  "access point not found", "Failed to bring Wifi interface UP: 10003"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiSystem, TwoFailedBringUpsThenASuccessEndConnectedAfterTwoPauses) {
    NwpAccessPoint ap = access_point("home", kWpa2, "correct horse", -55, 2);
    // The world refuses the first two joins to this access point.
    ap.failing_joins = 2;
    nwp_wifi_world_add(ap);
    start();
    const HostWifiAnswer answer = connect("home", "correct horse", HostWifiSecurity::Wpa2);
    EXPECT_EQ(answer.status, 0);
    // Three joins of 1.5 s and two pauses of 250 ms (a delay of 250 ms ends on the 251st tick). The
    // interface comes up after the last join: its address watch first reports 10 ms later, and the
    // answer waits on for the link-local address.
    const auto interface_up = chip.log_tick("Netif ipv6 addr status changed");
    ASSERT_TRUE(interface_up) << chip.log();
    // The log tick is converted with sim_ms, so one tick counts as one millisecond here.
    const SimTime joins = sim_ms(*interface_up) - sent_at;
    // Lower bound: 3 × 1500 + 2 × 250 = 5000 ms. The upper bound adds 2 ms for the 251st ticks and
    // 20 ms of slack, for 5022 ms.
    EXPECT_GE(joins, sim_ms(3 * 1500 + 2 * 250));
    EXPECT_LT(joins, sim_ms(3 * 1500 + 2 * 251 + 10 + 10)) << chip.log();
    EXPECT_GT(answers().back().first, sim_ms(*interface_up));
    EXPECT_FALSE(chip.log_has("Failed to bring Wifi interface UP"));
}

// The host fills both fields to the brim: 34 SSID bytes with no terminator and 64 passphrase bytes
// directly followed by the security byte.
TEST_F(WifiSystem, FieldsWithoutTerminatorAreReadOnlyToTheirBounds) {
    // The message layout, as the indices here and in the security test show, is: byte 0 type,
    // bytes 1–34 SSID, bytes 35–98 passphrase, byte 99 security. That makes 100 bytes, the only
    // size that does not halt the chip.
    const std::string ssid(32, 'S');
    const std::string passphrase(64, 'p');
    nwp_wifi_world_add(access_point(ssid, kWpa2, passphrase, -50, 3));
    start();
    const HostWifiAnswer answer = request([&] {
        auto message = client.request_connect(ssid, passphrase, HostWifiSecurity::Wpa2);
        // Overwrites the last two SSID bytes, where terminators would sit, so the field is 34 'S'
        // with no zero.
        message[33] = message[34] = 'S';
        return message;
    });
    EXPECT_EQ(answer.status, 0) << chip.log();
}

TEST_F(WifiSystem, SecurityModesWithoutAMeaningAreRefusedWithoutTouchingTheNwp) {
    nwp_wifi_world_add(access_point("cafe", kOpen, "", -40, 1));
    start();
    // Byte 99 is the security byte. Each of these values is written over an otherwise valid open
    // connect.
    for (std::uint8_t mode : {7, 9, 255}) {
        const HostWifiAnswer answer = request([&] {
            auto message = client.request_connect("cafe", "", HostWifiSecurity::Open);
            message[99] = mode;
            return message;
        });
        EXPECT_EQ(host_wifi_status_name(answer.status), "error") << int(mode);
        // Refused on the spot: no join was tried.
        EXPECT_LT(answers().back().first - sent_at, sim_ms(50)) << int(mode);
    }
    EXPECT_TRUE(wifi_log_has("Unsupported security mode: 7"));
    // With no association there is no link report either.
    EXPECT_TRUE(reports().empty());
}

TEST_F(WifiSystem, DisconnectRequestedLeavesAndReportsDisconnected) {
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    start();
    ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status, 0);
    const HostWifiAnswer answer = request([this] { return client.request_disconnect(); });
    EXPECT_EQ(answer.status, 0);
    run_for(sim_ms(100));
    const auto all_reports = reports();
    // Two reports are expected: connected, right after the Connect, then disconnected, after the
    // leave.
    ASSERT_EQ(all_reports.size(), 2u);
    const HostWifiLinkReport& report = all_reports[1].second;
    EXPECT_EQ(host_wifi_state_name(report.state), "disconnected");
    // Not connected: only the state is filled.
    EXPECT_EQ(report.rssi_dbm, 0);
    EXPECT_EQ(report.channel, 0);
    EXPECT_EQ(host_wifi_format_mac(report.bssid), "00:00:00:00:00:00");
    // The periodic report stopped with the disassociation.
    run_for(sim_s(40));
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(WifiSystem, LinkReportsEvery15SecondsWhileConnected) {
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    start();
    ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status, 0);
    run_for(sim_ms(100));
    // The RSSI change comes after the first report, so only the later, periodic reports carry -67.
    world([] { nwp_wifi_world_set_rssi("home", -67); });
    // 46 s covers the ticks at about 15, 30 and 45 s, which with the first report makes four.
    run_for(sim_s(46));
    const auto all_reports = reports();
    ASSERT_EQ(all_reports.size(), 4u);
    for (std::size_t i = 1; i < all_reports.size(); i++) {
        // The first report queued behind the Connect answer on the wire, the others leave on the tick;
        // a heartbeat may share the wire with any of them.
        const SimTime gap = all_reports[i].first - all_reports[i - 1].first;
        // The first gap may be up to 3 ms short, because its start was delayed on the wire behind
        // the Connect answer.
        EXPECT_GE(gap, sim_ms(i == 1 ? 14997 : 14999)) << i;
        EXPECT_LE(gap, sim_ms(15002)) << i;
        EXPECT_EQ(all_reports[i].second.rssi_dbm, -67);
        EXPECT_EQ(host_wifi_state_name(all_reports[i].second.state), "connected");
    }
}

// The link report's status is the first failure: a later query that went well does not hide it.
TEST_F(WifiSystem, ALinkReportWhoseFirstQueryFailedSaysSo) {
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    start();
    ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status, 0);
    run_for(sim_ms(100));
    // The injected 0x10002 hits the next interface query, which the next periodic report makes.
    world([] { nwp_wifi_world_fail_next_interface_info(0x10002); });
    run_until([&] { return reports().size() == 2; });
    const auto all_reports = reports();
    // 0x10002 carries the name "scan not possible" here too, since the status names come from the
    // code and not from the request.
    EXPECT_EQ(host_wifi_status_name(all_reports[1].second.status), "scan not possible");
    EXPECT_EQ(all_reports[1].second.rssi_dbm, 0);  // nothing filled from a half-read link
    EXPECT_TRUE(wifi_log_has("Failed to get wireless info: 10002"));
}

class WifiLossSystem : public WifiSystem {
   protected:
    // Each loss test starts connected and settled. lost_at is the time from which the loss timings
    // are measured.
    void SetUp() override {
        nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
        start();
        ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status, 0);
        run_for(sim_ms(100));
        lost_at = engine_now();
    }
    SimTime lost_at = 0;
};

TEST_F(WifiLossSystem, BeaconLossReconnectsWhenTheApComesBack) {
    world([] { nwp_wifi_world_set_up("home", false); });
    run_until([&] { return reports_in(2) == 1; });
    // 40 missed beacons of 102.4 ms; the state's subscribers (the Matter node logs the change) add a few ms.
    EXPECT_NEAR(static_cast<double>(reports().back().first - lost_at) / 1e6, 4096.0, 10.0);
    EXPECT_TRUE(wifi_log_has("No response from AP, current state: 2"));
    world([] { nwp_wifi_world_set_up("home", true); });
    // Two connected reports are needed: the one after the first Connect and the one after the
    // reconnection.
    run_until([&] { return reports_in(1) == 2; });
    EXPECT_EQ(reports().back().second.rssi_dbm, -55);
    // Periodic reports resume.
    const std::size_t count = reports().size();
    run_for(sim_s(16));
    // 16 s covers exactly one period of 15 s, so exactly one new report is expected.
    EXPECT_EQ(reports().size(), count + 1);
}

// Local services follow the state through the record "wifi": every change once, nothing for a non-change.
TEST_F(WifiSystem, EveryStateChangeIsPublishedOnTheRecordOnce) {
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    std::vector<int> published;
    start([&] {
        // Runs on the simulated CPU during boot. Each published message is a single state byte,
        // and the callback wraps the host-side push in EngineHostScope.
        auto* pubsub = static_cast<VornPubSub*>(vorn_record_open("wifi"));
        vorn_pubsub_subscribe(
            pubsub,
            [](const void* message, void* context) {
                EngineHostScope host;
                static_cast<std::vector<int>*>(context)->push_back(
                    *static_cast<const std::uint8_t*>(message));
            },
            &published);
    });
    run_for(sim_ms(10));
    ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status, 0);
    // The second Connect may produce another link report but no state change, which is why a later
    // wait asks for at least three connected reports.
    ASSERT_EQ(connect("home", "correct horse", HostWifiSecurity::Wpa2).status,
              0);  // Connected again: no change
    world([] { nwp_wifi_world_set_up("home", false); });
    run_until([&] { return reports_in(2) == 1; });
    world([] { nwp_wifi_world_set_up("home", true); });
    run_until([&] { return reports_in(1) >= 3; });
    ASSERT_EQ(request([this] { return client.request_disconnect(); }).status, 0);
    ASSERT_EQ(request([this] { return client.request_disconnect(); }).status, 0);  // Disconnected again
    // Connected, reconnecting, connected, disconnected: the repeated Connect and the repeated
    // Disconnect publish nothing.
    EXPECT_EQ(published, (std::vector<int>{1, 2, 1, 0}));
}

TEST_F(WifiLossSystem, BeaconLossEndsDisconnectedWhenTheApStaysAway) {
    // Removing the access point leaves nothing for the reconnection to find. The states run from
    // connected to reconnecting to disconnected, giving three reports in all, and nothing follows.
    world([] { nwp_wifi_world_remove("home"); });
    run_until([&] { return reports_in(0) == 1; }, sim_s(20));
    EXPECT_TRUE(wifi_log_has("AP not found, current state: 0"));
    const auto all_reports = reports();
    ASSERT_EQ(all_reports.size(), 3u);
    EXPECT_EQ(host_wifi_state_name(all_reports[1].second.state), "reconnecting");
    run_for(sim_s(40));
    EXPECT_EQ(reports().size(), 3u);
}

TEST_F(WifiLossSystem, APassphraseChangedOnTheApEndsDisconnected) {
    // The next join fails on credentials. The service passes through reconnecting once and then
    // ends disconnected.
    world([] { nwp_wifi_world_set_passphrase("home", "new horse"); });
    run_until([&] { return reports_in(0) == 1; }, sim_s(20));
    EXPECT_TRUE(wifi_log_has("AP credentials were changed, disconnecting"));
    EXPECT_EQ(reports_in(2), 1u);
}

// While a Connect holds the service, the host floods the channel: the queue takes 8, the rest are
// dropped after a short wait each, and other channels keep flowing meanwhile.
TEST_F(WifiSystem, AFloodDuringAConnectDropsRequestsButNotOtherChannels) {
    nwp_wifi_world_add(access_point("home", kWpa2, "correct horse", -55, 2));
    std::vector<SimTime> cli_frames;
    // The CLI channel is watched from the host side to show that it keeps delivering frames while
    // the Wi-Fi queue is full.
    chip.host.open_channel(kHostCliChannelId,
                           [&](std::span<const std::uint8_t>) { cli_frames.push_back(engine_now()); });
    start();
    run_until([&] { return chip.host.link().channel_open_on_chip(kHostCliChannelId); });
    ask([this] { return client.request_connect("home", "correct horse", HostWifiSecurity::Wpa2); });
    // One Connect and twelve MAC requests: eight MAC requests fit the queue and four are dropped.
    for (int i = 0; i < 12; i++) ask([this] { return client.request_mac(); });
    engine_post([this] { chip.host.send(kHostCliChannelId, host_cli_spawn_message()); });
    // pending() counts requests the client has not had answered. The wait ends when only the
    // dropped requests remain and at least one answer has arrived.
    run_until([&] { return client.pending() <= 4 && !answers().empty(); });
    run_for(sim_ms(100));
    std::size_t macs = 0;
    SimTime connected_at = 0;
    for (const auto& [time, answer] : answers()) {
        if (answer.type == HostWifiRequestType::Init) macs++;
        if (answer.type == HostWifiRequestType::Connect) connected_at = time;
    }
    EXPECT_EQ(macs, 8u);
    EXPECT_EQ(client.pending(), 4u);  // never answered
    std::size_t warnings = 0;
    // Moving at one past each match counts every occurrence of the warning once.
    for (std::size_t at = 0; (at = chip.log().find("Event queue full", at)) != std::string::npos; at++)
        warnings++;
    EXPECT_EQ(warnings, 4u);
    ASSERT_FALSE(cli_frames.empty());
    // A CLI frame arrived before the Connect answer, so the channel kept flowing while the Wi-Fi
    // service was busy.
    EXPECT_LT(cli_frames.front(), connected_at);
}

TEST_F(WifiSystem, ABootFailureIsLoggedAndTheRestCarriesOn) {
    // The NWP boot fails; the service logs the failure and start-up goes on without it.
    nwp_boot_world_set_failure(true);
    bool record_opened = false;
    start([&] {
        // Opening the record must still work after the failed boot. The flag is set under
        // EngineHostScope because it lives in host memory.
        vorn_record_open("wifi");
        EngineHostScope host;
        record_opened = true;
    });
    run_until([&] { return chip.log_has("Startup complete") && record_opened; });
    EXPECT_TRUE(wifi_log_has("Failed to initialise Wifi: 10B00"));
    const HostWifiAnswer answer = request([this] { return client.request_mac(); });
    EXPECT_EQ(host_wifi_status_name(answer.status), "error");
    // Later requests get the status "error", and the service logs its own code.
    EXPECT_TRUE(wifi_log_has("Failed to get MAC address: 11"));
}

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> message;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class WifiMalformedSystem : public WifiSystem, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(WifiMalformedSystem, StopsTheChip) {
    start();
    engine_post([this] { chip.host.send(kHostWifiChannelId, GetParam().message); });
    // A malformed frame halts the whole chip within 1 s instead of being answered.
    EXPECT_EQ(chip.run_for(sim_s(1)), EngineRunResult::Halted);
    EXPECT_TRUE(chip.log_has("System halted")) << chip.log();
}

std::vector<std::uint8_t> message_of(std::size_t size, std::uint8_t type) {
    // A zero-filled message with the type in byte 0. Sizes 99 and 101 are each one byte off the
    // valid 100.
    std::vector<std::uint8_t> message(size, 0);
    message[0] = type;
    return message;
}

INSTANTIATE_TEST_SUITE_P(Messages, WifiMalformedSystem,
                         ::testing::Values(MalformedCase{"Short", message_of(99, 0)},
                                           MalformedCase{"Long", message_of(101, 0)},
                                           MalformedCase{"LinkReportType", message_of(100, 4)},
                                           MalformedCase{"DeinitType", message_of(100, 6)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
