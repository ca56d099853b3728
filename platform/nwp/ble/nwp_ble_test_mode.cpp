// The BLE controller's radio tests: the direct test mode (transmit, or count what is heard,
// until ended) and the packet error rate tests (transmit bursts or a stream; receive with
// statistics read on demand). What a receiver hears comes from the phones near the board:
// they scan on the advertising channels and keep links of their own on the data channels,
// each damaged more often the weaker the phone is heard.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "nwp/nwp_ble_test_world.h"
#include "nwp/nwp_boot.h"
#include "nwp_ble_internal.h"

namespace {

// Chosen: the world is counted in slots of 100 ms; in each slot a phone near the board sends
// two packets on each advertising channel (its scans) and one on each data channel (its own
// links hop over all 37).
constexpr SimTime kNwpBleTestSlot = sim_ms(100);
constexpr unsigned kNwpBleAdvPacketsPerSlot = 2;
constexpr unsigned kNwpBleDataPacketsPerSlot = 1;
constexpr std::uint8_t kNwpBleAdvChannels[] = {0, 12, 39};
// Chosen: above -70 dBm 2 % of packets arrive damaged, growing to 90 % at -95 dBm, below which
// nothing is heard; a quiet channel reads the noise floor.
constexpr int kNwpBleCleanDbm = -70;
constexpr int kNwpBleSensitivityDbm = -95;
constexpr unsigned kNwpBleCleanFailPerMille = 20;
constexpr unsigned kNwpBleWorstFailPerMille = 900;
constexpr std::int8_t kNwpBleNoiseFloorDbm = -100;
// Chosen: what the board hears of a phone, from -40 to -84 dBm by its identity.
constexpr int kNwpBleNearestDbm = -40;
constexpr unsigned kNwpBleSignalSpread = 45;
// Chosen: a test packet every 625 µs in a continuous stream; bursts leave one slot free,
// plus the inter-packet gap in slots.
constexpr SimTime kNwpBleTestPacketTime = sim_us(625);
constexpr std::uint8_t kNwpBleChannelCount = RSI_BLE_TEST_CHANNEL_MAX + 1;

enum class TestKind : std::uint8_t { Idle, Transmit, Receive, PerTransmit, PerReceive };

struct NwpBleTest {
    unsigned generation = 0;
    TestKind kind = TestKind::Idle;
    std::uint8_t channel = 0;
    std::uint8_t phy = 0;
    std::uint16_t length = 0;
    std::uint8_t payload_type = 0;
    std::uint8_t mode = 0;
    std::uint8_t hopping = 0;
    std::uint8_t power = 0;
    std::uint8_t gap = 0;
    SimTime started = 0;
    // Start of the first slot not yet counted; catch_up advances it only by whole slots, so a
    // partial slot is left for a later call.
    SimTime counted_until = 0;  // the world is counted up to here
    // Start of the first send interval not yet counted; catch_up advances it only by whole
    // intervals, so the remainder carries over.
    SimTime sent_until = 0;
    // Slots counted in this receive test; fixed hopping adds it to the channel to choose each
    // slot's channel.
    std::uint64_t slots = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t damaged = 0;
    // Since the last statistics read.
    std::uint32_t stats_pass = 0;
    std::uint32_t stats_fail = 0;
    std::uint32_t stats_sent = 0;
    // Signal of the last undamaged packet heard; it stays at the noise floor until one arrives and
    // is not cleared by a statistics read.
    std::int8_t last_rssi = kNwpBleNoiseFloorDbm;
};

// State of the one test that may run at a time; kind Idle means none is running.
NwpBleTest g_test;
// Phones near the board, held by pointer and not owned: each must be removed with
// nwp_ble_near_forget before it goes away.
std::vector<NwpBleCentral*> g_near;
// One pending failure status per call, set by nwp_ble_world_fail_next and cleared when taken.
std::optional<std::int32_t> g_failures[static_cast<std::size_t>(NwpBleCall::Count)];

// A reboot or shutdown of the processor ends every test.
void follow_boot() {
    // The state is reset whenever the boot generation has changed or the processor is down, so
    // while it is down every call finds no test.
    if (g_test.generation == nwp_boot_generation() && nwp_boot_is_up()) return;
    g_test = NwpBleTest{};
    g_test.generation = nwp_boot_generation();
}

// Failure rate in thousandths, rising linearly below the clean level: at -80 dBm the span is 25
// and below is 10, giving 20 + 10 * 880 / 25 = 372; at -95 dBm and lower it is capped at 900.
unsigned fail_per_mille(int rssi) {
    if (rssi >= kNwpBleCleanDbm) return kNwpBleCleanFailPerMille;
    const int span = kNwpBleCleanDbm - kNwpBleSensitivityDbm;
    const int below = std::min(kNwpBleCleanDbm - rssi, span);
    return kNwpBleCleanFailPerMille + static_cast<unsigned>(below) *
                                          (kNwpBleWorstFailPerMille - kNwpBleCleanFailPerMille) /
                                          static_cast<unsigned>(span);
}

bool advertising_channel(std::uint8_t channel) {
    return std::find(std::begin(kNwpBleAdvChannels), std::end(kNwpBleAdvChannels), channel) !=
           std::end(kNwpBleAdvChannels);
}

// Hopping 1 steps one channel per counted slot and wraps, hopping 2 draws a random channel each
// slot, and any other value stays on the test channel.
std::uint8_t slot_channel() {
    switch (g_test.hopping) {
        case 1:
            return static_cast<std::uint8_t>((g_test.channel + g_test.slots) % kNwpBleChannelCount);
        case 2:
            return static_cast<std::uint8_t>(engine_random().below(kNwpBleChannelCount));
        default:
            return g_test.channel;
    }
}

// Counts what a receiving test heard up to now, slot by slot; and what a transmitting one sent.
void catch_up() {
    const SimTime now = engine_now();
    if (g_test.kind == TestKind::Receive || g_test.kind == TestKind::PerReceive) {
        // Only whole slots are counted, so a call less than one slot after the previous one adds
        // nothing.
        while (g_test.counted_until + kNwpBleTestSlot <= now) {
            const std::uint8_t channel = slot_channel();
            // Each near phone sends two packets per slot on a listed advertising channel and one
            // on any other channel.
            const unsigned per_phone =
                advertising_channel(channel) ? kNwpBleAdvPacketsPerSlot : kNwpBleDataPacketsPerSlot;
            for (const NwpBleCentral* phone : g_near) {
                const int rssi = nwp_ble_world_signal_of(*phone);
                // Phones heard below sensitivity are skipped entirely and add neither received nor
                // damaged packets.
                if (rssi < kNwpBleSensitivityDbm) continue;
                const unsigned fail = fail_per_mille(rssi);
                for (unsigned i = 0; i < per_phone; i++) {
                    // A draw from 0 to 999 below the rate marks the packet damaged, so a rate of
                    // 372 damages about 37 % of packets.
                    if (engine_random().below(1000) < fail) {
                        g_test.damaged++;
                        g_test.stats_fail++;
                    } else {
                        g_test.received++;
                        g_test.stats_pass++;
                        g_test.last_rssi = static_cast<std::int8_t>(rssi);
                    }
                }
            }
            g_test.slots++;
            g_test.counted_until += kNwpBleTestSlot;
        }
    }
    const bool sends = g_test.kind == TestKind::Transmit ||
                       (g_test.kind == TestKind::PerTransmit && g_test.mode != RSI_BLE_PER_MODE_CW);
    if (sends) {
        // A burst packet takes its slot and leaves one free, plus the gap; a stream never rests.
        const SimTime every = g_test.kind == TestKind::PerTransmit && g_test.mode == RSI_BLE_PER_MODE_BURST
                                  ? kNwpBleTestPacketTime * (2 + g_test.gap)
                                  : kNwpBleTestPacketTime;
        // For a burst with a gap of 3 the interval is 625 µs * 5 = 3125 µs, so 10 ms gives 3
        // packets and sent_until advances 9375 µs, carrying 625 µs over.
        const std::uint64_t packets = (now - g_test.sent_until) / every;
        g_test.sent += packets;
        g_test.stats_sent += static_cast<std::uint32_t>(packets);
        g_test.sent_until += packets * every;
    }
}

int32_t start(TestKind kind) {
    const NwpBleController& ble = nwp_ble();
    // A test is refused while the controller is advertising or has a link, or while another test
    // runs; it must be ended first.
    if (ble.advertising || ble.link || g_test.kind != TestKind::Idle) return RSI_ERROR_BLE_CMD_DISALLOWED;
    g_test.kind = kind;
    // Both counting clocks start now, so nothing from before the start is counted.
    g_test.started = g_test.counted_until = g_test.sent_until = engine_now();
    g_test.slots = g_test.sent = g_test.received = g_test.damaged = 0;
    g_test.stats_pass = g_test.stats_fail = g_test.stats_sent = 0;
    g_test.last_rssi = kNwpBleNoiseFloorDbm;
    return 0;
}

bool valid_per_phy(std::uint8_t phy) {
    return phy == 1 || phy == 2 || phy == 4 || phy == 8;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Internal to the stand-in (host context)

std::optional<std::int32_t> nwp_ble_take_failure(NwpBleCall call) {
    // Taking the failure clears it, so each failure set is returned by exactly one call.
    auto& slot = g_failures[static_cast<std::size_t>(call)];
    const std::optional<std::int32_t> failure = slot;
    slot.reset();
    return failure;
}

bool nwp_ble_test_running() {
    follow_boot();
    return g_test.kind != TestKind::Idle;
}

void nwp_ble_near_forget(const NwpBleCentral& central) {
    // Removes every entry for this phone; forgetting one that is not near does nothing.
    g_near.erase(std::remove(g_near.begin(), g_near.end(), &central), g_near.end());
}

int32_t nwp_ble_test_transmit(std::uint8_t channel, std::uint8_t phy, std::uint8_t length,
                              std::uint8_t payload_type) {
    follow_boot();
    // Parameters are checked before start, so a rejected request leaves any running test and the
    // counters as they are.
    if (channel > RSI_BLE_TEST_CHANNEL_MAX || phy < 1 || phy > RSI_BLE_TEST_PHY_MAX || payload_type > 7)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    // A nonzero status from start is returned unchanged and no parameter is stored.
    if (const int32_t status = start(TestKind::Transmit)) return status;
    g_test.channel = channel;
    g_test.phy = phy;
    g_test.length = length;
    g_test.payload_type = payload_type;
    return 0;
}

int32_t nwp_ble_test_receive(std::uint8_t channel, std::uint8_t phy, std::uint8_t modulation) {
    follow_boot();
    if (channel > RSI_BLE_TEST_CHANNEL_MAX || phy < 1 || phy > RSI_BLE_TEST_PHY_MAX || modulation > 1)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (const int32_t status = start(TestKind::Receive)) return status;
    g_test.channel = channel;
    g_test.phy = phy;
    return 0;
}

int32_t nwp_ble_test_end(std::uint16_t& packets) {
    follow_boot();
    // Only direct test mode tests end here; PER tests are stopped through their own enable flags.
    if (g_test.kind != TestKind::Transmit && g_test.kind != TestKind::Receive)
        return RSI_ERROR_BLE_CMD_DISALLOWED;
    // Catching up first makes the count include everything up to this moment.
    catch_up();
    // The controller's count is 16 bits wide: a long run reads the most it can hold.
    packets = g_test.kind == TestKind::Receive
                  ? static_cast<std::uint16_t>(std::min<std::uint64_t>(g_test.received, UINT16_MAX))
                  : 0;
    g_test.kind = TestKind::Idle;
    return 0;
}

int32_t nwp_ble_test_per_transmit(const rsi_ble_per_transmit_t& request) {
    follow_boot();
    if (request.cmd_ix != RSI_BLE_PER_TRANSMIT_CMD_ID) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // A disabled request stops a running PER transmit test and is refused if none runs; its other
    // fields are not checked.
    if (!request.transmit_enable) {
        if (g_test.kind != TestKind::PerTransmit) return RSI_ERROR_BLE_CMD_DISALLOWED;
        catch_up();
        g_test.kind = TestKind::Idle;
        return 0;
    }
    // The maximum-power value is accepted as is; any other power must be 20 or less.
    const bool power_ok = request.tx_power == RSI_BLE_PER_MAX_POWER || request.tx_power <= 20;
    if (request.tx_chnl_num > RSI_BLE_TEST_CHANNEL_MAX || !valid_per_phy(request.phy_rate) ||
        request.pkt_len == 0 || request.pkt_len > 255 || request.payload_type > 7 ||
        request.transmit_mode > RSI_BLE_PER_MODE_CW || request.freq_hop_en > 2 || !power_ok)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (const int32_t status = start(TestKind::PerTransmit)) return status;
    g_test.channel = request.tx_chnl_num;
    g_test.phy = request.phy_rate;
    g_test.length = request.pkt_len;
    g_test.payload_type = request.payload_type;
    g_test.mode = request.transmit_mode;
    g_test.hopping = request.freq_hop_en;
    g_test.power = request.tx_power;
    g_test.gap = request.inter_pkt_gap;
    return 0;
}

int32_t nwp_ble_test_per_receive(const rsi_ble_per_receive_t& request) {
    follow_boot();
    if (request.cmd_ix != RSI_BLE_PER_RECEIVE_CMD_ID) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // A disabled request stops a running PER receive test and is refused if none runs.
    if (!request.receive_enable) {
        if (g_test.kind != TestKind::PerReceive) return RSI_ERROR_BLE_CMD_DISALLOWED;
        catch_up();
        g_test.kind = TestKind::Idle;
        return 0;
    }
    if (request.rx_chnl_num > RSI_BLE_TEST_CHANNEL_MAX || !valid_per_phy(request.phy_rate) ||
        request.freq_hop_en > 2)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (const int32_t status = start(TestKind::PerReceive)) return status;
    g_test.channel = request.rx_chnl_num;
    g_test.phy = request.phy_rate;
    g_test.hopping = request.freq_hop_en;
    return 0;
}

int32_t nwp_ble_test_per_stats(std::uint8_t command, rsi_bt_per_stats_t& stats) {
    follow_boot();
    if (command != RSI_BLE_PER_STATS_CMD_ID) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Statistics are only available while a PER test runs, whether it transmits or receives.
    if (g_test.kind != TestKind::PerTransmit && g_test.kind != TestKind::PerReceive)
        return RSI_ERROR_BLE_CMD_DISALLOWED;
    catch_up();
    stats = {};
    // Each count read is capped at 65535, and the counts restart from zero after the read, so each
    // read reports only what happened since the previous one.
    stats.crc_pass_cnt = static_cast<std::uint16_t>(std::min<std::uint32_t>(g_test.stats_pass, UINT16_MAX));
    stats.crc_fail_cnt = static_cast<std::uint16_t>(std::min<std::uint32_t>(g_test.stats_fail, UINT16_MAX));
    stats.tx_dones = static_cast<std::uint16_t>(std::min<std::uint32_t>(g_test.stats_sent, UINT16_MAX));
    stats.rssi = g_test.last_rssi;
    g_test.stats_pass = g_test.stats_fail = g_test.stats_sent = 0;
    return 0;
}

// ---------------------------------------------------------------------------------
// World side

void nwp_ble_world_fail_next(NwpBleCall call, std::int32_t status) {
    // A later call for the same command replaces a failure not yet taken.
    g_failures[static_cast<std::size_t>(call)] = status;
}

void nwp_ble_world_near(NwpBleCentral& central) {
    // Adding a phone already near does nothing, so it is never counted twice in a slot.
    if (std::find(g_near.begin(), g_near.end(), &central) == g_near.end()) g_near.push_back(&central);
}

std::int8_t nwp_ble_world_signal_of(const NwpBleCentral& central) {
    const NwpBleCentralIdentity identity = central.identity();
    unsigned mix = 0;
    // The identity bytes are folded with multiply-by-31 arithmetic that wraps in unsigned, so the
    // same identity always gives the same signal.
    for (const std::uint8_t byte : identity.identity) mix = mix * 31 + byte;
    // The remainder 0 to 44 is subtracted from -40, giving -40 to -84 dBm; for example a remainder
    // of 10 gives -50 dBm.
    return static_cast<std::int8_t>(kNwpBleNearestDbm - static_cast<int>(mix % kNwpBleSignalSpread));
}

NwpBleTestStatus nwp_ble_test_world_status() {
    follow_boot();
    // Counts are brought up to now before they are copied, so the status reflects the current
    // time.
    catch_up();
    NwpBleTestStatus status;
    switch (g_test.kind) {
        case TestKind::Idle:
            // With no test running, the default status is returned without copying any test
            // fields.
            return status;
        case TestKind::Transmit:
            status.activity = NwpBleTestActivity::Transmitting;
            break;
        case TestKind::Receive:
            status.activity = NwpBleTestActivity::Receiving;
            break;
        case TestKind::PerTransmit:
            status.activity = NwpBleTestActivity::PerTransmitting;
            break;
        case TestKind::PerReceive:
            status.activity = NwpBleTestActivity::PerReceiving;
            break;
    }
    status.channel = g_test.channel;
    status.phy = g_test.phy;
    status.length = g_test.length;
    status.payload_type = g_test.payload_type;
    status.mode = g_test.mode;
    status.hopping = g_test.hopping;
    status.power = g_test.power;
    // These are totals for the whole test, unlike the per-read statistics counts, which reset at
    // each read.
    status.packets_sent = g_test.sent;
    status.packets_received = g_test.received;
    status.packets_damaged = g_test.damaged;
    return status;
}

std::string nwp_ble_test_world_describe() {
    static constexpr const char* kModes[] = {"burst", "continuous", "cw"};
    static constexpr const char* kHops[] = {"no hopping", "fixed hopping", "random hopping"};
    const NwpBleTestStatus s = nwp_ble_test_world_status();
    char line[200];
    // The frequency is 2402 MHz plus 2 MHz per channel, so channel 12 reads 2426 MHz.
    const unsigned mhz = 2402u + 2u * s.channel;
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    switch (s.activity) {
        case NwpBleTestActivity::Idle:
            // Describing also catches the test up, because it reads the status first.
            std::snprintf(line, sizeof line, "ble radio: no test, %zu phones near", g_near.size());
            break;
        case NwpBleTestActivity::Transmitting:
            std::snprintf(
                line, sizeof line,
                "ble radio: test mode transmitting on channel %u (%u MHz), phy %u, payload %u bytes "
                "of type %u, %llu packets sent",
                s.channel, mhz, s.phy, s.length, s.payload_type, count(s.packets_sent));
            break;
        case NwpBleTestActivity::Receiving:
            std::snprintf(line, sizeof line,
                          "ble radio: test mode receiving on channel %u (%u MHz), phy %u, %llu packets heard "
                          "(%llu damaged)",
                          s.channel, mhz, s.phy, count(s.packets_received), count(s.packets_damaged));
            break;
        case NwpBleTestActivity::PerTransmitting:
            std::snprintf(
                line, sizeof line,
                "ble radio: PER transmitting on channel %u (%u MHz), %s, %s, phy rate %u, power %u%s, "
                "%u bytes, %llu packets sent",
                s.channel, mhz, s.mode < 3 ? kModes[s.mode] : "?", s.hopping < 3 ? kHops[s.hopping] : "?",
                s.phy, s.power, s.power == RSI_BLE_PER_MAX_POWER ? " (max)" : " dBm", s.length,
                count(s.packets_sent));
            break;
        case NwpBleTestActivity::PerReceiving:
            std::snprintf(
                line, sizeof line,
                "ble radio: PER receiving on channel %u (%u MHz), %s, phy rate %u, %llu packets heard "
                "(%llu damaged)",
                s.channel, mhz, s.hopping < 3 ? kHops[s.hopping] : "?", s.phy, count(s.packets_received),
                count(s.packets_damaged));
            break;
    }
    // snprintf truncates a description longer than the buffer, so the returned line is at most 199
    // characters plus the newline.
    return std::string(line) + "\n";
}
