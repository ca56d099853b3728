// First-fit heap over one region, blocks kept in address order and merged with their
// neighbours when freed. All state is guarded by suspending the scheduler; interrupts
// never allocate.
#include "core/memmgr_heap.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "core/check.h"
#include "kernel/kernel.h"
#include "vorn_port.h"

namespace {

// The chip aligns to 8; x86-64 code expects malloc to honour max_align_t (16), so the
// payloads here are aligned to that. The header stays 8 bytes, as on the chip, so a
// malloc(1) still costs 16 bytes.
constexpr std::uint32_t kMemmgrHeapAlignment = alignof(std::max_align_t);
constexpr std::uint32_t kMemmgrHeapHeaderSize = 8;
// A remainder is split off only if it is larger than this.
constexpr std::uint32_t kMemmgrHeapMinimumBlockSize = 2 * kMemmgrHeapHeaderSize;
constexpr std::uint32_t kMemmgrHeapAllocatedBit = 0x80000000u;
constexpr const char* kMemmgrHeapAssert = "FreeRTOS Assert";

// In front of every block. `next` is the offset of the next free block from the region
// start (0: none; no block starts at offset 0), which keeps the header 8 bytes here.
struct MemmgrHeapBlock {
    std::uint32_t next;
    std::uint32_t size;
};
static_assert(sizeof(MemmgrHeapBlock) == kMemmgrHeapHeaderSize);

// The trace maps live in the heap they account for, allocated around the tracing.
template <typename T>
struct MemmgrHeapAllocator {
    using value_type = T;
    MemmgrHeapAllocator() = default;
    template <typename U>
    MemmgrHeapAllocator(const MemmgrHeapAllocator<U>&) {}
    T* allocate(std::size_t count) { return static_cast<T*>(pvPortMalloc(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t) { vPortFree(pointer); }
    template <typename U>
    bool operator==(const MemmgrHeapAllocator<U>&) const {
        return true;
    }
};

template <typename Key, typename Value>
using MemmgrHeapMap = std::map<Key, Value, std::less<Key>, MemmgrHeapAllocator<std::pair<const Key, Value>>>;
using MemmgrHeapAllocDict = MemmgrHeapMap<const void*, std::size_t>;
using MemmgrHeapThreadDict = MemmgrHeapMap<const void*, MemmgrHeapAllocDict>;

struct MemmgrHeap {
    std::uint8_t* base = nullptr;
    std::size_t region_size = 0;
    MemmgrHeapBlock start = {};
    std::uint32_t end = 0;  // offset of the end marker
    std::size_t total = 0;
    std::size_t free_bytes = 0;
    std::size_t minimum_free = 0;
    MemmgrHeapThreadDict* memmgr_heap_thread_dict = nullptr;
    std::uint32_t memmgr_heap_thread_trace_depth = 0;
    alignas(MemmgrHeapThreadDict) unsigned char thread_dict_storage[sizeof(MemmgrHeapThreadDict)];
};

MemmgrHeap memmgr_heap;

MemmgrHeapBlock* memmgr_heap_block(std::uint32_t offset) {
    return reinterpret_cast<MemmgrHeapBlock*>(memmgr_heap.base + offset);
}

std::uint32_t memmgr_heap_offset(const MemmgrHeapBlock* block) {
    return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(block) - memmgr_heap.base);
}

MemmgrHeapBlock* memmgr_heap_header(const void* pointer) {
    return reinterpret_cast<MemmgrHeapBlock*>(
        const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(pointer)) - kMemmgrHeapHeaderSize);
}

// In sanitizer builds the payloads of free blocks are poisoned, so a firmware thread
// that touches freed memory is caught where it does it. Headers stay readable.
#if defined(__SANITIZE_ADDRESS__)
void memmgr_heap_poison(const void* address, std::size_t size) {
    __asan_poison_memory_region(address, size);
}
void memmgr_heap_unpoison(const void* address, std::size_t size) {
    __asan_unpoison_memory_region(address, size);
}
#else
void memmgr_heap_poison(const void*, std::size_t) {}
void memmgr_heap_unpoison(const void*, std::size_t) {}
#endif

// A header swallowed by a merge becomes free space, which is always zero (and, in
// sanitizer builds, poisoned like the rest of the free payload).
void memmgr_heap_absorb_header(void* header) {
    std::memset(header, 0, kMemmgrHeapHeaderSize);
    memmgr_heap_poison(header, kMemmgrHeapHeaderSize);
}

// Before the scheduler runs there is nobody to keep out.
void memmgr_heap_lock() {
    if (kernel_scheduler_state() != KernelSchedulerState::NotStarted) kernel_suspend_all();
}

void memmgr_heap_unlock() {
    if (kernel_scheduler_state() != KernelSchedulerState::NotStarted) kernel_resume_all();
}

void memmgr_heap_init() {
    void* start = nullptr;
    std::size_t size = 0;
    vorn_hal_memory_get_region(0, &start, &size);
    auto* base = static_cast<std::uint8_t*>(start);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    // Blocks start 8 bytes before an aligned payload; offset 0 stays unused ("none").
    const std::uintptr_t first = (address + 2 * kMemmgrHeapHeaderSize + kMemmgrHeapAlignment - 1) /
                                     kMemmgrHeapAlignment * kMemmgrHeapAlignment -
                                 kMemmgrHeapHeaderSize;
    const std::uintptr_t top = address + size;
    const std::uintptr_t end =
        (top - kMemmgrHeapHeaderSize) / kMemmgrHeapAlignment * kMemmgrHeapAlignment - kMemmgrHeapHeaderSize;
    vorn_check(end > first && size < kMemmgrHeapAllocatedBit);

    memmgr_heap.base = base;
    memmgr_heap.region_size = size;
    memmgr_heap.end = static_cast<std::uint32_t>(end - address);
    MemmgrHeapBlock* end_marker = memmgr_heap_block(memmgr_heap.end);
    end_marker->next = 0;
    end_marker->size = 0;
    MemmgrHeapBlock* whole = memmgr_heap_block(static_cast<std::uint32_t>(first - address));
    whole->size = static_cast<std::uint32_t>(end - first);
    whole->next = memmgr_heap.end;
    memmgr_heap.start.next = memmgr_heap_offset(whole);
    memmgr_heap.start.size = 0;
    memmgr_heap.total = whole->size;
    memmgr_heap.free_bytes = whole->size;
    memmgr_heap.minimum_free = whole->size;
    memmgr_heap_poison(reinterpret_cast<std::uint8_t*>(whole) + kMemmgrHeapHeaderSize,
                       whole->size - kMemmgrHeapHeaderSize);
    memmgr_heap.memmgr_heap_thread_dict = new (memmgr_heap.thread_dict_storage) MemmgrHeapThreadDict();
}

// Inserts a free block in address order, merging it with the blocks just before and
// after when they touch (never with the end marker).
void memmgr_heap_insert_free(MemmgrHeapBlock* block) {
    MemmgrHeapBlock* iterator = &memmgr_heap.start;
    const std::uint32_t offset = memmgr_heap_offset(block);
    while (iterator->next < offset) iterator = memmgr_heap_block(iterator->next);

    // A header swallowed by a merge becomes free space, which is always zero: an
    // allocation whose payload runs past its requested size would otherwise expose it.
    if (iterator != &memmgr_heap.start && memmgr_heap_offset(iterator) + iterator->size == offset) {
        iterator->size += block->size;
        memmgr_heap_absorb_header(block);
        block = iterator;
    }
    const std::uint32_t after = iterator->next;
    if (after != memmgr_heap.end && memmgr_heap_offset(block) + block->size == after) {
        MemmgrHeapBlock* next = memmgr_heap_block(after);
        block->size += next->size;
        block->next = next->next;
        memmgr_heap_absorb_header(next);
    } else {
        block->next = after;
    }
    if (iterator != block) iterator->next = memmgr_heap_offset(block);
}

void memmgr_heap_trace(const void* pointer, std::size_t size, bool allocated) {
    MemmgrHeap& heap = memmgr_heap;
    if (heap.memmgr_heap_thread_trace_depth != 0 || heap.memmgr_heap_thread_dict == nullptr) return;
    const KernelTaskHandle current =
        kernel_scheduler_state() == KernelSchedulerState::NotStarted ? nullptr : kernel_task_get_current();
    if (current == nullptr) return;
    heap.memmgr_heap_thread_trace_depth++;
    auto thread = heap.memmgr_heap_thread_dict->find(current);
    if (thread != heap.memmgr_heap_thread_dict->end()) {
        if (allocated) {
            thread->second[pointer] = size;
        } else {
            thread->second.erase(pointer);
        }
    }
    heap.memmgr_heap_thread_trace_depth--;
}

bool memmgr_heap_is_allocated(const MemmgrHeapBlock* block) {
    return (block->size & kMemmgrHeapAllocatedBit) != 0 && block->next == 0;
}

}  // namespace

