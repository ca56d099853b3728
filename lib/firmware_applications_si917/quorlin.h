// Start-up: the version block, then every service, then every start-up hook.
#pragma once

#include "applications.h"
#include "version/version.h"

void quorlin_init(void);
void quorlin_print_version(const char* target, const Version* version);
void quorlin_init_services(void);

void run_service(const QuorlinInternalApplication* row);
void run_all_services(void);
void run_startup_hook(const QuorlinInternalOnStartHook* row);
void run_all_startup_hooks(void);
std::int32_t startup_hook_thread_callback(void* context);
void startup_hook_thread_state_callback(VornThread* thread, VornThreadState state, void* context);
