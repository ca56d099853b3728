// The firmware heap: first fit over an address-ordered free list with merging of
// neighbours, zero-filled blocks, no null results (exhaustion stops the chip), refused
// from interrupts, with optional per-thread accounting of live allocations.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// The kernel's allocator entry points; malloc and free of the firmware land here too.
void* pvPortMalloc(std::size_t size);
void vPortFree(void* pointer);
std::size_t xPortGetFreeHeapSize(void);
std::size_t xPortGetMinimumEverFreeHeapSize(void);
std::size_t xPortGetTotalHeapSize(void);
}

// Payload bytes of an allocated block (its whole size less the header).
std::size_t memmgr_heap_get_block_payload(const void* pointer);
std::size_t memmgr_heap_get_max_free_block(void);
// Prints every free block as "A %p S %lu\r\n" through printf.
void memmgr_heap_printf_free_blocks(void);

// Accounting of the live allocations of one thread (a kernel task handle).
void memmgr_heap_enable_thread_trace(void* thread_id);
void memmgr_heap_disable_thread_trace(void* thread_id);
// Bytes the thread holds, or all ones if it is not traced.
std::size_t memmgr_heap_get_thread_memory(void* thread_id);
