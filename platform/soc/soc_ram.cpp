// The heap region's memory comes from the host allocator, once, and lives for the
// whole process: the firmware's heap manager owns its contents.
#include "soc/soc_ram.h"

#include <link.h>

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

// The program's writable load segments (data and bss), found once.
struct SocRamStatic {
    static constexpr int kMaxSegments = 4;
    std::uintptr_t start[kMaxSegments] = {};
    std::uintptr_t end[kMaxSegments] = {};
    int count = 0;
};

int soc_ram_collect_static(dl_phdr_info* info, std::size_t, void* data) {
    auto* ram = static_cast<SocRamStatic*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) == 0) continue;
        if (ram->count == SocRamStatic::kMaxSegments) break;
        ram->start[ram->count] = info->dlpi_addr + header.p_vaddr;
        ram->end[ram->count] = ram->start[ram->count] + header.p_memsz;
        ram->count++;
    }
    return 1;  // the first object is the program itself; libraries are not the chip's
}

const SocRamStatic& soc_ram_static() {
    static const SocRamStatic ram = [] {
        SocRamStatic found;
        dl_iterate_phdr(soc_ram_collect_static, &found);
        return found;
    }();
    return ram;
}

bool soc_ram_span_within(std::uintptr_t address, std::size_t size, std::uintptr_t start, std::uintptr_t end) {
    return address >= start && address <= end && size <= end - address;
}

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

bool soc_ram_contains(const void* pointer, std::size_t size) {
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uint8_t* heap = __atomic_load_n(&soc_ram_heap_start, __ATOMIC_ACQUIRE);
    if (heap != nullptr) {
        const auto base = reinterpret_cast<std::uintptr_t>(heap);
        if (soc_ram_span_within(address, size, base, base + soc_ram_heap_size)) return true;
    }
    EngineHostScope host;  // the first call builds the segment list with the host allocator
    const SocRamStatic& ram = soc_ram_static();
    for (int i = 0; i < ram.count; i++) {
        if (soc_ram_span_within(address, size, ram.start[i], ram.end[i])) return true;
    }
    return false;
}
