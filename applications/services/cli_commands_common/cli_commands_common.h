// The general-purpose commands of the system registry and the greeting of host sessions.
#pragma once

struct PipeSide;
struct VornString;

// Start-up hook: creates the system registry, registers the command table and publishes
// it as the record "cli".
void cli_on_system_start(void);

// The greeting of every host session (a CliShellMotd).
void cli_main_motd(void* context);

void cli_command_uptime(PipeSide* pipe, VornString* args, void* context);
void cli_command_log(PipeSide* pipe, VornString* args, void* context);
void cli_command_top(PipeSide* pipe, VornString* args, void* context);
void cli_command_free(PipeSide* pipe, VornString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VornString* args, void* context);
void cli_command_echo(PipeSide* pipe, VornString* args, void* context);
