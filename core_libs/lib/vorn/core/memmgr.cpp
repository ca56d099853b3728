// The C library's allocator functions of the firmware, all on the one heap.
#include "core/memmgr.h"

#include <cstring>

#include "core/check.h"
#include "core/memmgr_heap.h"
#include "libc/libc_hooks.h"

std::size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}
std::size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}
std::size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

// This target has no static pool: everything comes from the heap.
void* memmgr_alloc_from_pool(std::size_t size) {
    return pvPortMalloc(size);
}
std::size_t memmgr_pool_get_free(void) {
    return 0;
}
std::size_t memmgr_pool_get_max_block(void) {
    return 0;
}

extern "C" void* __wrap_malloc(std::size_t size) {
    return pvPortMalloc(size);
}

extern "C" void __wrap_free(void* pointer) {
    vPortFree(pointer);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    // An overflowing product would wrap into a small block.
    vorn_check(size == 0 || count <= SIZE_MAX / size);
    return pvPortMalloc(count * size);
}

extern "C" void* __wrap_realloc(void* pointer, std::size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    void* moved = pvPortMalloc(size);
    if (pointer != nullptr) {
        const std::size_t old = memmgr_heap_get_block_payload(pointer);
        std::memcpy(moved, pointer, old < size ? old : size);
        vPortFree(pointer);
    }
    return moved;
}

extern "C" void* __wrap_memalign(std::size_t alignment, std::size_t size) {
    // Every block is aligned to max_align_t already; nothing here asks for more.
    vorn_check(alignment <= alignof(std::max_align_t) && (alignment & (alignment - 1)) == 0);
    return pvPortMalloc(size);
}

extern "C" std::size_t __wrap_malloc_usable_size(void* pointer) {
    return memmgr_heap_get_block_payload(pointer);
}
