// zoz-sim's world: the scenario file (or the default world) folded into the options.
#pragma once

#include "sim_options.h"

// Loads --scenario (a bad file ends zoz-sim with one line naming file, line and reason, exit 2);
// the command line's --seed and --hold win over and add to the file's.
void sim_scenario_resolve(SimOptions& options);
