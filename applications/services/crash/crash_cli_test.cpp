/*
 * Boots a test chip, registers only the crash command in a fresh registry, and opens a shell
 * session with a silent greeting. It then reads the first output, types "crash", and expects the
 * chip to halt with the command's crash message.
 */
#include "crash_cli.h"

#include <cstdio>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_test_support.h"
#include "core/vorn_test_support.h"

namespace {

void quiet_motd(void*) {}

TEST(CrashCli, CrashCommandHaltsTheChipWithItsMessage) {
    VornTestChip chip;
    CliShellTestSession session;
    bool typed = false;
    chip.boot([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crash", CliCommandFlagDefault, crash_cli_command, nullptr,
                                    2048);
        session.open(registry, quiet_motd);
        session.read();
        // Set just before typing, so the final check shows the boot body reached the command.
        typed = true;
        session.type("crash\r");
    });
    chip.expect_halt("Crash CLI command invoked");
    EXPECT_TRUE(typed);
}

}  // namespace
