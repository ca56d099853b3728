/*
 * Hands the runtime one memory region: index 0 is the chip's heap region, and any other index
 * fails a check.
 */
#include "vorn_hal_memory.h"

#include "core/check.h"
#include "soc/soc_ram.h"

void vorn_hal_memory_get_region(std::uint32_t index, void** start, std::size_t* size) {
    vorn_check(index == 0);
    soc_ram_heap_region(start, size);
}
