// The session: the "CliShell" thread, its event loop, key input and dispatch, and the
// notification requests other threads post to it.
#include "cli_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_shell_i.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "core/vorn_string.h"

namespace {

constexpr const char* kCliShellTag = "CliShell";
constexpr std::uint32_t kCliShellStackSize = 4096;
constexpr std::uint32_t kCliShellApiQueueLength = 4;
// A lone Esc is the Esc key once nothing followed it for this long.
constexpr std::uint32_t kCliShellEscapeTimeoutMs = 10;
// The bit set on a request's event flag once the shell has handled or dropped that request.
constexpr std::uint32_t kCliShellApiLockDone = 1;
// Chosen: how often a waiting notifier looks whether the session has ended.
constexpr std::uint32_t kCliShellApiPollMs = 50;

void cli_shell_flush(void) {
    vorn_thread_stdout_flush();
}

// Tries the completions set before the line set. Within a set, only the first record whose
// modifiers and key both match is called. If it returns false, or if no record matched, the set's
// fallback gets the combo. A true result from either one stops dispatch. Example: a combo that the
// completions record declines and whose completions fallback returns false goes on to the line
// editor.
void cli_shell_dispatch(CliShell* shell, CliKeyCombo combo) {
    if (combo.key == CliKeyUnrecognized) return;
    const CliShellKeyComboSet* sets[kCliShellRegistryCount] = {&cli_shell_completions_key_combo_set,
                                                               &cli_shell_line_key_combo_set};
    void* components[kCliShellRegistryCount] = {shell->completions, shell->line};
    for (std::size_t i = 0; i < kCliShellRegistryCount; i++) {
        const CliShellKeyComboSet* set = sets[i];
        bool matched = false;
        for (std::size_t r = 0; r < set->count && !matched; r++) {
            const CliShellKeyComboRecord& record = set->records[r];
            if (record.combo.modifiers != combo.modifiers || record.combo.key != combo.key) continue;
            matched = true;
            if (record.action(combo, components[i])) return;
        }
        if (set->fallback && set->fallback(combo, components[i])) return;
    }
}

// Flushes after every byte or timeout, whether or not a key was completed.
void cli_shell_handle_key_result(CliShell* shell, CliAnsiParserResult result) {
    if (result.is_done) cli_shell_dispatch(shell, result.result);
    cli_shell_flush();
}

// Restarts the one-shot escape timer on every byte, then reads exactly one byte. If bytes stop in
// the middle of a sequence, the timer fires 10 ms after the last one and the parser is told to
// finish with what it has.
void cli_shell_on_data_arrived(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    vorn_event_loop_timer_start(shell->ansi_parsing_timer, kCliShellEscapeTimeoutMs);
    char byte = 0;
    vorn_check(vorn_thread_stdin_read(&byte, 1, VornWaitForever) == 1);
    cli_shell_handle_key_result(shell, cli_ansi_parser_feed(shell->ansi_parser, byte));
}

void cli_shell_on_escape_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_handle_key_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

void cli_shell_on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Keys typed before the other side left are still handled first.
    if (pipe_bytes_available(pipe) > 0) return;
    cli_shell_stop(shell);
}

// Moves to column 1 and prints each CRLF-separated piece of text on its own line, tagged with the
// prompt name or "notification" and clearing the rest of the line. It then redraws the prompt and
// the current input and puts the cursor back. The column is 1-based: with "dev>: " (6 characters)
// and the cursor at position 3, it moves to column 10.
void cli_shell_print_notification(CliShell* shell, const char* text) {
    const char* label = shell->prompt ? shell->prompt : "notification";
    printf("\x1b[1G");
    const char* piece = text;
    while (true) {
        const char* end = std::strstr(piece, "\r\n");
        const int length = static_cast<int>(end ? end - piece : std::strlen(piece));
        printf("\x1b[96m[%s]\x1b[0m %.*s\x1b[0m\x1b[0K\r\n", label, length, piece);
        if (!end) break;
        piece = end + 2;
    }
    printf("\x1b[1G%s%s\x1b[0K\x1b[%zuG", shell->formatted_prompt,
           vorn_string_get_cstr(cli_shell_line_get_selected(shell->line)),
           shell->prompt_length + cli_shell_line_get_position(shell->line) + 1);
    // Completions that are being shown are fully redrawn after the input line is restored.
    if (cli_shell_completions_is_displaying(shell->completions)) {
        cli_shell_completions_process(shell->completions, CliShellCompletionsActionFullRerender);
    }
    cli_shell_flush();
}

// Takes one request without waiting, because the loop calls this when the queue has input. The
// flag is set in every case, so the posting thread stops waiting.
void cli_shell_on_api_request(void* object, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    vorn_check(vorn_message_queue_get(shell->api_queue, &request, 0) == VornStatusOk);
    if (request.type == CliShellApiRequestTypeNotification) cli_shell_print_notification(shell, request.text);
    vorn_event_flag_set(request.api_lock, kCliShellApiLockDone);
}

