/*
 * Keeps a list of kernel tasks across snapshots and computes each task's CPU share and the
 * interrupt share between the last two. vorn_thread_enumerate freezes the scheduler, queries every
 * task's status and refreshes or adds one item per task handle. It stamps each item with the
 * snapshot tick, then list_process drops items that were not stamped and computes shares from the
 * counter deltas. Items stay valid for the caller until the next enumerate or free.
 */
#include "core/thread_list.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr_heap.h"
#include "core/thread.h"
#include "vorn_port.h"

struct VornThreadList {
    std::vector<VornThreadListItem*> items;
    // Maps task handles to items for lookup across snapshots; it holds the same pointers as items,
    // which owns them.
    std::map<KernelTaskHandle, VornThreadListItem*> search;
    std::uint64_t runtime_previous;
    std::uint64_t runtime_current;
    std::uint32_t isr_previous;
    std::uint32_t isr_current;
    // Ticks of the last two snapshots: the interrupt share is of simulated time, the
    // unit interrupt cycles are counted in (the tasks' counters are host CPU time).
    std::uint32_t tick_previous;
    std::uint32_t tick_current;
};

namespace {

// A task's share above this is a counter glitch, not a measurement.
constexpr float kVornThreadListCpuMax = 200.0f;

void text_copy(char* out, const char* text) {
    std::snprintf(out, kVornThreadListTextMax, "%s", text ? text : "");
}

// operator[] inserts a null entry for an unseen handle, which is then filled with a new item added
// to the end of items.
void list_update_item(VornThreadList* list, const KernelTaskStatus& status, std::uint32_t tick) {
    VornThreadListItem*& item = list->search[status.handle];
    if (!item) {
        item = new VornThreadListItem{};
        list->items.push_back(item);
    }
    item->thread = status.handle;
    text_copy(item->app_id, vorn_thread_get_appid(status.handle));
    text_copy(item->name, status.name);
    item->priority = static_cast<std::uint8_t>(status.priority);
    item->stack_address = status.stack_base;
    const std::size_t heap = memmgr_heap_get_thread_memory(status.handle);
    // The heap manager's SIZE_MAX means "not tracked" and is stored as 0.
    item->heap = heap == SIZE_MAX ? 0 : heap;
    item->stack_size = status.stack_depth_words * 4;
    item->stack_min_free = status.stack_high_water_mark * 4;
    item->state = vorn_thread_state_name(static_cast<std::uint32_t>(status.state));
    // The counter pair moves along by one snapshot; a new item keeps counter_previous 0, which
    // list_process treats as no data.
    item->counter_previous = item->counter_current;
    item->counter_current = status.runtime_counter;
    item->tick = tick;
}

// Items whose tick differs from this snapshot belong to tasks that no longer exist; they are
// deleted and the rest are packed in place, keeping their order.
void list_process(VornThreadList* list, std::uint64_t total_runtime, std::uint32_t tick) {
    list->runtime_previous = list->runtime_current;
    list->runtime_current = total_runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vorn_hal_interrupt_get_time_in_isr_total();
    list->tick_previous = list->tick_current;
    list->tick_current = tick;
    const std::uint64_t total_delta = list->runtime_current - list->runtime_previous;
    std::size_t kept = 0;
    for (VornThreadListItem* item : list->items) {
        if (item->tick != tick) {
            list->search.erase(item->thread);
            delete item;
            continue;
        }
        const std::uint64_t delta = item->counter_current - item->counter_previous;
        item->cpu = 0;
        // Both snapshots must have counts: delta 250 of total 1000 gives 25%, and a first sighting
        // gives 0.
        if (delta != 0 && item->counter_previous != 0 && item->counter_current != 0 && total_delta != 0) {
            item->cpu =
                static_cast<float>(static_cast<double>(delta) / static_cast<double>(total_delta) * 100.0);
            if (item->cpu > kVornThreadListCpuMax) item->cpu = 0;
        }
        list->items[kept++] = item;
    }
    list->items.resize(kept);
}

}  // namespace

VornThreadList* vorn_thread_list_alloc(void) {
    return new VornThreadList{};
}

void vorn_thread_list_free(VornThreadList* list) {
    vorn_check(list);
    for (VornThreadListItem* item : list->items) delete item;
    delete list;
}

std::size_t vorn_thread_list_size(VornThreadList* list) {
    vorn_check(list);
    return list->items.size();
}

const VornThreadListItem* vorn_thread_list_get_at(VornThreadList* list, std::size_t index) {
    vorn_check(list);
    vorn_check(index < list->items.size());
    return list->items[index];
}

bool vorn_thread_enumerate(VornThreadList* list) {
    vorn_check(!kernel_is_in_isr());
    vorn_check(list);
    // Freezes task switching so that the task count and the status query see the same set of
    // tasks.
    kernel_suspend_all();
    const std::uint32_t tick = kernel_get_tick_count();
    const std::size_t capacity = kernel_get_task_count();
    auto* statuses = static_cast<KernelTaskStatus*>(std::calloc(capacity, sizeof(KernelTaskStatus)));
    // On allocation failure the scheduler is resumed and the list is left unchanged.
    if (!statuses) {
        kernel_resume_all();
        return false;
    }
    std::uint64_t total_runtime = 0;
    // May fill fewer entries than capacity; only count are used.
    const std::size_t count = kernel_get_system_state(statuses, capacity, &total_runtime);
    for (std::size_t i = 0; i < count; i++) list_update_item(list, statuses[i], tick);
    std::free(statuses);
    list_process(list, total_runtime, tick);
    kernel_resume_all();
    return true;
}

float vorn_thread_list_get_isr_time(VornThreadList* list) {
    vorn_check(list);
    // Elapsed CPU cycles are ticks times the cycles per tick, using integer division of the two
    // frequencies.
    const std::uint64_t elapsed = static_cast<std::uint64_t>(list->tick_current - list->tick_previous) *
                                  (kVornCpuFrequencyHz / vorn_kernel_get_tick_frequency());
    if (elapsed == 0) return 0;
    const std::uint32_t isr_cycles = list->isr_current - list->isr_previous;  // wraps like the counter
    // Gives a fraction, not a percent: 500 interrupt cycles of 10000 gives 0.05; no tick between
    // snapshots gives 0.
    return static_cast<float>(static_cast<double>(isr_cycles) / static_cast<double>(elapsed));
}
