// "log": streams the log into the session until Ctrl+C, optionally at another level.
#include <cstdio>

#include "cli/cli_args.h"
#include "cli_commands_common.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/vorn_string.h"

namespace {

constexpr std::uint32_t kCliLogPollPeriodMs = 100;

void cli_command_log_print_levels(void) {
    // Each line: the command form, an em dash and what it shows.
    static const char* const kLines[] = {
        "<log> \xe2\x80\x94 start logging using the current level from the system settings",
        "<log error> \xe2\x80\x94 only critical errors and other important messages",
        "<log warn> \xe2\x80\x94 non-critical errors and warnings including <log error>",
        "<log info> \xe2\x80\x94 non-critical information including <log warn>",
        "<log default> \xe2\x80\x94 the default system log level (equivalent to <log info>)",
        "<log debug> \xe2\x80\x94 debug information including <log info> (may impact system performance)",
        "<log trace> \xe2\x80\x94 system traces including <log debug> (may impact system performance)",
    };
    for (const char* line : kLines) printf("%s\r\n", line);
}

void cli_command_log_tx(const unsigned char* text, std::size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), text, size);
}

}  // namespace

void cli_command_log(PipeSide* pipe, VornString* args, void* context) {
    const VornLogLevel previous_level = vorn_log_get_level();
    bool level_changed = false;
    if (!vorn_string_empty(args)) {
        VornLogLevel level = VornLogLevelDefault;
        if (!vorn_log_level_from_string(vorn_string_get_cstr(args), &level)) {
            cli_command_log_print_levels();
            return;
        }
        vorn_log_set_level(level);
        level_changed = true;
    }

    const char* level_name = "?";
    vorn_log_level_to_string(vorn_log_get_level(), &level_name);
    printf("Current log level: %s\r\n", level_name);

    const VornLogHandler handler = {cli_command_log_tx, pipe};
    vorn_log_add_handler(handler);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");

    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vorn_delay_ms(kCliLogPollPeriodMs);

    vorn_log_remove_handler(handler);
    if (level_changed) vorn_log_set_level(previous_level);
}
