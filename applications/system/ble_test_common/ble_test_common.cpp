/*
 * Shared helpers for the BLE test shells. They build the boot configuration passed to sl_wifi_init
 * and make text forms of the device address and firmware version. They also provide the argument
 * check used by the setting commands, plus message printers for the nested shell, one of which
 * crashes the device.
 */
#include "ble_test_common.h"

#include <cstdarg>
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "core/check.h"
#include "core/log.h"

namespace {

constexpr std::uint8_t kBleTestBootOption = 0x31;
// Chosen: client mode, with the BLE controller beside the station (coexistence mode 13).
constexpr std::uint32_t kBleTestOperModeClient = 0;
constexpr std::uint32_t kBleTestCoexWifiBle = 13;
constexpr std::uint32_t kBleTestFeatureBitMap = 0x1;
constexpr std::uint32_t kBleTestTcpIpFeatureBitMap = 0x2;
constexpr std::uint32_t kBleTestCustomFeatureBitMap = 0x80000000;
constexpr std::uint32_t kBleTestExtCustomFeatureBitMap = 0x80000000;
constexpr std::uint32_t kBleTestBtFeatureBitMap = 0x1;
constexpr std::uint32_t kBleTestBleFeatureBitMap = 0x3;

}  // namespace

// Returns the configuration by value, zero-initialised first so every field not set below is zero;
// only the region comes from the caller.
sl_wifi_device_configuration_t ble_test_device_configuration(sl_wifi_region_code_t region) {
    sl_wifi_device_configuration_t out{};
    out.boot_option = kBleTestBootOption;
    out.mac_address = nullptr;
    out.band = SL_WIFI_BAND_MODE_2_4GHZ;
    out.region_code = region;
    out.boot_config.oper_mode = kBleTestOperModeClient;
    out.boot_config.coex_mode = kBleTestCoexWifiBle;
    out.boot_config.feature_bit_map = kBleTestFeatureBitMap;
    out.boot_config.tcp_ip_feature_bit_map = kBleTestTcpIpFeatureBitMap;
    out.boot_config.custom_feature_bit_map = kBleTestCustomFeatureBitMap;
    out.boot_config.ext_custom_feature_bit_map = kBleTestExtCustomFeatureBitMap;
    out.boot_config.bt_feature_bit_map = kBleTestBtFeatureBitMap;
    out.boot_config.ble_feature_bit_map = kBleTestBleFeatureBitMap;
    return out;
}

// Prints the bytes last to first, so bytes 01 02 03 04 05 06 read as "06:05:04:03:02:01"; snprintf
// cuts the text to kBleTestAddressTextSize, terminator included.
void ble_test_address_text(const std::uint8_t address[6], char out[kBleTestAddressTextSize]) {
    std::snprintf(out, kBleTestAddressTextSize, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
}

// chip_id and rom_id are printed in hex back to back, and the remaining fields in decimal
// separated by dots.
void ble_test_firmware_version_text(const sl_wifi_firmware_version_t& version, char* out, std::size_t size) {
    std::snprintf(out, size, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version.chip_id, version.rom_id,
                  version.major, version.minor, version.security_version, version.patch_num,
                  version.customer_id, version.build_num);
}

// Checks in order: the state, then that args starts with a number, then that the number lies in
// min..max inclusive. Only the first failure is reported, followed by the usage text. *value is
// written only on success, so callers otherwise keep their own value.
bool ble_test_generic_command_guard(int state, int expected, VornString* args, std::int32_t min,
                                    std::int32_t max, const char* usage, std::int32_t* value) {
    bool ok = true;
    std::int32_t number = 0;
    if (state != expected) {
        printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", state, expected);
        ok = false;
    } else if (!args_read_int_and_trim(args, &number)) {
        printf("\x1b[31mexpected numeric argument\r\n\x1b[0m");
        ok = false;
    } else if (number < min || number > max) {
        printf("\x1b[31margument out of bounds; expected >= %d, <= %d\r\n\x1b[0m", static_cast<int>(min),
               static_cast<int>(max));
        ok = false;
    }
    if (!ok) {
        printf("%s\r\n", usage);
        return false;
    }
    *value = number;
    return true;
}

void ble_test_print_not_started(const char* tool) {
    printf("\x1b[31mThe radio did not start: leave with exit and run %s again\r\n\x1b[0m", tool);
}

// Formats into a 320-byte buffer, so longer messages are truncated before they reach the shell.
void ble_test_shell_print(CliShell* shell, const char* format, ...) {
    char text[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cli_shell_notification_print(shell, text);
}

// Never returns: the message goes to the shell and to the error log, then the device crashes.
// format comes from the caller, hence the warning suppression, and receives one argument: the
// status passed through ble_test_ul, as with the %lX messages in the shells.
void ble_test_fatal(CliShell* shell, const char* tag, const char* format, std::int32_t status) {
    char text[320];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, ble_test_ul(status));
#pragma GCC diagnostic pop
    cli_shell_notification_print(shell, text);
    VORN_LOG_E(tag, "%s", text);
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
