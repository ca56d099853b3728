/*
 * Builds the system command registry at start-up and supplies the session greeting plus two small
 * commands. cli_on_system_start adds device_info first, then each row of the shared command table
 * in table order, and only then publishes the registry as a record that sessions open by name.
 * cli_main_motd prints the banner, the manual address and, when available, the firmware version
 * line.
 */
#include "cli_commands_common.h"

#include <cstdio>

#include "cli/cli_registry.h"
#include "cli_commands.h"
#include "cli_si917/cli_si917.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/vorn_string.h"
#include "version/version.h"

namespace {

constexpr const char* kCliRecordName = "cli";
constexpr std::size_t kCliDeviceInfoStackSize = 4096;
constexpr const char* kCliManualLink = "https://docs.zorv.example/zoz/cli";

}  // namespace

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    // device_info is the one command registered here as parallel-safe, with a stack size of 4096.
    cli_registry_add_command_ex(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info,
                                nullptr, kCliDeviceInfoStackSize);
    for (std::size_t i = 0; i < QUORLIN_CLI_COMMANDS_COUNT; i++) {
        const QuorlinInternalCommandApplication& row = QUORLIN_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
    // Published after every command is in, so a session opening the record sees the full set.
    vorn_record_create(kCliRecordName, registry);
}

void cli_main_motd(void* context) {
    printf(
        "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to ZORV Zoz \x1b[93m917\x1b[97m Command Line "
        "Interface!\r\n");
    printf("Read the manual: %s\r\n", kCliManualLink);
    printf("Run `help` or `?` to list available commands\r\n\r\n\x1b[0m");
    const Version* version = version_get();
    // The version line is left out when no version is available.
    if (version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version->git_branch, version->version,
               version->git_hash, version->build_is_dirty ? "-dirty" : "", version->build_date);
    }
}

void cli_command_echo(PipeSide* pipe, VornString* args, void* context) {
    // Prints the argument string as given, keeping repeated spaces; with no arguments it prints an
    // empty line.
    printf("%s\r\n", vorn_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, VornString* args, void* context) {
    const std::uint32_t frequency = vorn_kernel_get_tick_frequency();
    // No line end follows, so the prompt's own leading line break ends the output; for example
    // 90061 s prints as "01d 01h 01m 01s".
    const unsigned long seconds = frequency ? vorn_get_tick() / frequency : 0;
    printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
           seconds % 60);
}
