// "crash": stops the firmware on purpose through the crash path.
#pragma once

struct PipeSide;
struct VornString;

void crash_cli_command(PipeSide* pipe, VornString* args, void* context);
