// zoz-sim: the ZORV Zoz co-processor firmware on the simulated board.
#include "board_supervisor.h"
#include "sim_options.h"
#include "sim_scenario.h"

int main(int argc, char** argv) {
    SimOptions options = sim_parse_options(argc, argv);
    sim_scenario_resolve(options);
    return board_supervise(options);
}
