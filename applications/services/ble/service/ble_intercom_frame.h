// The Ble channel's frames: a 14-byte header then command data. System frames (source 1)
// drive the service; service frames (source 2) carry characteristic values (see
// ble_service_base.h). Little-endian, byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>

enum BleIntercomFrameSource : std::uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
};

enum BleIntercomFrameType : std::uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
};

enum BleSystemCommand : std::uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandSetDeviceName = 8,
    BleCommandCount = 9,
};

enum BleServiceStatus : std::uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
};

enum BleServiceIndex : std::uint8_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexCount = 4,
};

enum BleServiceCommandEnum : std::uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
    BleServiceCommandCount = 5,
};

struct __attribute__((packed)) BleIntercomFrameHeader {
    std::uint8_t result;   // 1 = success in responses and notifications
    std::uint8_t command;  // BleSystemCommand or BleServiceCommandEnum, by source
    std::uint16_t service_index;
    std::uint32_t num;
    std::uint8_t source;      // BleIntercomFrameSource
    std::uint8_t frame_type;  // BleIntercomFrameType
    std::uint32_t data_size;
};
static_assert(sizeof(BleIntercomFrameHeader) == 14);

constexpr std::size_t kBleIntercomFrameDataSize = 1005;
// The longest frame the host may send, header included.
constexpr std::size_t kBleIntercomFrameMax = 1004;

struct __attribute__((packed)) BleIntercomFrameGeneric {
    BleIntercomFrameHeader header;
    std::uint8_t data[kBleIntercomFrameDataSize];
};
static_assert(sizeof(BleIntercomFrameGeneric) == 1019);

// Remote device address as text: "AA:BB:CC:DD:EE:FF" and a zero byte; all zero when none.
constexpr std::size_t kBleAddressTextSize = 18;

struct __attribute__((packed)) BleState {
    std::uint8_t status;  // BleServiceStatus
    char remote_device_address[kBleAddressTextSize];
};
static_assert(sizeof(BleState) == 19);

// Why a frame from the host is not valid, or null when it is. Checks what can be checked
// without the service's state: size, source, type, command range, service index.
const char* ble_intercom_frame_check(const std::uint8_t* data, std::size_t size);
