// The core's fault vectors (NMI, hard fault, memory management, bus and usage faults):
// each says what the core recorded and ends in the crash routine.
#pragma once

// Sets the vectors. Until the interrupt layer enables the separate fault exceptions,
// every fault arrives as a hard fault, as after reset.
void vorn_hal_fault_init(void);
