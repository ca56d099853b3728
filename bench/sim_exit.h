// zoz-sim's exit statuses.
#pragma once

constexpr int kSimExitOk = 0;          // --for elapsed, or quit
constexpr int kSimExitUsage = 2;       // bad command line or connector
constexpr int kSimExitHalted = 3;      // the chip halted (crash report on the log, message on stderr)
constexpr int kSimExitPowerCycle = 4;  // internal: the chip asks its supervisor for a power cycle
// 125: the engine's watchdog found a thread that never blocks