void* pvPortMalloc(std::size_t size) {
    if (kernel_is_in_isr()) vorn_crash("memmgt in ISR");
    MemmgrHeap& heap = memmgr_heap;
    void* result = nullptr;

    memmgr_heap_lock();
    if (heap.base == nullptr) memmgr_heap_init();
    if (size != 0 && size < kMemmgrHeapAllocatedBit - kMemmgrHeapAlignment - kMemmgrHeapHeaderSize) {
        const std::size_t needed = (size + kMemmgrHeapHeaderSize + kMemmgrHeapAlignment - 1) /
                                   kMemmgrHeapAlignment * kMemmgrHeapAlignment;
        if (needed <= heap.free_bytes) {
            MemmgrHeapBlock* previous = &heap.start;
            MemmgrHeapBlock* block = memmgr_heap_block(heap.start.next);
            while (block->size < needed && block->next != 0) {
                previous = block;
                block = memmgr_heap_block(block->next);
            }
            if (memmgr_heap_offset(block) != heap.end) {
                result = reinterpret_cast<std::uint8_t*>(block) + kMemmgrHeapHeaderSize;
                previous->next = block->next;
                if (block->size - needed > kMemmgrHeapMinimumBlockSize) {
                    auto* rest =
                        memmgr_heap_block(memmgr_heap_offset(block) + static_cast<std::uint32_t>(needed));
                    memmgr_heap_unpoison(rest, kMemmgrHeapHeaderSize);
                    rest->size = block->size - static_cast<std::uint32_t>(needed);
                    rest->next = 0;
                    block->size = static_cast<std::uint32_t>(needed);
                    memmgr_heap_insert_free(rest);
                }
                heap.free_bytes -= block->size;
                if (heap.free_bytes < heap.minimum_free) heap.minimum_free = heap.free_bytes;
                memmgr_heap_unpoison(result, block->size - kMemmgrHeapHeaderSize);
                block->size |= kMemmgrHeapAllocatedBit;
                block->next = 0;
            }
        }
    }
    if (result != nullptr) memmgr_heap_trace(result, size, true);
    memmgr_heap_unlock();

    if (reinterpret_cast<std::uintptr_t>(result) % kMemmgrHeapAlignment != 0) vorn_crash(kMemmgrHeapAssert);
    if (result == nullptr) vorn_crash(size == 0 ? "malloc(0)" : "out of memory");
    // The whole payload, not only the requested size: realloc copies all of it.
    std::memset(result, 0, memmgr_heap_get_block_payload(result));
    return result;
}

