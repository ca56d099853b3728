/*
 * Prints a short message, flushes standard output, then halts the firmware through the crash path.
 */
#include "crash_cli.h"

#include <cstdio>

#include "core/check.h"
#include "core/thread.h"

void crash_cli_command(PipeSide* pipe, VornString* args, void* context) {
    printf("No regrets.");
    vorn_thread_stdout_flush();
    vorn_crash("Crash CLI command invoked");
}
