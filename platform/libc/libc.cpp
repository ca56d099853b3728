// The chip's C library hooks, played in one host process.
//
// On the chip the firmware's heap is malloc and the console functions are replaced at
// link time. Here the firmware shares the process with host code (engine, models,
// bench, tests) that must keep the host's C library. So each entry point decides per
// call: firmware threads and interrupts get the firmware's version (libc_hooks.h),
// everything else the host's, found behind us with dlsym(RTLD_NEXT) - under the
// address sanitizer that is the sanitizer's allocator.
//
// Freeing and resizing decide by address instead: a block from the firmware's heap
// region goes back to it whoever frees it, so a stray cross-context free never reaches
// the host heap.
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "libc/libc_hooks.h"
#include "libc_real.h"
#include "soc/soc_ram.h"

namespace {

enum LibcState : int { LibcStateUnresolved, LibcStateResolving, LibcStateReady };

LibcReal libc_real_functions;
// Plain variables with atomic builtins: std::atomic's out-of-line helpers may come from
// an instrumented translation unit, which the sanitizer's start-up cannot run.
int libc_state = LibcStateUnresolved;
pthread_t libc_resolver{};

// dlsym allocates (its error state) while we look up the allocator itself; those few
// blocks come from here and are never given back.
constexpr std::size_t kLibcBootstrapSize = 64 * 1024;
constexpr std::size_t kLibcBootstrapHeader = 16;
alignas(16) unsigned char libc_bootstrap[kLibcBootstrapSize];
std::size_t libc_bootstrap_used = 0;

template <typename Function>
void libc_resolve(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (function == nullptr) {
        static const char kMessage[] = "zoz libc: a host C library function is missing\n";
        (void)!fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
        std::_Exit(127);
    }
}

}  // namespace

const LibcReal& libc_real() {
    if (__atomic_load_n(&libc_state, __ATOMIC_ACQUIRE) == LibcStateReady) return libc_real_functions;
    int expected = LibcStateUnresolved;
    if (__atomic_compare_exchange_n(&libc_state, &expected, LibcStateResolving, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&libc_resolver, pthread_self(), __ATOMIC_RELEASE);
        LibcReal& r = libc_real_functions;
        libc_resolve(r.malloc, "malloc");
        libc_resolve(r.free, "free");
        libc_resolve(r.calloc, "calloc");
        libc_resolve(r.realloc, "realloc");
        libc_resolve(r.posix_memalign, "posix_memalign");
        libc_resolve(r.aligned_alloc, "aligned_alloc");
        libc_resolve(r.memalign, "memalign");
        libc_resolve(r.malloc_usable_size, "malloc_usable_size");
        libc_resolve(r.vprintf, "vprintf");
        libc_resolve(r.puts, "puts");
        libc_resolve(r.putchar, "putchar");
        libc_resolve(r.putc, "putc");
        libc_resolve(r.fputc, "fputc");
        libc_resolve(r.fflush, "fflush");
        libc_resolve(r.fgetc, "fgetc");
        libc_resolve(r.getc, "getc");
        libc_resolve(r.getchar, "getchar");
        libc_resolve(r.write, "write");
        libc_resolve(r.fwrite, "fwrite");
        libc_resolve(r.abort, "abort");
        libc_resolve(r.assert_fail, "__assert_fail");
        __atomic_store_n(&libc_state, LibcStateReady, __ATOMIC_RELEASE);
    } else {
        while (__atomic_load_n(&libc_state, __ATOMIC_ACQUIRE) != LibcStateReady) sched_yield();
    }
    return libc_real_functions;
}

namespace {

// A fault is handled on the thread's signal stack, and there the address sanitizer's
// own bookkeeping (before every call that does not return) asks the C library for the
// thread's stack, which allocates: that is host code inside the fault, not the firmware.
bool libc_on_signal_stack() {
    stack_t stack{};
    return sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_ONSTACK) != 0;
}

// Firmware threads and interrupts allocate from the firmware's heap. Interrupts never
// may, so only there is the signal stack worth a look.
bool libc_firmware_heap_context() {
    const EngineContext context = engine_context();
    if (context == EngineContext::Host) return false;
    return context == EngineContext::Thread || !libc_on_signal_stack();
}

bool libc_resolving_here() {
    return __atomic_load_n(&libc_state, __ATOMIC_ACQUIRE) == LibcStateResolving &&
           pthread_equal(__atomic_load_n(&libc_resolver, __ATOMIC_ACQUIRE), pthread_self());
}

bool libc_is_bootstrap(const void* pointer) {
    const auto* p = static_cast<const unsigned char*>(pointer);
    return p >= libc_bootstrap && p < libc_bootstrap + kLibcBootstrapSize;
}