void vPortFree(void* pointer) {
    if (kernel_is_in_isr()) vorn_crash("memmgt in ISR");
    if (pointer == nullptr) return;
    MemmgrHeap& heap = memmgr_heap;
    MemmgrHeapBlock* block = memmgr_heap_header(pointer);
    if (!memmgr_heap_is_allocated(block)) vorn_crash(kMemmgrHeapAssert);
    block->size &= ~kMemmgrHeapAllocatedBit;

    memmgr_heap_lock();
    const auto* address = reinterpret_cast<const std::uint8_t*>(block);
    if (heap.base == nullptr || address < heap.base || address >= heap.base + heap.end ||
        block->size < kMemmgrHeapHeaderSize || block->size >= heap.region_size) {
        vorn_crash(kMemmgrHeapAssert);
    }
    heap.free_bytes += block->size;
    memmgr_heap_trace(pointer, 0, false);
    std::memset(pointer, 0, block->size - kMemmgrHeapHeaderSize);
    memmgr_heap_poison(pointer, block->size - kMemmgrHeapHeaderSize);
    memmgr_heap_insert_free(block);
    memmgr_heap_unlock();
}

std::size_t xPortGetFreeHeapSize(void) {
    return memmgr_heap.free_bytes;
}
std::size_t xPortGetMinimumEverFreeHeapSize(void) {
    return memmgr_heap.minimum_free;
}
std::size_t xPortGetTotalHeapSize(void) {
    return memmgr_heap.total;
}

