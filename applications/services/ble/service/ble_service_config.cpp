/*
 * Builds the four GATT service descriptors and their characteristic tables at compile time and
 * collects them in service_config. The constexpr UUID helpers keep every descriptor a constant.
 * ble_open_channel allocates one service object for each entry of service_config, in array order.
 * The receive callback then routes a service frame through header.service_index into those same
 * objects, so an entry's position in the array is the index its frames use.
 */
#include "ble_service_config.h"

#include "core/log.h"

namespace {

// Value-initialising the union leaves bytes 2 to 15 zero, so only the two-byte member carries
// data.
constexpr Char_UUID_t uuid16(std::uint16_t value) {
    Char_UUID_t uuid{};
    uuid.Char_UUID_16 = value;
    return uuid;
}

// Written order, e.g. 6E400001-B5A3-F393-E0A9-E50E24DCCA9E.
constexpr Char_UUID_t uuid128(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                              std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7,
                              std::uint8_t b8, std::uint8_t b9, std::uint8_t b10, std::uint8_t b11,
                              std::uint8_t b12, std::uint8_t b13, std::uint8_t b14, std::uint8_t b15) {
    Char_UUID_t uuid{};
    const std::uint8_t bytes[16] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    for (int i = 0; i < 16; i++) uuid.Char_UUID_128[i] = bytes[i];
    return uuid;
}

// Only byte 3 changes from one call to the next: 0x02 gives 6E400002-B5A3-F393-E0A9-E50E24DCCA9E,
// so the service and its three characteristics differ in that byte alone.
constexpr Char_UUID_t nordic_uart(std::uint8_t last_of_first_word) {
    return uuid128(0x6E, 0x40, 0x00, last_of_first_word, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24,
                   0xDC, 0xCA, 0x9E);
}

// Puts a 16-bit short UUID into bytes 2 and 3 of the Bluetooth base UUID, high byte first: 0xFFE0
// gives 0000FFE0-0000-1000-8000-00805F9B34FB.
constexpr Char_UUID_t base_uuid(std::uint16_t short_uuid) {
    return uuid128(0x00, 0x00, static_cast<std::uint8_t>(short_uuid >> 8),
                   static_cast<std::uint8_t>(short_uuid), 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80,
                   0x5F, 0x9B, 0x34, 0xFB);
}

// These hooks report success and do nothing else. Battery is the only descriptor with a run hook
// and the only one with the local init method.
bool ble_service_battery_init(BleServiceObject*) {
    return true;
}
bool ble_service_battery_run(BleServiceObject*) {
    return true;
}
bool ble_service_device_info_init_917(BleServiceObject*) {
    VORN_LOG_W("BleDevInfo", "device_info_init_917");
    return true;
}
bool ble_service_uart_init(BleServiceObject*) {
    return true;
}

// The fields are, in order: intercom index, UUID, UUID size, properties, initial data size,
// security permissions and name. An initial size of 0 leaves a characteristic without storage
// until the host's first value, so each of these can take up to kBleAttributeValueMax bytes.
constexpr BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, uuid16(0x2A25), 2, BleCharPropertyRead, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, BleCharPropertyRead, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, BleCharPropertyRead, 0, 0, "Software Revision"},
};

constexpr BleCharacteristicDescriptor kBatteryChars[] = {
    {0, uuid16(0x2A19), 2, BleCharPropertyRead | BleCharPropertyNotify, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, BleCharPropertyRead | BleCharPropertyNotify, 3, 0, "Battery Status"},
};

constexpr BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, nordic_uart(0x02), 16, BleCharPropertyWrite, 237, 0, "Uart Rx"},
    {1, nordic_uart(0x03), 16, BleCharPropertyRead | BleCharPropertyIndicate, 237, 0, "Uart Tx"},
    {2, nordic_uart(0x04), 16, BleCharPropertyRead | BleCharPropertyWrite, 4, 0, "Uart Cnt"},
};

constexpr BleCharacteristicDescriptor kHm10Chars[] = {
    {0, base_uuid(0xFFE2), 16, BleCharPropertyRead | BleCharPropertyWrite, 237, 0, "HM10 Rx"},
    {1, base_uuid(0xFFE1), 16, BleCharPropertyRead | BleCharPropertyNotify, 237, 0, "HM10 Tx"},
};

// Each char_count must equal the length of its descriptor array: 3, 2, 3 and 2 here.
constexpr BleServiceDescriptor ble_service_config_device_info = {
    uuid16(0x180A),
    2,
    BleServiceIndexDeviceInfo,
    3,
    BleServiceInitMethodRemote,
    kDeviceInfoChars,
    "Device Information",
    ble_service_device_info_init_917,
    nullptr,
};

constexpr BleServiceDescriptor ble_service_config_battery = {
    uuid16(0x180F),
    2,
    BleServiceIndexBattery,
    2,
    BleServiceInitMethodLocal,
    kBatteryChars,
    "Battery Service",
    ble_service_battery_init,
    ble_service_battery_run,
};

constexpr BleServiceDescriptor ble_service_config_nordic_uart = {
    nordic_uart(0x01),
    16,
    BleServiceIndexNordicUart,
    3,
    BleServiceInitMethodRemote,
    kNordicUartChars,
    "Nordic UART",
    ble_service_uart_init,
    nullptr,
};

constexpr BleServiceDescriptor ble_service_config_hm10_uart = {
    base_uuid(0xFFE0), 16,          BleServiceIndexHm10Uart, 2,       BleServiceInitMethodRemote,
    kHm10Chars,        "HM10 UART", ble_service_uart_init,   nullptr,
};

}  // namespace

const BleServiceDescriptor* const service_config[BleServiceIndexCount] = {
    &ble_service_config_device_info,
    &ble_service_config_battery,
    &ble_service_config_nordic_uart,
    &ble_service_config_hm10_uart,
};
