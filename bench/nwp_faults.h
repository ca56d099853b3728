// The bench console's "nwp" command: the network processor's chip variant (key
// wrapping provisioned or not) and injected crypto, generator and identity faults.
#pragma once

#include "bench_console.h"

void nwp_faults_add_commands(BenchConsole& console);
