// The heap region's memory comes from the host allocator, once, and lives for the
// whole process: the firmware's heap manager owns its contents.
#include "soc/soc_ram.h"

#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"

namespace {

// Wider than any fundamental alignment, so the region's start never needs trimming.
constexpr std::size_t kSocRamRegionAlignment = 64;

std::size_t soc_ram_heap_size = kSocRamHeapSizeDefault;
// Read by the C library hooks from any thread; builtins rather than std::atomic keep the
// read free of out-of-line (instrumented) helpers.
std::uint8_t* soc_ram_heap_start = nullptr;

}  // namespace

void soc_ram_set_heap_size(std::size_t bytes) {
    if (__atomic_load_n(&soc_ram_heap_start, __ATOMIC_ACQUIRE) == nullptr && bytes > 0)
        soc_ram_heap_size = bytes;
}

void soc_ram_heap_region(void** start, std::size_t* size) {
    std::uint8_t* region = __atomic_load_n(&soc_ram_heap_start, __ATOMIC_ACQUIRE);
    if (region == nullptr) {
        EngineHostScope host;
        const std::size_t rounded = (soc_ram_heap_size + kSocRamRegionAlignment - 1) /
                                    kSocRamRegionAlignment * kSocRamRegionAlignment;
        region = static_cast<std::uint8_t*>(std::aligned_alloc(kSocRamRegionAlignment, rounded));
        if (region == nullptr) std::abort();
        __atomic_store_n(&soc_ram_heap_start, region, __ATOMIC_RELEASE);
    }
    *start = region;
    *size = soc_ram_heap_size;
}

// Called from the C library hooks, also while the address sanitizer starts up.
__attribute__((no_sanitize("address"))) bool soc_ram_heap_contains(const void* pointer) {
    const std::uint8_t* region = __atomic_load_n(&soc_ram_heap_start, __ATOMIC_ACQUIRE);
    if (region == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    const auto base = reinterpret_cast<std::uintptr_t>(region);
    return address >= base && address < base + soc_ram_heap_size;
}
