/*
 * Fills options.scenario from --scenario or with the default world, then folds the file's seed and
 * held buttons into the options; a bad file exits with kSimExitUsage.
 */
#include "sim_scenario.h"

#include <cstdio>
#include <cstdlib>

#include "board_controls.h"
#include "sim_exit.h"

void sim_scenario_resolve(SimOptions& options) {
    // Without a file, seed and held buttons stay as the command line set them.
    if (options.scenario_file.empty()) {
        options.scenario = scenario_default();
        return;
    }
    try {
        options.scenario = scenario_load(options.scenario_file, board_controls_check_button);
    } catch (const ScenarioError& e) {
        std::fprintf(stderr, "zoz-sim: %s\n", e.what());
        std::exit(kSimExitUsage);
    }
    if (!options.seed_given && options.scenario.seed) options.seed = *options.scenario.seed;
    // The file's buttons come first, then those from --hold; a name given in both appears twice.
    options.held_buttons.insert(options.held_buttons.begin(), options.scenario.held_buttons.begin(),
                                options.scenario.held_buttons.end());
}
