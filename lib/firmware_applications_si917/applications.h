// The build-time tables that decide what runs: backend services, start-up hooks.
// Nothing registers itself at run time; a row joins a table when its service exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/thread.h"

struct QuorlinInternalApplication {
    VornThreadCallback app;  // started with a null context; never returns
    const char* name;        // the thread's name
    const char* appid;       // the thread's application id
    std::uint32_t stack_size;
};

struct QuorlinInternalOnStartHook {
    void (*callback)(void);
    std::uint32_t stack_size;  // of the short-lived thread that runs it
};

extern const QuorlinInternalApplication* const QUORLIN_SERVICES;
extern const std::size_t QUORLIN_SERVICES_COUNT;

extern const QuorlinInternalOnStartHook* const QUORLIN_ON_SYSTEM_START;
extern const std::size_t QUORLIN_ON_SYSTEM_START_COUNT;
