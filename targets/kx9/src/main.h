// The chip's entry after reset and the Init thread.
#pragma once

#include <cstdint>

// The reset vector's target. On the simulated board the process's own `main` belongs
// to the simulator, which powers the chip on with this.
[[noreturn]] void kx9_main(void);

std::int32_t init_task(void* context);
[[noreturn]] void vorn_background(void);
