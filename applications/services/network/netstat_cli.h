// "netstat": the chip's own IP stack — its TCP and UDP endpoints, or the use of its
// memory pools — once or refreshed every second.
#pragma once

struct PipeSide;
struct VornString;

void netstat_cli_command_entry(PipeSide* pipe, VornString* args, void* context);
