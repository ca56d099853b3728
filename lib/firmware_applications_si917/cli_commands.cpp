/*
 * Builds the fixed table of shell commands that the system registry reads through
 * QUORLIN_CLI_COMMANDS and its count, in registration order. Each row pairs a command callback
 * with its command word, the stack size of the thread that runs it, and its CliCommandFlag bits.
 * The table is constexpr in an anonymous namespace, so only the pointer and count are visible to
 * other files. When adding a row, keep the array's size argument equal to the number of rows: a
 * larger size leaves trailing value-initialized rows with a null callback and name, and a smaller
 * one does not compile.
 */
#include "cli_commands.h"

#include <array>

#include "ble_ibeacon/ble_ibeacon.h"
#include "ble_per_test/ble_per_test_shell.h"
#include "ble_test/ble_test_shell.h"
#include "ble_usart_echo/ble_usart_echo.h"
#include "cli_commands_common/cli_commands_common.h"
#include "crash/crash_cli.h"
#include "crypto/crypto_command.h"
#include "crypto_test/crypto_test_shell.h"
#include "network/netstat_cli.h"
#include "nvm_test/nvm_test_shell.h"
#include "wifi_calibration/wifi_calibration.h"
#include "wifi_cli_test/wifi_cli_test_command.h"
#include "wifi_rf_test/wifi_rf_test_shell.h"

namespace {

// In registration order (all default flags).
constexpr std::array<QuorlinInternalCommandApplication, 18> kCommands{{
    {ble_ibeacon_command, "ble_ibeacon", 2048, CliCommandFlagDefault},            // 1
    {ble_usart_echo_command, "ble_usart_echo", 2048, CliCommandFlagDefault},      // 2
    {cli_command_free, "free", 2048, CliCommandFlagDefault},                      // 3
    {ble_test_command, "ble_test", 2048, CliCommandFlagDefault},                  // 4
    {crypto_test_command, "crypto_test", 4096, CliCommandFlagDefault},            // 5
    {ble_per_test_command, "ble_per_test", 2048, CliCommandFlagDefault},          // 6
    {netstat_cli_command_entry, "netstat", 2048, CliCommandFlagDefault},          // 7
    {cli_command_top, "top", 2048, CliCommandFlagDefault},                        // 8
    {wifi_rf_test_command, "wifi_rf_test", 2048, CliCommandFlagDefault},          // 9
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},                      // 10
    {wifi_calibration_command, "wifi_calibration", 2048, CliCommandFlagDefault},  // 11
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},                  // 12
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},                      // 13
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},        // 14
    {cli_command_log, "log", 2048, CliCommandFlagDefault},                        // 15
    {nvm_test_command, "nvm_test", 2048, CliCommandFlagDefault},                  // 16
    {crash_cli_command, "crash", 2048, CliCommandFlagDefault},                    // 17
    {wifi_cli_test_command, "wifi_cli_test", 2048, CliCommandFlagDefault},        // 18
}};

}  // namespace

// The table has static storage, so this pointer stays valid for the whole program.
const QuorlinInternalCommandApplication* const QUORLIN_CLI_COMMANDS = kCommands.data();
// Taken from size(), so the count follows the array's size argument rather than the number of rows
// written.
const std::size_t QUORLIN_CLI_COMMANDS_COUNT = kCommands.size();