std::size_t memmgr_heap_get_block_payload(const void* pointer) {
    const MemmgrHeapBlock* block = memmgr_heap_header(pointer);
    vorn_assert(memmgr_heap_is_allocated(block));
    return (block->size & ~kMemmgrHeapAllocatedBit) - kMemmgrHeapHeaderSize;
}

std::size_t memmgr_heap_get_max_free_block(void) {
    std::size_t largest = 0;
    memmgr_heap_lock();
    if (memmgr_heap.base != nullptr) {
        for (std::uint32_t offset = memmgr_heap.start.next; offset != memmgr_heap.end;
             offset = memmgr_heap_block(offset)->next) {
            if (memmgr_heap_block(offset)->size > largest) largest = memmgr_heap_block(offset)->size;
        }
    }
    memmgr_heap_unlock();
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    struct Entry {
        const void* address;
        std::size_t size;
    };
    Entry* entries = nullptr;
    std::size_t count = 0;
    memmgr_heap_lock();
    if (memmgr_heap.base != nullptr) {
        std::size_t blocks = 0;
        for (std::uint32_t offset = memmgr_heap.start.next; offset != memmgr_heap.end;
             offset = memmgr_heap_block(offset)->next) {
            blocks++;
        }
        // Taking the array may split a block but never adds one to the list.
        if (blocks > 0) entries = static_cast<Entry*>(pvPortMalloc(blocks * sizeof(Entry)));
        for (std::uint32_t offset = memmgr_heap.start.next; offset != memmgr_heap.end && count < blocks;
             offset = memmgr_heap_block(offset)->next) {
            entries[count++] = {memmgr_heap_block(offset), memmgr_heap_block(offset)->size};
        }
    }
    memmgr_heap_unlock();
    for (std::size_t i = 0; i < count; i++) {
        printf("A %p S %lu\r\n", entries[i].address, static_cast<unsigned long>(entries[i].size));
    }
    vPortFree(entries);
}

void memmgr_heap_enable_thread_trace(void* thread_id) {
    memmgr_heap_lock();
    if (memmgr_heap.base == nullptr) memmgr_heap_init();
    memmgr_heap.memmgr_heap_thread_trace_depth++;
    MemmgrHeapThreadDict& dict = *memmgr_heap.memmgr_heap_thread_dict;
    vorn_check(dict.find(thread_id) == dict.end());
    dict.emplace(thread_id, MemmgrHeapAllocDict());
    memmgr_heap.memmgr_heap_thread_trace_depth--;
    memmgr_heap_unlock();
}

void memmgr_heap_disable_thread_trace(void* thread_id) {
    memmgr_heap_lock();
    memmgr_heap.memmgr_heap_thread_trace_depth++;
    MemmgrHeapThreadDict* dict = memmgr_heap.memmgr_heap_thread_dict;
    vorn_check(dict != nullptr && dict->erase(thread_id) == 1);
    memmgr_heap.memmgr_heap_thread_trace_depth--;
    memmgr_heap_unlock();
}

std::size_t memmgr_heap_get_thread_memory(void* thread_id) {
    std::size_t held = SIZE_MAX;
    memmgr_heap_lock();
    MemmgrHeapThreadDict* dict = memmgr_heap.memmgr_heap_thread_dict;
    auto thread = dict == nullptr ? MemmgrHeapThreadDict::iterator() : dict->find(thread_id);
    if (dict != nullptr && thread != dict->end()) {
        held = 0;
        for (const auto& [address, size] : thread->second) {
            if (memmgr_heap_is_allocated(memmgr_heap_header(address))) held += size;
        }
    }
    memmgr_heap_unlock();
    return held;
}
