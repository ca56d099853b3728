// The chip's RAM: the program's static data (what the linker places in RAM) and one
// region the linker would reserve for the heap. The bench chooses the heap's size
// before power-on.
#pragma once

#include <cstddef>

// 200 KiB, the heap section of this chip's link map.
constexpr std::size_t kSocRamHeapSizeDefault = 204800;

// Bench side, before the firmware first allocates; later calls are ignored.
void soc_ram_set_heap_size(std::size_t bytes);
// The heap region; allocated once, on first use.
void soc_ram_heap_region(void** start, std::size_t* size);
// True if `pointer` lies inside the heap region (false before it exists). Never allocates.
bool soc_ram_heap_contains(const void* pointer);
// True if all of [pointer, pointer + size) lies in the chip's RAM: the heap region or
// the program's writable static data. Bus masters (the µDMA) reach nothing else; thread
// stacks are host stacks on this board and do not count.
bool soc_ram_contains(const void* pointer, std::size_t size);
