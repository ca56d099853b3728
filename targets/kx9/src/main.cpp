/*
 * Boots the chip: kx9_main sets up logging and the early HAL, then starts the Init thread with a
 * 1024-byte stack, which brings up the HAL and quorlin. If the scheduler or Init ever returns, the
 * chip halts through vorn_crash.
 */
#include "main.h"

#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"
#include "quorlin.h"
#include "vorn_hal.h"
#include "vorn_init.h"

namespace {

constexpr std::uint32_t kInitStackSize = 1024;

}  // namespace

void vorn_background(void) {
    vorn_thread_scrub();
    vorn_crash("Fatal Error");
}

std::int32_t init_task(void* context) {
    vorn_hal_init();
    quorlin_init();
    vorn_background();
}

void kx9_main(void) {
    vorn_init();
    vorn_log_set_level(VornLogLevelDebug);
    vorn_hal_init_early();
    VornThread* init = vorn_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    vorn_thread_start(init);
    // Only returns if the kernel stops, and that halts the chip.
    vorn_run();
    vorn_crash("Kernel is Dead");
}
