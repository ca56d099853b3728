// Shell commands of this chip: "device_info", the chip information report.
#pragma once

#include "cli/cli_registry.h"

void cli_command_device_info(PipeSide* pipe, VornString* args, void* context);
