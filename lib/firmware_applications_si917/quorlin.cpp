/*
 * Runs firmware start-up. It logs the version block and boot mode, starts one service thread per
 * row of the service table in table order, and then starts one thread per start-up hook. A service
 * thread gets a null context and the row's application id. A hook thread gets the hook row itself
 * as its context, plus a state callback that frees the thread once it stops. Every service is
 * started before any hook thread is made. Hooks are not waited on, so "Startup complete" is logged
 * once their threads are started, not when they finish.
 */
#include "quorlin.h"

#include "core/check.h"
#include "core/log.h"
#include "vorn_hal_nvm.h"

namespace {

constexpr const char* kTag = "Quorlin";
constexpr const char* kStartupTag = "SvcStartup";

}  // namespace

void quorlin_print_version(const char* target, const Version* version) {
    // A null version gets one short line instead of the block.
    if (!version) {
        vorn_log_print_format(VornLogLevelInfo, kTag, "No build info for %s", target);
        return;
    }
    vorn_log_print_format(
        VornLogLevelInfo, kTag,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
        version_get_gitbranchnum(), version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

void run_service(const QuorlinInternalApplication* row) {
    vorn_log_print_format(VornLogLevelDebug, kStartupTag, "Starting service %s", row->name);
    VornThread* thread = vorn_thread_alloc_service(row->name, row->stack_size, row->app, nullptr);
    // The application id is set before vorn_thread_start, while the thread is not yet running.
    vorn_thread_set_appid(thread, row->appid);
    vorn_thread_start(thread);
}

void run_all_services(void) {
    vorn_log_print_format(VornLogLevelInfo, kStartupTag, "Starting %d services",
                          static_cast<int>(QUORLIN_SERVICES_COUNT));
    // The result of each start is not checked, so one failing service does not stop the rest.
    for (std::size_t i = 0; i < QUORLIN_SERVICES_COUNT; i++) run_service(&QUORLIN_SERVICES[i]);
}

std::int32_t startup_hook_thread_callback(void* context) {
    // The context is the table row passed by run_startup_hook, and the hook's own work has no
    // result, so the thread always exits with 0.
    static_cast<const QuorlinInternalOnStartHook*>(context)->callback();
    return 0;
}

void startup_hook_thread_state_callback(VornThread* thread, VornThreadState state, void* context) {
    vorn_assert(thread);
    // The scrub loop reports Stopped once the hook's thread is gone: nothing else holds it.
    if (state == VornThreadStateStopped) vorn_thread_free(thread);
}

void run_startup_hook(const QuorlinInternalOnStartHook* row) {
    // The row lives in a static table, so the pointer stays valid after this function returns. The
    // const_cast only fits the void* context, and the callback only reads through it.
    VornThread* thread = vorn_thread_alloc_ex("Hook thread", row->stack_size, startup_hook_thread_callback,
                                              const_cast<QuorlinInternalOnStartHook*>(row));
    // The state callback is registered before the start, so even a hook that finishes at once has
    // its thread freed.
    vorn_thread_set_state_callback(thread, startup_hook_thread_state_callback, nullptr);
    vorn_thread_start(thread);
}

void run_all_startup_hooks(void) {
    vorn_log_print_format(VornLogLevelInfo, kStartupTag, "Running %d startup hooks",
                          static_cast<int>(QUORLIN_ON_SYSTEM_START_COUNT));
    for (std::size_t i = 0; i < QUORLIN_ON_SYSTEM_START_COUNT; i++)
        run_startup_hook(&QUORLIN_ON_SYSTEM_START[i]);
}

void quorlin_init_services(void) {
    // Services first, then hooks.
    run_all_services();
    run_all_startup_hooks();
}

void quorlin_init(void) {
    quorlin_print_version("Firmware", version_get());
    vorn_log_print_format(VornLogLevelInfo, kTag, "Boot mode %d",
                          static_cast<int>(vorn_hal_nvm_get_boot_mode()));
    quorlin_init_services();
    vorn_log_print_format(VornLogLevelInfo, kTag, "Startup complete");
}
