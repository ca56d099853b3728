// "top": threads, interrupt share and heap figures, refreshed until Ctrl+C.
#include <cstdio>

#include "cli/cli_args.h"
#include "cli_commands_common.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/memmgr_heap.h"
#include "core/thread.h"
#include "core/thread_list.h"
#include "core/vorn_string.h"

namespace {

// Used when the argument is missing or not a number, so "top x" also refreshes every second.
constexpr std::int32_t kCliTopDefaultIntervalMs = 1000;

// Prints one screen: a summary line, the heap figures, column titles, then one row per enumerated
// thread. Every line ends with erase-to-end-of-line and the pass ends with erase-below, so rows
// left by an earlier, longer pass are cleared rather than shown stale.
void cli_command_top_print(VornThreadList* list, std::int32_t interval) {
    const std::uint32_t frequency = vorn_kernel_get_tick_frequency();
    // Whole seconds since start, or 0 if the tick frequency reads 0; for example 3725 s prints as
    // 1h2m5s.
    const unsigned long uptime = frequency ? vorn_get_tick() / frequency : 0;
    vorn_thread_enumerate(list);
    const std::size_t count = vorn_thread_list_size(list);

    // With a refresh interval the cursor goes home so each pass overwrites the last; a single pass
    // (interval 0) prints in place.
    if (interval != 0) printf("\x1b[1;1H");
    // The ISR time comes as a fraction and is scaled to a percentage here.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n", count,
           static_cast<double>(vorn_thread_list_get_isr_time(list)) * 100.0, uptime / 3600, uptime / 60 % 60,
           uptime % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State", "Prio",
           "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (std::size_t i = 0; i < count; i++) {
        const VornThreadListItem* item = vorn_thread_list_get_at(list, i);
        // The stack start is printed as eight hex digits through unsigned long, and heap and CPU
        // figures come straight from the list item.
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id, item->name,
               item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(item->stack_address)),
               static_cast<unsigned long>(item->stack_size), static_cast<unsigned long>(item->stack_min_free),
               static_cast<std::size_t>(item->heap), static_cast<double>(item->cpu));
    }
    printf("\x1b[0J");
    vorn_thread_stdout_flush();
}

// Keys typed while top runs are not its input: each check reads one, so look at every waiting key, not
// one per refresh, or a Ctrl+C behind a few stray keys would take as many refreshes to be seen.
bool cli_command_top_should_stop(PipeSide* pipe) {
    do {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    } while (pipe_bytes_available(pipe) > 0);
    return false;
}

}  // namespace

void cli_command_top(PipeSide* pipe, VornString* args, void* context) {
    std::int32_t interval = kCliTopDefaultIntervalMs;
    // A failed parse may leave the value changed, so it is reset to the default.
    if (!args_read_int_and_trim(args, &interval)) interval = kCliTopDefaultIntervalMs;

    VornThreadList* list = vorn_thread_list_alloc();
    while (!cli_command_top_should_stop(pipe)) {
        cli_command_top_print(list, interval);
        // Zero or a negative interval gives exactly one pass. Otherwise Ctrl+C is checked before
        // each pass, so it is seen within one interval.
        if (interval <= 0) break;
        vorn_delay_ms(static_cast<std::uint32_t>(interval));
    }
    vorn_thread_list_free(list);
}
