// The runtime's memory: heap statistics and the never-freed pool.
#pragma once

#include <cstddef>

std::size_t memmgr_get_total_heap(void);
std::size_t memmgr_get_free_heap(void);
std::size_t memmgr_get_minimum_free_heap(void);

// Memory that is never freed: the hardware layer's static pool first, else the heap.
void* memmgr_alloc_from_pool(std::size_t size);
std::size_t memmgr_pool_get_free(void);
std::size_t memmgr_pool_get_max_block(void);
