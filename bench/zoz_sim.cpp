// zoz-sim: the ZORV Zoz co-processor firmware on the simulated board.
#include "board_supervisor.h"
#include "sim_options.h"

int main(int argc, char** argv) {
    return board_supervise(sim_parse_options(argc, argv));
}
