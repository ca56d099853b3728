// The world's view of the network processor's radio tests: what the radio is doing (for
// the bench console and tests) and injected failures of the test calls. Host context on
// the simulated CPU.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The calls whose next answer can be made to fail.
enum class NwpRadioTestCall : std::uint8_t {
    SetAntenna,
    TransmitStart,
    TransmitStop,
    StatisticsStart,
    StatisticsStop,
    CalibrationWrite,
    CalibrationRead,
    FrequencyOffset,
    EvmOffset,
    EvmWrite,
    DpdCalibration,
    SetRegion,
    RadioDisable,
    Count,
};

// The next call of that kind answers `status` and changes nothing.
void nwp_radio_test_world_fail_next(NwpRadioTestCall call, std::uint32_t status);
void nwp_radio_test_world_reset();

enum class NwpRadioActivity : std::uint8_t { Idle, Transmitting, Receiving };

// The calibration values the processor keeps in its flash.
struct NwpRadioCalibration {
    std::array<std::int8_t, 3> gain_offset{};
    std::int8_t xo_ctune = 0;
    std::int8_t gain_offset_ch14 = 0;
    std::array<std::uint8_t, 5> evm_offset{};
    std::uint16_t dpd_channels = 0;  // bit n-1: DPD values kept for channel n
};

struct NwpRadioStatus {
    bool test_mode = false;   // booted in transmit-test mode
    std::uint8_t region = 0;  // as set since the boot, 0 when never
    bool wifi_radio_off = false;
    std::uint8_t antenna = 0;
    NwpRadioActivity activity = NwpRadioActivity::Idle;
    // Transmitting
    std::uint16_t power = 0;
    std::uint32_t rate = 0;
    std::uint16_t length = 0;
    std::uint16_t mode = 0;
    std::uint16_t channel = 0;
    std::uint64_t frames_sent = 0;  // test frames on the air since the test started
    // Receiving
    std::uint16_t stats_channel = 0;
    std::uint32_t reports = 0;  // statistics reports since the report started
    // Corrections of the running carrier
    std::int32_t frequency_offset_khz = 0;
    std::int8_t evm_offset = 0;
    std::uint8_t evm_index = 0;
    NwpRadioCalibration calibration;  // as in flash
};

NwpRadioStatus nwp_radio_test_world_status();
// One line per fact, for a person at the bench.
std::string nwp_radio_test_world_describe();
