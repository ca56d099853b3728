// The world's side of the BLE controller's radio tests and of its faults: which phones are
// near the board (their traffic is what a receive test hears), what the radio is doing (for
// the bench console and tests), and injected failures of the SDK's BLE calls. Host context
// on the simulated CPU.
#pragma once

#include <cstdint>
#include <string>

#include "nwp/nwp_ble_world.h"

// The BLE calls whose next answer can be made to fail.
enum class NwpBleCall : std::uint8_t {
    SetLocalName,
    GetLocalName,
    SetAdvertiseData,
    SetScanResponseData,
    StartAdvertising,
    AddService,
    AddAttribute,
    GetRssi,
    GetDeviceState,
    MtuExchange,
    ConnParamsUpdate,
    SetDataLength,
    SetPhy,
    NotifyValue,
    WriteResponse,
    NotifyBufferInfo,
    TxTestMode,
    RxTestMode,
    EndTestMode,
    PerTransmit,
    PerReceive,
    PerStats,
    Count,
};

// The next call of that kind answers `status` and changes nothing.
void nwp_ble_world_fail_next(NwpBleCall call, std::int32_t status);

// A phone near the board: it scans on the advertising channels and keeps links of its own
// (a watch, earbuds) on the data channels, which receive tests hear. Phones leave with
// nwp_ble_world_forget_central.
void nwp_ble_world_near(NwpBleCentral& central);
// What the board hears of that phone, dBm (chosen per phone from its identity).
std::int8_t nwp_ble_world_signal_of(const NwpBleCentral& central);

enum class NwpBleTestActivity : std::uint8_t { Idle, Transmitting, Receiving, PerTransmitting, PerReceiving };

struct NwpBleTestStatus {
    NwpBleTestActivity activity = NwpBleTestActivity::Idle;
    std::uint8_t channel = 0;  // 2402 + 2n MHz
    std::uint8_t phy = 0;      // as the call gave it
    std::uint16_t length = 0;
    std::uint8_t payload_type = 0;
    std::uint8_t mode = 0;  // PER transmit mode
    std::uint8_t hopping = 0;
    std::uint8_t power = 0;
    std::uint64_t packets_sent = 0;      // since the test started
    std::uint64_t packets_received = 0;  // intact, since the test started
    std::uint64_t packets_damaged = 0;
};

NwpBleTestStatus nwp_ble_test_world_status();
// One line per fact, for a person at the bench.
std::string nwp_ble_test_world_describe();
