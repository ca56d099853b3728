// Running a command line: lookup in the registries, the command's own thread with the
// pipe as its standard streams, and the built-in words of every session.
#include <cstdio>
#include <cstdlib>

#include "cli_shell_i.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vorn_string.h"

namespace {

constexpr const char* kCliShellHelpLink = "https://docs.zorv.example/zoz/cli";
constexpr std::size_t kCliShellHelpColumns = 3;

// Lives on the runner's stack, which holds up because the runner joins the command thread before
// it returns.
struct CliCommandThreadData {
    CliRegistryCommand command;
    PipeSide* pipe;
    VornString* args;
};

// A command without CliCommandFlagDontAttachStdio gets the pipe as stdio on its own thread. Output
// is flushed before the thread ends, so nothing buffered is left when the shell takes the pipe
// back.
std::int32_t cli_shell_command_thread(void* context) {
    CliCommandThreadData* data = static_cast<CliCommandThreadData*>(context);
    if (!(data->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command.execute_callback(data->pipe, data->args, data->command.context);
    vorn_thread_stdout_flush();
    return 0;
}

void cli_shell_run_on_own_thread(CliShell* shell, const char* name, const CliRegistryCommand& command,
                                 VornString* args) {
    // The command owns the pipe while it runs: every input byte goes to it.
    vorn_thread_stdout_flush();
    // With the shell's data callbacks removed, keystrokes are read by the command and not by the
    // shell's parser.
    cli_shell_uninstall_pipe(shell);

    CliCommandThreadData data = {command, shell->pipe, args};
    VornThread* thread = vorn_thread_alloc_ex(name, static_cast<std::uint32_t>(command.stack_depth),
                                              cli_shell_command_thread, &data);
    vorn_thread_start(thread);
    // The shell thread blocks here until the command returns, so the shell handles no keys or
    // notifications in the meantime.
    vorn_thread_join(thread);
    vorn_thread_free(thread);

    cli_shell_install_pipe(shell);
}

void cli_shell_command_help(PipeSide* pipe, VornString* args, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\x1b[32m");
    std::size_t printed = 0;
    // The count runs across both registries, so the three-column layout continues from the
    // caller's words into the built-ins. Each name is padded to 30 characters.
    for (CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        CliCommandDict* commands = cli_registry_get_commands(registry);
        for (std::size_t i = 0; i < commands->count; i++) {
            printf("%-30s", vorn_string_get_cstr(commands->items[i].name));
            printed++;
            if (printed % kCliShellHelpColumns == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    printf("\x1b[0m\r\nFind out more: %s", kCliShellHelpLink);
}

// Runs on the shell thread, so the loop stops once the current key has been handled.
void cli_shell_command_exit(PipeSide* pipe, VornString* args, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    cli_shell_stop(shell);
}

}  // namespace

void cli_shell_builtins_register(CliShell* shell, CliRegistry* registry) {
    // These run on the shell thread; exit calls into the shell's line and event loop directly.
    const std::uint8_t flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(registry, "help", flags, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "?", flags, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "exit", flags, cli_shell_command_exit, shell);
}

// Splits at the first space: "led on 3" becomes the word "led" and the args "on 3", and a line
// without a space is all word with empty args. The caller's registry is searched before the
// built-ins, so a caller's word takes priority over a built-in of the same name.
void cli_shell_execute_command(CliShell* shell, VornString* command_line) {
    VornString* word = vorn_string_alloc_set(command_line);
    VornString* args = vorn_string_alloc();
    const std::size_t space = vorn_string_search_char(command_line, ' ', 0);
    if (space != VORN_STRING_FAILURE) {
        vorn_string_left(word, space);
        vorn_string_set_n(args, command_line, space + 1, vorn_string_size(command_line) - space - 1);
    }

    CliRegistryCommand command = {};
    bool found = false;
    for (CliRegistry* registry : shell->registries) {
        if (cli_registry_get_command(registry, word, &command)) {
            found = true;
            break;
        }
    }

    if (!found) {
        printf("\x1b[31mcould not find command `%s`, try `help`\x1b[0m", vorn_string_get_cstr(word));
    } else if (command.run_semaphore && vorn_semaphore_acquire(command.run_semaphore, 0) != VornStatusOk) {
        printf(
            "\x1b[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\x1b[0m",
            vorn_string_get_cstr(word));
    } else {
        if (command.flags & CliCommandFlagUseShellThread) {
            command.execute_callback(shell->pipe, args, command.context);
        } else {
            cli_shell_run_on_own_thread(shell, vorn_string_get_cstr(word), command, args);
        }
        // The token is given back after the command returns, whichever thread ran it.
        if (command.run_semaphore) vorn_semaphore_release(command.run_semaphore);
    }

    vorn_string_free(args);
    vorn_string_free(word);
}
