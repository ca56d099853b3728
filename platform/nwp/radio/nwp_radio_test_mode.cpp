// The radio's test side. A transmit test puts frames on the air (bursts and continuous
// modulation; a carrier wave carries no frames); a statistics report counts what the
// world's access points on the channel send, damaged more often the weaker they are.
#include "nwp_radio_test_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "nwp/nwp_boot.h"
#include "nwp/nwp_radio_test_world.h"
#include "nwp/nwp_wifi_world.h"
#include "nwp_air_internal.h"
#include "nwp_driver.h"
#include "nwp_flash.h"

namespace {

// Chosen: a test frame every 10 ms in burst mode, and one every 1 ms standing for the
// back-to-back stream of continuous mode (what a capture shows is a sample of it).
constexpr SimTime kNwpTxBurstInterval = sim_ms(10);
// transmit_step uses this interval for every mode except burst, which gives 1000 frames a second;
// carrier-wave modes never schedule a step, so they send nothing.
constexpr SimTime kNwpTxContinuousInterval = sim_ms(1);
// Chosen: the shortest and longest test frame (Ethernet II without FCS on our air).
constexpr std::uint16_t kNwpTxLengthMin = 24;
// These bounds reject start requests and also clamp the frame in test_frame, so a frame always has
// room for bytes 0 to 23 of header and payload head.
constexpr std::uint16_t kNwpTxLengthMax = 1514;
// A start request passes with a power inside this range, or with exactly
// SL_SI91X_TX_TEST_MAX_POWER, which is accepted on its own.
constexpr std::uint16_t kNwpTxPowerMin = 2;
constexpr std::uint16_t kNwpTxPowerMax = 18;
// Test frames: to a locally administered address nobody owns, with the local
// experimental EtherType, numbered.
constexpr NwpMacAddress kNwpTxDestination = {0x02, 0x52, 0x46, 0x54, 0x53, 0x54};
// test_frame writes the EtherType big-endian into bytes 12 and 13.
constexpr std::uint16_t kNwpTxEtherType = 0x88B5;
// Written into bytes 14 and 15 so a capture can tell test frames apart.
constexpr std::uint8_t kNwpTxMagic[2] = {'R', 'F'};

// Chosen: a report every second; each access point on the channel sends its beacons and
// this many data frames a second; below -70 dBm the share of damaged frames grows to
// 90 % at the sensitivity limit; a quiet channel reads the noise floor.
constexpr SimTime kNwpStatsPeriod = sim_s(1);
// Beacons and data frames add up to 40 frames an access point per report; the first 10 of them
// count as beacons.
constexpr unsigned kNwpBeaconsPerSecond = 10;
constexpr unsigned kNwpDataFramesPerSecond = 30;
// fail_per_mille returns kNwpCleanFailPerMille at this level or stronger and rises linearly toward
// kNwpWorstFailPerMille at kNwpSensitivityDbm.
constexpr int kNwpCleanSignalDbm = -70;
constexpr unsigned kNwpCleanFailPerMille = 20;
constexpr unsigned kNwpWorstFailPerMille = 900;
// Reported as cal_rssi when no access point is heard; cal_rssi holds the magnitude of a dBm value,
// so this reads as -96 dBm.
constexpr std::uint16_t kNwpNoiseFloor = 96;
// Chosen: radio commands answer after one round trip; calibration writes also program
// the flash; a DPD collection takes a measurement sweep.
constexpr SimTime kNwpRadioCommandTime = sim_us(200);
constexpr SimTime kNwpCalibrationWriteTime = sim_ms(20);
constexpr SimTime kNwpDpdTime = sim_ms(100);
// Chosen: the correction a crystal tuning step can still make.
constexpr std::int32_t kNwpFrequencyOffsetMaxKhz = 200;

// Chosen: the calibration record sits in the processor's own sector, after the device key.
constexpr std::uint32_t kNwpCalibrationAddress = kNwpFlashPrivateBase + 0x100;
constexpr std::uint32_t kNwpCalibrationMagic = 0x424C4143;  // "CALB"
// Only this target is served; calibration write, read and EVM write answer any other target with
// SL_STATUS_NOT_SUPPORTED.
constexpr std::uint8_t kNwpCalibrationTargetFlash = 1;

// The rate codes a transmit test accepts; valid_rate rejects any code not in this list.
constexpr std::uint32_t kNwpTxRates[] = {0,   2,   4,   6,   136, 137, 138, 139, 140, 141, 142,
                                         143, 256, 257, 258, 259, 260, 261, 262, 263, 775};

// The whole test state lives in one instance. follow_boot rebuilds it on each new boot, keeping
// only failures and session.
struct NwpRadioTest {
    // follow_boot and session_alive compare this with nwp_boot_generation to detect a reboot.
    unsigned generation = 0;  // the boot this state belongs to
    std::uint8_t antenna = SL_WIFI_ANTENNA_INTERNAL;
    NwpRadioActivity activity = NwpRadioActivity::Idle;
    // A copy of the last accepted start request. It stays after a stop, so the status keeps
    // reporting the last settings.
    sl_si91x_request_tx_test_info_t tx{};
    // Reset at each start and raised only when nwp_air_transmit succeeds.
    std::uint64_t frames_sent = 0;
    // Not reset at start, only by a boot reset. test_frame writes its low 16 bits into bytes 21
    // and 22.
    std::uint32_t sequence = 0;
    // Raised on every start and stop. Each timed step captures the value and returns once it no
    // longer matches.
    std::uint32_t session = 0;          // a timed step of an ended test finds a newer session
    // Zero until a transmission stops after this boot; nwp_radio_test_dpd_calibration refuses
    // while it is zero.
    std::uint16_t last_tx_channel = 0;  // for a DPD collection
    std::uint16_t stats_channel = 0;
    std::uint32_t reports = 0;
    // The handle of the pending timed step. stop_activity cancels it, and every reschedule
    // replaces it.
    EngineEventId step{};
    std::int32_t frequency_offset_khz = 0;
    std::int8_t evm_offset = 0;
    std::uint8_t evm_index = 0;
    // Bit (channel - 1) is set for each channel measured. A DPD calibration write ORs the mask
    // into flash and clears it.
    std::uint16_t dpd_collected = 0;  // channels measured since the last DPD write
    std::uint8_t region = 0;
    // Set by nwp_radio_test_radio_disable. It blocks both kinds of start until the next boot
    // resets the state.
    bool wifi_off = false;
    // One optional status per call. nwp_radio_test_take_failure consumes it once, and it survives
    // a boot reset.
    std::array<std::optional<std::uint32_t>, static_cast<std::size_t>(NwpRadioTestCall::Count)> failures{};
};

NwpRadioTest g_radio;

// ---------------------------------------------------------------------------------
// Calibration record

NwpRadioCalibration calibration_load() {
    // Layout at kNwpCalibrationAddress: a 4-byte magic, then the raw bytes of the record.
    std::uint8_t raw[4 + sizeof(NwpRadioCalibration)] = {};
    NwpRadioCalibration calibration;
    // If the peek fails, the caller gets a default-constructed record.
    if (!nwp_flash_world_peek(kNwpCalibrationAddress, raw, sizeof raw)) return calibration;
    std::uint32_t magic = 0;
    std::memcpy(&magic, raw, sizeof magic);
    // Without the magic, for example on a sector never written, the record stays at its defaults.
    if (magic == kNwpCalibrationMagic) std::memcpy(&calibration, raw + 4, sizeof calibration);
    return calibration;
}

// Rewrites the magic and the whole record every time, so callers must load, modify and store to
// keep fields they do not touch.
void calibration_store(const NwpRadioCalibration& calibration) {
    std::uint8_t raw[4 + sizeof(NwpRadioCalibration)] = {};
    std::memcpy(raw, &kNwpCalibrationMagic, 4);
    std::memcpy(raw + 4, &calibration, sizeof calibration);
    nwp_flash_world_poke(kNwpCalibrationAddress, raw, sizeof raw);
}

// ---------------------------------------------------------------------------------
// Timed steps (host context)

void stop_activity() {
    // The cancel drops the queued step. The session bump also stops a step that runs anyway,
    // because it will no longer match.
    nwp_driver_cancel(g_radio.step);
    g_radio.session++;
    // Only an ending transmission records its channel; this is what a later DPD collection
    // measures.
    if (g_radio.activity == NwpRadioActivity::Transmitting) g_radio.last_tx_channel = g_radio.tx.channel;
    g_radio.activity = NwpRadioActivity::Idle;
}

// A reboot or shutdown of the processor ends every test and forgets its settings.
void follow_boot() {
    EngineHostScope host;
    // Resets only when the boot generation changed or the processor is down; otherwise the current
    // test state stays.
    if (g_radio.generation == nwp_boot_generation() && nwp_boot_is_up()) return;
    stop_activity();
    // Failures and session are carried over the reset. If session went back to zero, a stale step
    // holding, say, session 1 would match the next start's session 1 and run again.
    const auto failures = g_radio.failures;
    const std::uint32_t session = g_radio.session;
    g_radio = NwpRadioTest{};
    g_radio.failures = failures;
    g_radio.session = session;
    g_radio.generation = nwp_boot_generation();
}

// A timed step keeps going only while its session is current and the processor is up on the same
// boot.
bool session_alive(std::uint32_t session) {
    return session == g_radio.session && nwp_boot_is_up() && g_radio.generation == nwp_boot_generation();
}

std::vector<std::uint8_t> test_frame() {
    // Start already rejects lengths outside the bounds, so the clamp only guards whatever else is
    // left in g_radio.tx.
    const std::uint16_t length = std::clamp(g_radio.tx.length, kNwpTxLengthMin, kNwpTxLengthMax);
    std::vector<std::uint8_t> frame(length, 0);
    const NwpMacAddress source = nwp_wifi_world_mac();
    std::copy(kNwpTxDestination.begin(), kNwpTxDestination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = kNwpTxEtherType >> 8;
    frame[13] = kNwpTxEtherType & 0xFF;
    // Payload: "RF", channel, mode, power, rate and sequence (big-endian), then a
    // counting pattern up to the length.
    frame[14] = kNwpTxMagic[0];
    frame[15] = kNwpTxMagic[1];
    // Channel, mode and power are truncated to one byte each; rate and sequence get two bytes,
    // high byte first.
    frame[16] = static_cast<std::uint8_t>(g_radio.tx.channel);
    frame[17] = static_cast<std::uint8_t>(g_radio.tx.mode);
    frame[18] = static_cast<std::uint8_t>(g_radio.tx.power);
    frame[19] = static_cast<std::uint8_t>(g_radio.tx.rate >> 8);
    frame[20] = static_cast<std::uint8_t>(g_radio.tx.rate);
    frame[21] = static_cast<std::uint8_t>(g_radio.sequence >> 8);
    frame[22] = static_cast<std::uint8_t>(g_radio.sequence);
    // The pattern starts at byte 24, byte i holds i mod 256, and byte 23 stays zero. For length
    // 60, bytes 24 to 59 hold the values 24 to 59.
    for (std::size_t i = 24; i < frame.size(); i++) frame[i] = static_cast<std::uint8_t>(i);
    return frame;
}

// It reschedules itself even when the transmit fails; only a successful transmit raises
// frames_sent and sequence.
void transmit_step(std::uint32_t session) {
    if (!session_alive(session)) return;
    const std::vector<std::uint8_t> frame = test_frame();
    if (nwp_air_transmit(frame.data(), static_cast<std::uint16_t>(frame.size())) == SL_STATUS_OK) {
        g_radio.frames_sent++;
        g_radio.sequence++;
    }
    const SimTime interval =
        g_radio.tx.mode == SL_SI91X_TX_TEST_MODE_BURST ? kNwpTxBurstInterval : kNwpTxContinuousInterval;
    // The lambda captures the session, not the state, so a stop or reboot between steps makes the
    // next call return at once.
    g_radio.step = nwp_driver_schedule_after(interval, [session] { transmit_step(session); });
}

// Linear above the sensitivity limit. Halfway between kNwpCleanSignalDbm and kNwpSensitivityDbm it
// gives 20 + 880 / 2 = 460 per mille.
unsigned fail_per_mille(int rssi_dbm) {
    if (rssi_dbm >= kNwpCleanSignalDbm) return kNwpCleanFailPerMille;
    const int span = kNwpCleanSignalDbm - kNwpSensitivityDbm;
    // Capping at span means anything at or below the sensitivity limit gets the worst rate;
    // statistics_step skips weaker access points anyway.
    const int below = std::min(kNwpCleanSignalDbm - rssi_dbm, span);
    return kNwpCleanFailPerMille + static_cast<unsigned>(below) *
                                       (kNwpWorstFailPerMille - kNwpCleanFailPerMille) /
                                       static_cast<unsigned>(span);
}

// Each report counts one second of traffic, drawn fresh from engine_random, from every access
// point that is up on stats_channel and at or above the sensitivity limit.
void statistics_step(std::uint32_t session) {
    if (!session_alive(session)) return;
    sl_wifi_async_stats_response_t report{};
    // The sentinel stays at -1000 when no access point qualifies, and the report then reads the
    // noise floor.
    int strongest = -1000;
    for (const NwpAccessPoint& ap : nwp_wifi_world_access_points()) {
        if (!ap.up || ap.channel != g_radio.stats_channel || ap.rssi_dbm < kNwpSensitivityDbm) continue;
        strongest = std::max(strongest, ap.rssi_dbm);
        const unsigned frames = kNwpBeaconsPerSecond + kNwpDataFramesPerSecond;
        const unsigned fail = fail_per_mille(ap.rssi_dbm);
        for (unsigned i = 0; i < frames; i++) {
            // Each frame is damaged with probability fail / 1000, so the pass and fail counts vary
            // from report to report.
            if (engine_random().below(1000) < fail) {
                report.crc_fail++;
            } else {
                report.crc_pass++;
                // A beacon counts as a broadcast only when it passes; a damaged beacon adds to
                // crc_fail alone.
                report.bss_broadcast_pkts += i < kNwpBeaconsPerSecond ? 1 : 0;
            }
        }
    }
    // Reports the magnitude of the strongest signal, so -40 dBm gives 40.
    report.cal_rssi = strongest > -1000 ? static_cast<std::uint16_t>(-strongest) : kNwpNoiseFloor;
    // Each heard frame takes 2 per mille off idle time. For example, 40 frames give 1000 - 80 =
    // 920, and 500 or more frames give 0.
    report.cca_idle =
        static_cast<std::uint16_t>(1000 - std::min<unsigned>(1000, (report.crc_pass + report.crc_fail) * 2));
    g_radio.reports++;
    nwp_driver_post_event(SL_WIFI_STATS_ASYNC_EVENT, report);
    // The next report comes one period later, under the same session check.
    g_radio.step = nwp_driver_schedule_after(kNwpStatsPeriod, [session] { statistics_step(session); });
}

bool valid_rate(std::uint32_t rate) {
    return std::find(std::begin(kNwpTxRates), std::end(kNwpTxRates), rate) != std::end(kNwpTxRates);
}

// Depends only on the boot's oper_mode, not on any state in g_radio.
bool test_mode() {
    return nwp_boot_oper_mode() == SL_SI91X_OPER_MODE_TRANSMIT_TEST;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Calls (firmware threads)

sl_status_t nwp_radio_test_set_antenna(sl_wifi_antenna_t antenna) {
    // No test-mode or activity check, so the antenna can be set in any boot.
    follow_boot();
    if (antenna != SL_WIFI_ANTENNA_INTERNAL && antenna != SL_WIFI_ANTENNA_EXTERNAL)
        return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    g_radio.antenna = antenna;
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_transmit_start(const sl_si91x_request_tx_test_info_t& info) {
    follow_boot();
    // State errors are checked before parameter errors, so a bad request in the wrong mode gets
    // the state status.
    if (!test_mode() || g_radio.wifi_off) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    // A second start while transmitting gets its own status; a running statistics report gets the
    // generic invalid-state status.
    if (g_radio.activity == NwpRadioActivity::Transmitting) return SL_STATUS_SI91X_TRANSMIT_TEST_RUNNING;
    if (g_radio.activity != NwpRadioActivity::Idle) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    const bool power_ok = info.power == SL_SI91X_TX_TEST_MAX_POWER ||
                          (info.power >= kNwpTxPowerMin && info.power <= kNwpTxPowerMax);
    // Any single failed check rejects the whole request with SL_STATUS_INVALID_PARAMETER and
    // changes nothing.
    if (!info.enable || !power_ok || !valid_rate(info.rate) || info.length < kNwpTxLengthMin ||
        info.length > kNwpTxLengthMax || info.mode > SL_SI91X_TX_TEST_MODE_CW_HIGH || info.channel < 1 ||
        info.channel > kNwpChannelMax)
        return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    g_radio.tx = info;
    g_radio.activity = NwpRadioActivity::Transmitting;
    g_radio.frames_sent = 0;
    // The new session makes any step left over from an earlier test return without acting.
    g_radio.session++;
    // A carrier wave is no frames at all.
    if (info.mode <= SL_SI91X_TX_TEST_MODE_CONTINUOUS) {
        const std::uint32_t session = g_radio.session;
        g_radio.step = nwp_driver_schedule_after(0, [session] { transmit_step(session); });
    }
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_transmit_stop() {
    follow_boot();
    if (!test_mode()) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    // A running statistics report is left alone, and OK comes back even when nothing was
    // transmitting.
    if (g_radio.activity == NwpRadioActivity::Transmitting) stop_activity();
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_statistics_start(std::uint16_t channel) {
    follow_boot();
    // A transmit test blocks statistics with the state status, while a second statistics start
    // gets SL_STATUS_BUSY.
    if (!test_mode() || g_radio.wifi_off || g_radio.activity == NwpRadioActivity::Transmitting)
        return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    if (g_radio.activity == NwpRadioActivity::Receiving) return SL_STATUS_BUSY;
    if (channel < 1 || channel > kNwpChannelMax) return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    g_radio.activity = NwpRadioActivity::Receiving;
    g_radio.stats_channel = channel;
    g_radio.reports = 0;
    g_radio.session++;
    const std::uint32_t session = g_radio.session;
    g_radio.step = nwp_driver_schedule_after(kNwpStatsPeriod, [session] { statistics_step(session); });
    // In progress, because reports arrive later as events; the first one comes one period after
    // the start.
    return SL_STATUS_IN_PROGRESS;
}

// Works without a test-mode check and returns OK even when nothing was receiving.
sl_status_t nwp_radio_test_statistics_stop() {
    follow_boot();
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    if (g_radio.activity == NwpRadioActivity::Receiving) stop_activity();
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_calibration_write(const sl_si91x_calibration_write_t& data) {
    follow_boot();
    if (!test_mode()) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    if (data.target != kNwpCalibrationTargetFlash) return SL_STATUS_NOT_SUPPORTED;
    // A DPD write needs at least one collection since the last DPD write.
    if ((data.flags & SL_SI91X_BURN_DPD) && g_radio.dpd_collected == 0)
        return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    nwp_flash_spend(kNwpCalibrationWriteTime);
    EngineHostScope host;
    // Load, modify, store: only the fields whose flag bit is set change; the rest keep their flash
    // values.
    NwpRadioCalibration calibration = calibration_load();
    if (data.flags & SL_SI91X_BURN_GAIN_OFFSET)
        std::copy(std::begin(data.gain_offset), std::end(data.gain_offset), calibration.gain_offset.begin());
    if (data.flags & SL_SI91X_BURN_XO_CTUNE) calibration.xo_ctune = data.xo_ctune;
    if (data.flags & SL_SI91X_BURN_GAIN_OFFSET_CH14) calibration.gain_offset_ch14 = data.gain_offset_ch14;
    if (data.flags & SL_SI91X_BURN_DPD) {
        // ORed in, so channels from earlier DPD writes stay marked; the collection mask is then
        // emptied.
        calibration.dpd_channels =
            static_cast<std::uint16_t>(calibration.dpd_channels | g_radio.dpd_collected);
        g_radio.dpd_collected = 0;
    }
    calibration_store(calibration);
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_calibration_read(std::uint8_t target, sl_si91x_calibration_read_t& out) {
    follow_boot();
    if (!test_mode()) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    if (target != kNwpCalibrationTargetFlash) return SL_STATUS_NOT_SUPPORTED;
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    const NwpRadioCalibration calibration = calibration_load();
    out.target = target;
    // Only the flash record is read, so the result does not depend on a running test.
    std::copy(calibration.gain_offset.begin(), calibration.gain_offset.end(), out.gain_offset);
    out.xo_ctune = calibration.xo_ctune;
    out.gain_offset_ch14 = calibration.gain_offset_ch14;
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_frequency_offset(std::int32_t khz) {
    follow_boot();
    // Accepted only while a transmit test is running. The value stays after the stop until the
    // next boot resets it.
    if (!test_mode() || g_radio.activity != NwpRadioActivity::Transmitting)
        return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    if (khz < -kNwpFrequencyOffsetMaxKhz || khz > kNwpFrequencyOffsetMaxKhz)
        return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    g_radio.frequency_offset_khz = khz;
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_evm_offset(const sl_si91x_evm_offset_t& offset) {
    follow_boot();
    if (!test_mode()) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    // Only the index is range-checked; the offset value is stored as given.
    if (offset.evm_index >= SL_SI91X_EVM_OFFSET_COUNT) return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    g_radio.evm_offset = offset.evm_offset_val;
    g_radio.evm_index = offset.evm_index;
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_evm_write(const sl_si91x_evm_write_t& data) {
    follow_boot();
    if (!test_mode()) return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    if (data.target != kNwpCalibrationTargetFlash) return SL_STATUS_NOT_SUPPORTED;
    nwp_flash_spend(kNwpCalibrationWriteTime);
    EngineHostScope host;
    NwpRadioCalibration calibration = calibration_load();
    const std::uint8_t values[SL_SI91X_EVM_OFFSET_COUNT] = {
        data.evm_offset_11B, data.evm_offset_11G_6M_24M_11N_MCS0_MCS2,
        data.evm_offset_11G_36M_54M_11N_MCS3_MCS7, data.evm_offset_11N_MCS0, data.evm_offset_11N_MCS7};
    // Flag bit i selects values[i]. For example, flags 0b00101 write entries 0 and 2 and leave 1,
    // 3 and 4 unchanged.
    for (std::size_t i = 0; i < SL_SI91X_EVM_OFFSET_COUNT; i++)
        if (data.flags & (1u << i)) calibration.evm_offset[i] = values[i];
    calibration_store(calibration);
    return SL_STATUS_OK;
}

// The power index is accepted but not used.
sl_status_t nwp_radio_test_dpd_calibration(std::int8_t) {
    follow_boot();
    // The measurement needs the transmitter quiet, after a transmission on the channel.
    if (!test_mode() || g_radio.activity != NwpRadioActivity::Idle || g_radio.last_tx_channel == 0)
        return SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE;
    nwp_flash_spend(kNwpDpdTime);
    // For example, a last transmission on channel 3 sets bit 2 (0x0004). Measuring the same
    // channel again changes nothing.
    g_radio.dpd_collected =
        static_cast<std::uint16_t>(g_radio.dpd_collected | (1u << (g_radio.last_tx_channel - 1)));
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_set_region(sl_wifi_band_mode_t band, sl_wifi_region_code_t region) {
    follow_boot();
    // Only the 2.4 GHz band with the US or world-domain region passes, and the call works in any
    // mode.
    if (band != SL_WIFI_BAND_MODE_2_4GHZ ||
        (region != SL_WIFI_REGION_US && region != SL_WIFI_REGION_WORLD_DOMAIN))
        return SL_STATUS_INVALID_PARAMETER;
    nwp_flash_spend(kNwpRadioCommandTime);
    g_radio.region = region;
    return SL_STATUS_OK;
}

sl_status_t nwp_radio_test_radio_disable() {
    follow_boot();
    nwp_flash_spend(kNwpRadioCommandTime);
    EngineHostScope host;
    // Stops whichever test runs. wifi_off then blocks new starts until a reboot rebuilds the
    // state.
    if (g_radio.activity != NwpRadioActivity::Idle) stop_activity();
    g_radio.wifi_off = true;
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------
// World side

void nwp_radio_test_world_fail_next(NwpRadioTestCall call, std::uint32_t status) {
    // Writes straight into the slot without follow_boot, so it works whether or not the processor
    // is up.
    g_radio.failures[static_cast<std::size_t>(call)] = status;
}

// Unlike a boot reset, this also clears injected failures and restarts session at zero.
void nwp_radio_test_world_reset() {
    stop_activity();
    g_radio = NwpRadioTest{};
}

// Taken by the SDK layer: the injected answer of the call, if any.
std::optional<std::uint32_t> nwp_radio_test_take_failure(NwpRadioTestCall call) {
    EngineHostScope host;
    // Reading and then resetting the slot makes an injected answer apply to exactly one call.
    auto& slot = g_radio.failures[static_cast<std::size_t>(call)];
    const std::optional<std::uint32_t> failure = slot;
    slot.reset();
    return failure;
}

NwpRadioStatus nwp_radio_test_world_status() {
    NwpRadioStatus status;
    // The state counts only when it belongs to the running boot; otherwise the live fields keep
    // their defaults.
    const bool current = nwp_boot_is_up() && g_radio.generation == nwp_boot_generation();
    status.test_mode = nwp_boot_is_up() && test_mode();
    // Read from flash in any case, so the record shows even while the processor is off.
    status.calibration = calibration_load();
    if (!current) return status;
    status.antenna = g_radio.antenna;
    status.region = g_radio.region;
    status.wifi_radio_off = g_radio.wifi_off;
    status.activity = g_radio.activity;
    status.power = g_radio.tx.power;
    status.rate = g_radio.tx.rate;
    status.length = g_radio.tx.length;
    status.mode = g_radio.tx.mode;
    status.channel = g_radio.tx.channel;
    status.frames_sent = g_radio.frames_sent;
    status.stats_channel = g_radio.stats_channel;
    status.reports = g_radio.reports;
    status.frequency_offset_khz = g_radio.frequency_offset_khz;
    status.evm_offset = g_radio.evm_offset;
    status.evm_index = g_radio.evm_index;
    return status;
}

std::string nwp_radio_test_world_describe() {
    // Indexed by the mode value; describe prints "?" for anything past the last entry.
    static constexpr const char* kModes[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
    const NwpRadioStatus s = nwp_radio_test_world_status();
    char line[160];
    std::string out;
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
        out += '\n';
    };
    if (!nwp_boot_is_up()) {
        add("radio: processor off");
    } else if (s.wifi_radio_off) {
        add("radio: Wi-Fi radio switched off%s", s.region == SL_WIFI_REGION_US ? ", region US" : "");
    } else if (!s.test_mode) {
        add("radio: station mode (oper_mode %u), no test", nwp_boot_oper_mode());
    } else {
        add("radio: transmit-test mode, %s antenna",
            s.antenna == SL_WIFI_ANTENNA_INTERNAL ? "internal" : "external");
        switch (s.activity) {
            case NwpRadioActivity::Idle:
                add("  idle");
                break;
            case NwpRadioActivity::Transmitting:
                // The frequency is 2407 + 5 * channel MHz, so channel 6 gives 2437 MHz.
                add("  transmitting: channel %u (%u MHz), %s, power %u%s, rate %lu, length %u, %llu frames "
                    "sent",
                    s.channel, 2407u + 5u * s.channel, s.mode < 5 ? kModes[s.mode] : "?", s.power,
                    s.power == SL_SI91X_TX_TEST_MAX_POWER ? " (max)" : " dBm",
                    static_cast<unsigned long>(s.rate), s.length,
                    static_cast<unsigned long long>(s.frames_sent));
                break;
            case NwpRadioActivity::Receiving:
                add("  receiving statistics on channel %u, %lu reports", s.stats_channel,
                    static_cast<unsigned long>(s.reports));
                break;
        }
        add("  frequency offset %ld kHz, EVM offset %d (index %u)", static_cast<long>(s.frequency_offset_khz),
            s.evm_offset, s.evm_index);
    }
    const NwpRadioCalibration& c = s.calibration;
    // Printed in every processor state, since it comes from flash and not from the boot's state.
    add("calibration in flash: gain offsets %d %d %d, ch14 %d, xo_ctune %d, EVM offsets %u %u %u %u %u, DPD "
        "channels "
        "0x%04X",
        c.gain_offset[0], c.gain_offset[1], c.gain_offset[2], c.gain_offset_ch14, c.xo_ctune, c.evm_offset[0],
        c.evm_offset[1], c.evm_offset[2], c.evm_offset[3], c.evm_offset[4], c.dpd_channels);
    return out;
}
