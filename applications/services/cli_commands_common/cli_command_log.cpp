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

// The session's end of the log. It runs inside every logging thread's transmission, so it
// never waits for the session: what does not fit into the pipe is dropped and counted,
// and the count is written into the stream once there is room again.
struct CliLogStream {
    PipeSide* pipe;
    std::uint32_t dropped_lines;
    bool dropping;  // part of the current line was lost: the rest of it goes too
    bool mid_line;  // part of the current line is in the pipe
    bool cut;       // a line in the pipe was left without its end
};

void cli_command_log_drop(CliLogStream* stream, bool line_end) {
    if (stream->mid_line) stream->cut = true;
    stream->mid_line = false;
    stream->dropping = !line_end;
    if (line_end) stream->dropped_lines++;
}

// Puts the count of lost lines into the stream if it fits together with `size` bytes.
bool cli_command_log_report_dropped(CliLogStream* stream, std::size_t size) {
    char notice[64];
    const int length = snprintf(notice, sizeof(notice), "%s(%lu log lines dropped)\r\n",
                                stream->cut ? "\r\n" : "", static_cast<unsigned long>(stream->dropped_lines));
    if (pipe_spaces_available(stream->pipe) < static_cast<std::size_t>(length) + size) return false;
    const std::size_t sent = pipe_try_send(stream->pipe, notice, static_cast<std::size_t>(length));
    if (sent != static_cast<std::size_t>(length)) {
        if (sent > 0) stream->mid_line = true;  // something else took the room: the notice was cut
        return false;
    }
    stream->dropped_lines = 0;
    stream->cut = false;
    return true;
}

void cli_command_log_tx(const unsigned char* text, std::size_t size, void* context) {
    auto* stream = static_cast<CliLogStream*>(context);
    const bool line_end = size > 0 && text[size - 1] == '\n';
    // Interrupts, masked sections and the crash path cannot use the pipe at all.
    if (vorn_kernel_is_irq_or_masked() || stream->dropping) {
        cli_command_log_drop(stream, line_end);
        return;
    }
    const bool line_start = !stream->mid_line;
    if (line_start && stream->dropped_lines > 0 && !cli_command_log_report_dropped(stream, size)) {
        cli_command_log_drop(stream, line_end);
        return;
    }
    // Whole transmissions or nothing, so lines are not cut needlessly. Nothing else writes
    // into the pipe while the command streams; should something take the room meanwhile,
    // the part that did not fit is dropped like the rest.
    if (pipe_spaces_available(stream->pipe) < size) {
        cli_command_log_drop(stream, line_end);
        return;
    }
    const std::size_t sent = pipe_try_send(stream->pipe, text, size);
    if (sent != size) {
        if (sent > 0) stream->mid_line = true;
        cli_command_log_drop(stream, line_end);
        return;
    }
    stream->mid_line = !line_end;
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

    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    // The command's own output is out before the handler starts writing into the pipe:
    // from then on the handler is the pipe's only writer.
    fflush(stdout);
    CliLogStream stream = {pipe, 0, false, false, false};
    const VornLogHandler handler = {cli_command_log_tx, &stream};
    vorn_log_add_handler(handler);

    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vorn_delay_ms(kCliLogPollPeriodMs);

    vorn_log_remove_handler(handler);
    if (level_changed) vorn_log_set_level(previous_level);
}
