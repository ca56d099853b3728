// Heap figures and the heap's free-block listing.
#include <cstdio>

#include "cli_commands_common.h"
#include "core/memmgr.h"
#include "core/memmgr_heap.h"

// Prints the memory manager's heap figures, then the pool's free size and largest block; the
// session test expects both pool figures to be 0.
void cli_command_free(PipeSide* pipe, VornString* args, void* context) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

// Each free block comes out as a line the test reads as "A <address> S <size>".
void cli_command_free_blocks(PipeSide* pipe, VornString* args, void* context) {
    memmgr_heap_printf_free_blocks();
}
