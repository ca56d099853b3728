// lwIP's memory pools. The packaged library takes pool elements from the C library's heap
// with no limit and no statistics; here each pool keeps lwIP's configured number of
// elements (so a flood of frames runs a pool dry instead of the chip's heap) and counts
// its use for netstat.
#include <array>
#include <cstdlib>

#include "core/check.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/pbuf.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/sys.h"
#include "lwip/timeouts.h"
#include "lwip_glue.h"
#include "netif/ppp/ppp_opts.h"

namespace {

struct PoolConfig {
    const char* name;
    std::uint32_t count;
};

constexpr std::array<PoolConfig, MEMP_MAX> kPools{{
#define LWIP_MEMPOOL(name, num, size, desc) {#name, num},
#include "lwip/priv/memp_std.h"
}};

// Chosen: room for timers of the firmware's own beside lwIP's internal ones.
constexpr std::uint32_t kLwipExtraTimeouts = 8;

struct PoolUse {
    std::uint32_t used;
    std::uint32_t max;
    std::uint16_t err;
};

std::array<PoolUse, MEMP_MAX> uses{};

// The packaged library's pool table says a PBUF_POOL element is smaller than the buffer its
// own pbuf_alloc puts in one (616 bytes against 1536 + the pbuf), so a received frame longer
// than about 590 bytes overran its element into the chip's heap. An element is sized by the
// larger of the two.
std::size_t element_size(memp_t type) {
    std::size_t size = memp_pools[type]->size;
    if (type == MEMP_PBUF_POOL) {
        const std::size_t pool_pbuf =
            LWIP_MEM_ALIGN_SIZE(sizeof(struct pbuf)) + LWIP_MEM_ALIGN_SIZE(PBUF_POOL_BUFSIZE);
        if (pool_pbuf > size) size = pool_pbuf;
    }
    return LWIP_MEM_ALIGN_SIZE(size);
}

std::uint32_t pool_available(std::uint32_t pool) {
    return kPools[pool].count + (pool == MEMP_SYS_TIMEOUT ? kLwipExtraTimeouts : 0);
}

}  // namespace

std::uint32_t lwip_glue_pool_count(void) {
    return MEMP_MAX;
}

LwipGluePoolStats lwip_glue_pool_stats(std::uint32_t pool) {
    vorn_check(pool < MEMP_MAX);
    return {kPools[pool].name, uses[pool].used, pool_available(pool), uses[pool].max, uses[pool].err};
}

extern "C" {

void* memp_malloc(memp_t type) {
    vorn_check(type < MEMP_MAX);
    SYS_ARCH_DECL_PROTECT(old);
    SYS_ARCH_PROTECT(old);
    PoolUse& use = uses[type];
    if (use.used >= pool_available(type)) {
        use.err++;
        SYS_ARCH_UNPROTECT(old);
        return nullptr;
    }
    use.used++;
    if (use.used > use.max) use.max = use.used;
    SYS_ARCH_UNPROTECT(old);
    return mem_malloc(static_cast<mem_size_t>(element_size(type)));
}

void memp_free(memp_t type, void* mem) {
    vorn_check(type < MEMP_MAX);
    if (!mem) return;
    mem_free(mem);
    SYS_ARCH_DECL_PROTECT(old);
    SYS_ARCH_PROTECT(old);
    vorn_check(uses[type].used > 0);
    uses[type].used--;
    SYS_ARCH_UNPROTECT(old);
}

}  // extern "C"
