// Mutexes, normal or recursive, with the kernel's priority inheritance.
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

// A recursive mutex may be taken again by its owner and needs one release for each acquire.
enum VornMutexType : std::uint8_t {
    VornMutexTypeNormal = 0,
    VornMutexTypeRecursive = 1,
};

struct VornMutex;

VornMutex* vorn_mutex_alloc(VornMutexType type);
void vorn_mutex_free(VornMutex* mutex);
VornStatus vorn_mutex_acquire(VornMutex* mutex, std::uint32_t timeout);
VornStatus vorn_mutex_release(VornMutex* mutex);
// Null while nobody holds the mutex.
VornThreadId vorn_mutex_get_owner(VornMutex* mutex);