// Runs on the shell thread. It builds the per-session objects, installs the pipe as stdio, greets,
// and runs the loop until it is stopped. It then releases waiting notifiers, marks the API closed
// and tears everything down. registries[1] holds the built-in words for this session only;
// registries[0] belongs to the caller and is not freed here.
std::int32_t cli_shell_session(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        // Hung up before the session began (a Spawn straight followed by a Disconnect):
        // the end it was told to free would otherwise be lost with the whole pipe.
        if (shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
            shell->pipe = nullptr;
        }
        return 0;
    }

    shell->registries[1] = cli_registry_alloc();
    cli_shell_builtins_register(shell, shell->registries[1]);
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vorn_event_loop_alloc();
    shell->ansi_parsing_timer = vorn_event_loop_timer_alloc(shell->event_loop, cli_shell_on_escape_timeout,
                                                            VornEventLoopTimerTypeOnce, shell);
    vorn_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, VornEventLoopEventIn,
                                            cli_shell_on_api_request, shell);
    cli_shell_install_pipe(shell);

    VORN_LOG_D(kCliShellTag, "Started");
    shell->motd(shell->callback_context);
    cli_shell_print_prompt(shell);
    cli_shell_flush();

    vorn_event_loop_run(shell->event_loop);
    VORN_LOG_D(kCliShellTag, "Stopped");
    // Notifiers still waiting go free: the session that would print them is over.
    CliShellApiRequest pending;
    while (vorn_message_queue_get(shell->api_queue, &pending, 0) == VornStatusOk)
        vorn_event_flag_set(pending.api_lock, kCliShellApiLockDone);
    // Notifiers look at this every 50 ms and stop waiting once it is true.
    shell->api_closed = true;

    // The pipe is detached before the event loop it was attached to is freed.
    cli_shell_uninstall_pipe(shell);
    vorn_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    vorn_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    vorn_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    cli_shell_completions_free(shell->completions);
    shell->completions = nullptr;
    cli_shell_line_free(shell->line);
    shell->line = nullptr;
    cli_registry_free(shell->registries[1]);
    shell->registries[1] = nullptr;
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

void cli_shell_format_prompt(CliShell* shell) {
    // snprintf returns the full length even when it truncates, so a prompt that is too long fails
    // the check instead of being cut.
    const int length = snprintf(shell->formatted_prompt, sizeof(shell->formatted_prompt),
                                "%s>: ", shell->prompt ? shell->prompt : "");
    vorn_check(length >= 0 && static_cast<std::size_t>(length) <= kCliShellPromptMaxLength);
    shell->prompt_length = static_cast<std::size_t>(length);
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliShellExtConfig* ext_config) {
    vorn_check(motd != nullptr);
    vorn_check(pipe != nullptr);
    vorn_check(registry != nullptr);
    CliShell* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = registry;
    shell->ext_config = ext_config;
    // The queue exists before the thread starts, so notifications can be posted as soon as the
    // shell is allocated; they wait until the session's loop reads them.
    shell->api_queue = vorn_message_queue_alloc(kCliShellApiQueueLength, sizeof(CliShellApiRequest));
    shell->thread = vorn_thread_alloc_ex("CliShell", kCliShellStackSize, cli_shell_session, shell);
    cli_shell_format_prompt(shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    vorn_message_queue_free(shell->api_queue);
    vorn_thread_free(shell->thread);
    free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    // The shell thread reads formatted_prompt, so the prompt may change only while that thread is
    // stopped.
    vorn_check(vorn_thread_get_state(shell->thread) == VornThreadStateStopped);
    shell->prompt = prompt;
    cli_shell_format_prompt(shell);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    return shell->prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    vorn_check(vorn_thread_get_state(shell->thread) == VornThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    vorn_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vorn_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    VornEventFlag* lock = vorn_event_flag_alloc();
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, lock, text};
    // A full queue waits for room and a queued notification for its printing, as long as
    // the session lasts: once it has ended nothing will print it (a request queued after
    // the end stays in the queue unread, so its lock may go).
    bool queued = false;
    // text is passed by pointer, so it must stay valid until this call returns.
    while (!queued && !shell->api_closed)
        queued = vorn_message_queue_put(shell->api_queue, &request, kCliShellApiPollMs) == VornStatusOk;
    while (queued && !shell->api_closed) {
        // A result carrying the error bit means the wait ended without the done bit, so the loop
        // checks api_closed again.
        if (!(vorn_event_flag_wait(lock, kCliShellApiLockDone, VornFlagWaitAny, kCliShellApiPollMs) &
              VornFlagError))
            break;
    }
    vorn_event_flag_free(lock);
}

void cli_shell_print_prompt(CliShell* shell) {
    printf("\r\n%s", shell->formatted_prompt);
}

void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    // The context is set before the callbacks that receive it are installed.
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_on_data_arrived, 0);
    pipe_set_broken_callback(shell->pipe, cli_shell_on_pipe_broken, 0);
}

// Detaching from the loop and clearing the stdio callbacks hands the pipe back;
// cli_shell_install_pipe undoes this.
void cli_shell_uninstall_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    vorn_thread_set_stdout_callback(nullptr, nullptr);
    vorn_thread_set_stdin_callback(nullptr, nullptr);
}

// Stopping only makes vorn_event_loop_run return; the teardown happens afterwards on the session
// thread.
void cli_shell_stop(CliShell* shell) {
    vorn_event_loop_stop(shell->event_loop);
}
