// A snapshot of every kernel task with its CPU share between two snapshots (for `top`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

constexpr std::size_t kVornThreadListTextMax = 32;

struct VornThreadListItem {
    KernelTaskHandle thread;
    char app_id[kVornThreadListTextMax];
    char name[kVornThreadListTextMax];
    std::uint8_t priority;
    void* stack_address;
    std::size_t heap;  // bytes held, 0 when not tracked
    std::uint32_t stack_size;
    std::uint32_t stack_min_free;
    const char* state;
    float cpu;  // percent of the time between the last two snapshots
    std::uint64_t counter_previous;
    std::uint64_t counter_current;
    std::uint32_t tick;
};

struct VornThreadList;

VornThreadList* vorn_thread_list_alloc(void);
void vorn_thread_list_free(VornThreadList* list);
std::size_t vorn_thread_list_size(VornThreadList* list);
const VornThreadListItem* vorn_thread_list_get_at(VornThreadList* list, std::size_t index);
// Takes a new snapshot; items of tasks that are gone are dropped.
bool vorn_thread_enumerate(VornThreadList* list);
// Fraction of the time between the last two snapshots spent in interrupts.
float vorn_thread_list_get_isr_time(VornThreadList* list);
