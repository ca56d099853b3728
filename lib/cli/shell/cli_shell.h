// One interactive command-line session on one side of a pipe: greeting, prompt, line
// editing, history, Tab completions and commands from the registries, each command on a
// thread of its own unless it asks for the shell's.
#pragma once

struct CliRegistry;
struct CliShell;
struct PipeSide;

// Prints the greeting when the session starts.
typedef void (*CliShellMotd)(void* context);

// Never set in this firmware; kept so that callers name the argument.
struct CliShellExtConfig;

// Creates the shell and its thread "CliShell"; nothing runs until cli_shell_start.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliShellExtConfig* ext_config);
// The session must have ended (or never started).
void cli_shell_free(CliShell* shell);

// Only while the shell's thread is stopped. The formatted prompt ("<prompt>>: ") must
// fit in 30 characters.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
const char* cli_shell_get_prompt(CliShell* shell);
// The session frees its pipe side when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
// Waits for the session to end.
void cli_shell_join(CliShell* shell);

// From any thread but the shell's: prints `text` above the input line and returns once
// it is on the screen.
void cli_shell_notification_print(CliShell* shell, const char* text);
