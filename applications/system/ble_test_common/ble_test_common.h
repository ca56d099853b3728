// What the BLE test tools share: the boot configuration they give the network processor,
// the identity lines they print (firmware version, device address) and the argument guard of
// the two test shells.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sl_wifi.h"
#include "sl_wifi_identity.h"

struct VornString;
struct CliShell;

// Client mode with BLE beside Wi-Fi, 2.4 GHz, the processor's own MAC address.
sl_wifi_device_configuration_t ble_test_device_configuration(sl_wifi_region_code_t region);

// "AA:BB:CC:DD:EE:FF", most significant byte first, from the stack's least-significant-first bytes.
constexpr std::size_t kBleTestAddressTextSize = 18;
void ble_test_address_text(const std::uint8_t address[6], char out[kBleTestAddressTextSize]);

// "Firmware version is: ..." as the tools print it.
void ble_test_firmware_version_text(const sl_wifi_firmware_version_t& version, char* out, std::size_t size);

// The guard of the test shells' settings: the tool must be idle (`state` == `expected`), the
// argument a number within [min, max]. On any failure prints why, then `usage`, and returns false.
bool ble_test_generic_command_guard(int state, int expected, VornString* args, std::int32_t min,
                                    std::int32_t max, const char* usage, std::int32_t* value);

// Printed by sub-commands of a tool whose start-up failed: there is nothing to act on.
void ble_test_print_not_started(const char* tool);

// A line for the tool's shell, printed as a notification (it redraws the prompt).
void ble_test_shell_print(CliShell* shell, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A radio failure the tool cannot go on from: the line goes to the shell and, since the link may
// not carry it out before the chip stops, to the log under `tag` as well; then the chip stops.
[[noreturn]] void ble_test_fatal(CliShell* shell, const char* tag, const char* format, std::int32_t status);

// A count or status as the format's unsigned long.
inline unsigned long ble_test_ul(std::int64_t value) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(value));
}
