// Memory regions the hardware layer hands to the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Region 0 is the heap; any other index is a check failure.
void vorn_hal_memory_get_region(std::uint32_t index, void** start, std::size_t* size);
