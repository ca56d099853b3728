// Bringing the chip up: the steps before the scheduler, then the rest from the Init thread.
#pragma once

void vorn_hal_init_early(void);
void vorn_hal_init(void);

void vorn_hal_cortex_init_early(void);
void vorn_hal_clock_init_early(void);
void vorn_hal_bus_init_early(void);
void vorn_hal_os_init(void);
void vorn_hal_clock_init(void);
void vorn_hal_random_init(void);
void vorn_hal_memory_init(void);
