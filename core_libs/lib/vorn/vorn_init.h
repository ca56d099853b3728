// Bringing the runtime up before the scheduler, and starting the scheduler.
#pragma once

// Thread bookkeeping, the log and the record registry; from the reset context only.
void vorn_init(void);
// Starts the scheduler; does not return while the kernel runs.
void vorn_run(void);