void* libc_bootstrap_alloc(std::size_t size) {
    const std::size_t need = kLibcBootstrapHeader + (size + 15) / 16 * 16;
    const std::size_t offset = __atomic_fetch_add(&libc_bootstrap_used, need, __ATOMIC_RELAXED);
    if (offset + need > kLibcBootstrapSize) return nullptr;
    std::memcpy(libc_bootstrap + offset, &size, sizeof(size));
    return libc_bootstrap + offset + kLibcBootstrapHeader;
}

std::size_t libc_bootstrap_size(const void* pointer) {
    std::size_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(pointer) - kLibcBootstrapHeader, sizeof(size));
    return size;
}

void* libc_aligned(std::size_t alignment, std::size_t size) {
    if (libc_firmware_heap_context()) return __wrap_memalign(alignment, size);
    void* pointer = nullptr;
    if (libc_real().posix_memalign(&pointer, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) !=
        0) {
        return nullptr;
    }
    return pointer;
}

// The host side of operator new: no exceptions in this build, so running out is fatal.
void* libc_new(std::size_t size) {
    void* pointer = malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        static const char kMessage[] = "zoz libc: operator new: out of host memory\n";
        (void)!fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
        abort();
    }
    return pointer;
}

void* libc_new_aligned(std::size_t size, std::align_val_t alignment) {
    void* pointer = libc_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (pointer == nullptr) {
        static const char kMessage[] = "zoz libc: operator new: out of host memory\n";
        (void)!fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
        abort();
    }
    return pointer;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Allocation

extern "C" void* malloc(std::size_t size) noexcept {
    if (libc_firmware_heap_context()) return __wrap_malloc(size);
    if (libc_resolving_here()) return libc_bootstrap_alloc(size);
    return libc_real().malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    if (libc_firmware_heap_context()) return __wrap_calloc(count, size);
    if (libc_resolving_here()) {
        if (size != 0 && count > SIZE_MAX / size) return nullptr;
        return libc_bootstrap_alloc(count * size);  // never reused, so still zero
    }
    return libc_real().calloc(count, size);
}

extern "C" void free(void* pointer) noexcept {
    if (pointer == nullptr || libc_is_bootstrap(pointer)) return;
    if (soc_ram_heap_contains(pointer)) {
        __wrap_free(pointer);
        return;
    }
    libc_real().free(pointer);
}

extern "C" void* realloc(void* pointer, std::size_t size) noexcept {
    if (pointer == nullptr) return malloc(size);
    if (libc_is_bootstrap(pointer)) {
        void* moved = malloc(size);
        if (moved != nullptr) {
            const std::size_t old = libc_bootstrap_size(pointer);
            std::memcpy(moved, pointer, old < size ? old : size);
        }
        return moved;
    }
    if (soc_ram_heap_contains(pointer)) return __wrap_realloc(pointer, size);
    return libc_real().realloc(pointer, size);
}

extern "C" std::size_t malloc_usable_size(void* pointer) noexcept {
    if (pointer == nullptr) return 0;
    if (libc_is_bootstrap(pointer)) return libc_bootstrap_size(pointer);
    if (soc_ram_heap_contains(pointer)) return __wrap_malloc_usable_size(pointer);
    return libc_real().malloc_usable_size(pointer);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (libc_firmware_heap_context()) {
        *out = __wrap_memalign(alignment, size);
        return 0;
    }
    return libc_real().posix_memalign(out, alignment, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (libc_firmware_heap_context()) return __wrap_memalign(alignment, size);
    return libc_real().aligned_alloc(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
    if (libc_firmware_heap_context()) return __wrap_memalign(alignment, size);
    return libc_real().memalign(alignment, size);
}

void* operator new(std::size_t size) {
    return libc_new(size);
}
void* operator new[](std::size_t size) {
    return libc_new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return libc_new_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return libc_new_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return libc_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return libc_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

void operator delete(void* pointer) noexcept {
    free(pointer);
}
void operator delete[](void* pointer) noexcept {
    free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    free(pointer);
}

// ---------------------------------------------------------------------------------
// Fatal paths

extern "C" void abort() noexcept {
    if (libc_firmware_context()) __wrap_abort();
    libc_real().abort();
    __builtin_unreachable();
}

extern "C" void __assert_fail(const char* expression, const char* file, unsigned int line,
                              const char* function) noexcept {
    if (libc_firmware_context()) __wrap___assert_fail(expression, file, line, function);
    libc_real().assert_fail(expression, file, line, function);
    __builtin_unreachable();
}
