// lwIP's operating-system port on the runtime: lwIP's threads are runtime threads, its
// mailboxes, semaphores and mutexes runtime primitives, and its clock the kernel's tick,
// so the IP stack runs in the chip's own (simulated) time. The library's sys_* calls go
// through its PLT, so these definitions in the image take the place of the unix port the
// packaged library carries.
#pragma once

#include <cstdint>

struct VornThread;

// The thread lwIP marked as its core thread ("LwipWorker"), or null before tcpip_init ran.
VornThread* lwip_glue_tcpip_thread(void);
// True when the calling thread holds lwIP's core lock.
bool lwip_glue_core_locked_by_me(void);

// Use of one of lwIP's memory pools, in lwIP's pool order.
struct LwipGluePoolStats {
    const char* name;
    std::uint32_t used;
    std::uint32_t available;
    std::uint32_t max;
    std::uint16_t err;
};
std::uint32_t lwip_glue_pool_count(void);
// Call with the core lock held (or from the core thread).
LwipGluePoolStats lwip_glue_pool_stats(std::uint32_t pool);
